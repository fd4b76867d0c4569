#include "nym/send_pacing.hpp"

#include <gtest/gtest.h>

namespace corvl {
namespace {

using std::chrono::milliseconds;

TEST(SendPacing, MessagesLeaveOnePacketPerGapBehindEachOther) {
  SendPacing pacing(milliseconds(20), 1.0);
  const SendPacing::Clock::time_point t0{};
  EXPECT_EQ(pacing.queue(t0, 0), t0 + milliseconds(20));                      // one packet at least
  EXPECT_EQ(pacing.queue(t0, 2 * kMixPacketBytes + 1), t0 + milliseconds(80));  // three more, behind it
  EXPECT_EQ(pacing.queue(t0 + milliseconds(500), 1), t0 + milliseconds(520));   // an idle queue starts now
  EXPECT_EQ(SendPacing(milliseconds(0), 1.0).per_packet(), milliseconds(1));     // the client's own floor
  EXPECT_EQ(SendPacing(milliseconds(20), 0.05).per_packet(), milliseconds(1));
}

}  // namespace
}  // namespace corvl
