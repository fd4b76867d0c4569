// One wait for incoming messages, the cancel signal or a deadline, whichever comes first.
#pragma once
#include <optional>
#include <string>

#include "common/json.hpp"
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/asio.hpp"
#include "common/async_mutex.hpp"
#include "nym/mixnet_client.hpp"

namespace corvl {

enum class WaitEnd { Batch, Cancelled, TimedOut, StreamEnded };

struct WaitOutcome {
  WaitEnd end = WaitEnd::TimedOut;
  std::vector<std::string> batch;
};

// A received message that is a JSON object with a text "id"; nothing for anything else. A message
// the strict reader refuses (a key twice, bad syntax) is ignored with a Warn line, except one nested
// too deep or with a key twice below its top level, whose top-level text "id" was read once: it
// names the reason in `unreadable`, body null.
struct IdentifiedReply {
  Json body;
  std::string id;
  std::string unreadable;
};
std::optional<IdentifiedReply> identified_reply(const std::string& message);

// Now + `ms`, saturating at the clock's last point instead of wrapping into the past.
std::chrono::steady_clock::time_point deadline_after(std::uint64_t ms);

// Runs on a strand of its own. A batch the receive took is never dropped: it is handed over
// even when the deadline won, and put back into the client when a cancel came. With `turn`, its
// latch cancels the wait too, at once when it was raised before; with `action`, that signal too.
Task<WaitOutcome> wait_incoming(MixnetClient& client, CancelSignal& cancel, std::chrono::steady_clock::time_point until,
                                CancelLatch* turn = nullptr, CancelSignal* action = nullptr);

}  // namespace corvl
