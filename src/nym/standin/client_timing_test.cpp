#include "nym/standin/client_timing.hpp"

#include <gtest/gtest.h>

namespace corvl {
namespace {

using std::chrono::milliseconds;

TEST(ClientTiming, ReadsBackWhatItWroteWithOrWithoutText) {
  const ClientTiming set{milliseconds(3), milliseconds(0), milliseconds(7000), true};
  EXPECT_EQ(client_timing_from_json(client_timing_json(set)), set);  // built in code: signed numbers
  EXPECT_EQ(client_timing_from_json(Json::parse(client_timing_json(set).dump())), set);
  // Anything unusable keeps the default of that setting.
  const ClientTiming defaults;
  auto odd = Json{{"packet_delay_ms", -1}, {"sending_delay_ms", 1.5}, {"cover_delay_ms", "9"}, {"disable_cover", 1}};
  EXPECT_EQ(client_timing_from_json(odd), defaults);
  EXPECT_EQ(client_timing_from_json(Json::array()), defaults);
}

}  // namespace
}  // namespace corvl
