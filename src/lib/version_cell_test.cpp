#include "lib/version_cell.hpp"

#include <gtest/gtest.h>

namespace corvl {
namespace {

// The cell is process-wide; this is the only test that sets it.
TEST(VersionCell, UnsetReadsZeroesThenKeepsTheFirstValue) {
  EXPECT_EQ(app_version(), "0.0.0");
  EXPECT_TRUE(set_app_version("0.4.6"));
  EXPECT_FALSE(set_app_version("9.9.9"));
  EXPECT_EQ(app_version(), "0.4.6");
}

}  // namespace
}  // namespace corvl
