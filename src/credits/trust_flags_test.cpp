/*
 * Checks that a flag matches the exact address and is logged once, by capturing standard output
 * around two flag calls.
 */
#include "credits/trust_flags.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvl {

TEST(TrustFlags, ExactAddressOnceLoggedOnce) {
  // Flags outlive the test, so this address must not be one that another test expects to be
  // unflagged.
  const std::string a = "trust-test-a.key@gw";
  EXPECT_FALSE(is_flagged_dishonest(a));
  testing::internal::CaptureStdout();
  flag_dishonest(a, "overcharge: first");
  flag_dishonest(a, "overcharge: second");
  EXPECT_TRUE(is_flagged_dishonest(a));
  for (std::string near : {a + " ", std::string("TRUST-TEST-A.key@gw"), std::string("")})
    EXPECT_FALSE(is_flagged_dishonest(near)) << near;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_NE(out.find("[trust] flagged " + a + " as dishonest: overcharge: first — refusing further money ops "
                          "to it this run"),
            std::string::npos);
}

}  // namespace corvl
