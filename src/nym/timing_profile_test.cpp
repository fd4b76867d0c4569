/*
 * Pins the transport's default time limits and checks how scaled() shrinks them. The defaults are
 * repeated here as literals, so changing one in the profile means changing it here too.
 */
#include "nym/timing_profile.hpp"

#include <gtest/gtest.h>

namespace corvl {
namespace {

using std::chrono::milliseconds;

TEST(TimingProfile, DefaultsAreTheSpecifiedLimits) {
  TimingProfile p;
  EXPECT_EQ(p.connect_limit, milliseconds(180000));
  EXPECT_EQ(p.directory_request_limit, milliseconds(30000));
  EXPECT_EQ(p.transfer_slice, milliseconds(5000));
  EXPECT_EQ(p.resend_gap, milliseconds(10000));
  EXPECT_EQ(p.resend_passes, 4u);
  EXPECT_EQ(p.chunk_transfer_timeout, milliseconds(120000));
  EXPECT_EQ(p.chat_timeout_floor, milliseconds(120000));
  EXPECT_EQ(p.ping_timeout, milliseconds(120000));
  EXPECT_EQ(p.models_timeout, milliseconds(30000));
  EXPECT_EQ(p.session_status_timeout, milliseconds(120000));
  EXPECT_EQ(p.redeem_timeout, milliseconds(120000));
  EXPECT_EQ(p.probe_timeout, milliseconds(15000));
  EXPECT_EQ(p.liveness_timeout, milliseconds(10000));
  EXPECT_EQ(p.check_flag_wait, milliseconds(250));
  EXPECT_EQ(p.check_flag_waits, 40u);
}

// Scaling multiplies durations and leaves the two counts alone, so a scaled run makes as many
// tries as a real one, just closer together.
TEST(TimingProfile, ScalingKeepsCountsAndAFloor) {
  auto p = TimingProfile{}.scaled(0.001);
  // 180000 ms times 0.001 is 180 ms, well above the 1 ms floor.
  EXPECT_EQ(p.connect_limit, milliseconds(180));
  EXPECT_EQ(p.check_flag_wait, milliseconds(1));  // 0.25 ms is raised to 1 ms
  EXPECT_EQ(p.resend_passes, 4u);
  EXPECT_EQ(p.check_flag_waits, 40u);
}

}  // namespace
}  // namespace corvl
