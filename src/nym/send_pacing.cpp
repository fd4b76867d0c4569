/*
 * Turns byte counts into sending time, always in whole packets. The queue and the window
 * calculation take their per-packet gap from one helper, so both apply the same 1 ms floor and
 * scale.
 */
#include "nym/send_pacing.hpp"

#include <algorithm>
#include <cstdint>

namespace corvl {

namespace {
std::chrono::nanoseconds scaled_gap(std::chrono::milliseconds gap, double scale) {
  auto g = std::max(gap, std::chrono::milliseconds(1));
  auto ns = static_cast<double>(std::chrono::nanoseconds(g).count()) * std::max(scale, 0.0);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}
}  // namespace

std::size_t mix_packets(std::size_t bytes) {
  return std::max<std::size_t>(1, (bytes + kMixPacketBytes - 1) / kMixPacketBytes);
}

SendPacing::SendPacing(std::chrono::milliseconds gap, double scale)
    : per_packet_(std::chrono::duration_cast<Clock::duration>(scaled_gap(gap, scale))) {}

SendPacing::Clock::time_point SendPacing::queue(Clock::time_point now, std::size_t bytes) {
  // With a 20 ms gap, 4097 bytes are three packets, so a queue free at 20 ms is next free at 80
  // ms. The max keeps idle time from being credited to later messages.
  free_at_ = std::max(now, free_at_) + per_packet_ * static_cast<std::int64_t>(mix_packets(bytes));
  return free_at_;
}

std::size_t bytes_sent_within(std::chrono::milliseconds window, std::chrono::milliseconds gap, double scale) {
  auto per_packet = scaled_gap(gap, scale);
  // A scale of zero or below gives a zero gap, which would be the divisor in the next step.
  if (per_packet.count() <= 0) return SIZE_MAX;
  auto packets = static_cast<std::size_t>(std::chrono::nanoseconds(window) / per_packet);
  return packets * kMixPacketBytes;
}

}  // namespace corvl
