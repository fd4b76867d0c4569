#include "runtime/version_cell.hpp"

#include <gtest/gtest.h>

#include "nym/server_request.hpp"

namespace corvl {
namespace {

// The cell is process-wide; this is the only test that sets it.
TEST(VersionCell, RequestsCarryZeroesUntilSetThenTheFirstValue) {
  Json ping = Json::object();
  ping["v"] = 1;
  ping["kind"] = "ping";
  EXPECT_EQ(app_version(), "0.0.0");
  EXPECT_EQ(*encode_request(ping), R"({"v":1,"kind":"ping","app":"0.0.0"})");
  EXPECT_TRUE(set_app_version("0.4.6"));
  EXPECT_FALSE(set_app_version("9.9.9"));
  EXPECT_EQ(app_version(), "0.4.6");
  EXPECT_EQ(*encode_request(ping), R"({"v":1,"kind":"ping","app":"0.4.6"})");
}

}  // namespace
}  // namespace corvl
