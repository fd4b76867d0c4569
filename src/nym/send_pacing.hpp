// When a message handed to the mixnet client has left it. The client sends a message as packets
// of kMixPacketBytes, one per sending gap, behind the packets of the messages before it; a send
// returns once the message is queued, long before a large one has left.
#pragma once
#include <chrono>
#include <cstddef>

namespace corvl {

inline constexpr std::size_t kMixPacketBytes = 2048;

// Packets of a message of `bytes` (at least one).
std::size_t mix_packets(std::size_t bytes);

class SendPacing {
 public:
  using Clock = std::chrono::steady_clock;
  // `gap`: the client's mean gap between packets (its send_ms), at least 1 ms; times `scale`.
  SendPacing(std::chrono::milliseconds gap, double scale);
  // Queues a message of `bytes` at `now`; the time its last packet leaves.
  Clock::time_point queue(Clock::time_point now, std::size_t bytes);
  Clock::duration per_packet() const { return per_packet_; }

 private:
  Clock::duration per_packet_;
  Clock::time_point free_at_{};
};

// The largest message whose packets all leave within `window` at that gap (and scale).
std::size_t bytes_sent_within(std::chrono::milliseconds window, std::chrono::milliseconds gap, double scale = 1.0);

}  // namespace corvl
