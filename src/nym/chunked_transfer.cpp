/*
 * Sends a batch of JSON messages through the mixnet client and gathers their replies by message
 * id. The transfer keeps the client locked throughout: it first queues every chunk, then loops
 * over waiting, matching replies to what is in flight, and sending overdue messages again. The
 * hook builders supply callbacks for it that turn replies and departure counts into app events;
 * the picture hook also stores the data in shared slots.
 */
#include "nym/chunked_transfer.hpp"

#include "common/strict_json.hpp"
#include "nym/mixnet_connect.hpp"
#include "nym/reply_wait.hpp"
#include "nym/send_pacing.hpp"
#include "nym/server_request.hpp"
#include "nym/standin/recipient.hpp"

namespace corvl {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// A failed send, a timeout or an ended stream drops the client. Cancelling, a rejection or an
// unreadable reply keeps it and withdraws what is still unsent. On any error the replies gathered
// so far are not returned.
Task<Result<std::map<std::string, Json>>> transfer_chunks(Transport& t, std::string server_address,
                                                          std::vector<Json> chunks, std::uint64_t timeout_ms,
                                                          std::uint32_t surbs, ReplyHook on_reply,
                                                          LeftHook on_left, CancelLatch* turn, CancelSignal* action) {
  if (turn && turn->raised()) co_return err(kTransferCancelled);
  if (auto c = co_await ensure_connected(t); !c) co_return c.error();
  if (auto r = parse_recipient(server_address); !r) co_return err("bad server address: " + r.error_text());
  // The connection was ensured before the lock was held, so the client may be gone again by now.
  auto slot = co_await t.mixnet_client.lock();
  if (!*slot) co_return err(kNotConnected);

  // Each message leaves the client paced, behind the ones before it: a message is sent again
  // (at most resend_passes times) only once it has left and stayed unanswered for the re-send gap.
  struct InFlight {
    std::string bytes;
    Clock::time_point leaves;
    std::uint32_t resends = 0;
  };
  SendPacing pacing(std::chrono::milliseconds(t.perf.get().send_ms), t.timing.pacing_scale);
  const auto start = Clock::now();
  auto progress = start;  // the first pass's last departure, then each accepted reply
  std::map<std::string, InFlight> in_flight;
  std::map<std::string, Json> replies;
  // When each message of the first pass leaves (in order), and how many were told as gone.
  std::vector<Clock::time_point> departures;
  std::size_t told_left = 0;
  // Departures are in order, so the count is a prefix: with departures at 0, 2 and 4 s, a call at
  // 3 s reports 2. The hook gets the running total, and only when it has grown.
  auto tell_left = [&](Clock::time_point now) {
    std::size_t n = told_left;
    while (n < departures.size() && departures[n] <= now) ++n;
    if (n == told_left) return;
    told_left = n;
    if (on_left) on_left(n);
  };
  for (auto& chunk : chunks) {
    auto bytes = encode_request(chunk);
    if (!bytes) co_return bytes.error();
    if (auto sent = co_await (*slot)->send(server_address, *bytes, surbs); !sent) {
      drop_client(t, *slot);
      co_return err(send_failed_text(sent.error_text()));
    }
    auto leaves = pacing.queue(Clock::now(), bytes->size());
    // Pacing may place a departure well after the send call; the timeout must not run while
    // messages still wait their turn.
    progress = std::max(progress, leaves);
    departures.push_back(leaves);
    // A chunk without a string id is sent, but no reply to it is awaited and it is not sent again.
    if (chunk.is_object())
      if (auto id = chunk.find("id"); id != chunk.end() && id->is_string())
        in_flight[id->get<std::string>()] = InFlight{std::move(*bytes), leaves};
  }
  chunks.clear();

  // The deadline runs from the last progress, within one cap for the whole transfer.
  const auto cap = start + t.timing.transfer_cap;
  // Clamped before the conversion, so a huge `timeout_ms` cannot overflow the signed duration.
  const auto timeout = std::chrono::milliseconds(std::min<std::uint64_t>(timeout_ms, t.timing.transfer_cap.count()));
  auto last_reply = start;
  while (!in_flight.empty()) {
    auto now = Clock::now();
    tell_left(now);
    // With a start at 0 s, a cap of 65 s, progress at 10 s and a timeout of 60 s, the deadline is
    // 65 s, not 70.
    const auto deadline = std::min(cap, progress + timeout);
    if (now >= deadline) {
      drop_client(t, *slot);
      co_return err(kTransferTimedOut);
    }
    // Waits in slices so that re-sends are checked even when nothing arrives, and wakes at the
    // next untold departure so the hook hears of it on time.
    auto until = std::min(deadline, now + t.timing.transfer_slice);
    if (on_left && told_left < departures.size()) until = std::min(until, departures[told_left]);
    auto got = co_await wait_incoming(**slot, t.cancel, until, turn, action);
    if (got.end == WaitEnd::Cancelled) {
      co_await (*slot)->withdraw_unsent();
      co_return err(kTransferCancelled);
    }
    if (got.end == WaitEnd::StreamEnded) {
      drop_client(t, *slot);
      co_return err(kStreamEnded);
    }
    for (auto& m : got.batch) {
      auto identified = identified_reply(m);
      if (!identified) continue;
      auto& reply = identified->body;
      auto pending = in_flight.find(identified->id);
      if (pending == in_flight.end()) continue;  // a duplicate, a late reply, another request's
      // Erased first, so a second copy of this reply is skipped and the hook runs once per id.
      in_flight.erase(pending);
      // Given up with the client kept: what is still queued must not hold up the next request.
      if (!identified->unreadable.empty()) {
        co_await (*slot)->withdraw_unsent();
        co_return err(kUnreadableReply + identified->unreadable);
      }
      if (auto e = reply.find("error"); e != reply.end() && e->is_string()) {
        co_await (*slot)->withdraw_unsent();
        co_return err("request rejected: " + e->get<std::string>());
      }
      if (on_reply) on_reply(reply);
      replies[identified->id] = std::move(reply);
      last_reply = Clock::now();
      progress = std::max(progress, last_reply);
    }
    // Sent again: what has been out for the re-send gap with no reply to anything meanwhile.
    now = Clock::now();
    std::vector<InFlight*> due;
    // The gap counts from the later of departure and last reply: with a gap of 10 s, a message
    // that left at 5 s and a reply at 12 s, it is due at 22 s.
    for (auto& [id, f] : in_flight)
      if (f.resends < t.timing.resend_passes && now - std::max(f.leaves, last_reply) >= t.timing.resend_gap)
        due.push_back(&f);
    // The pointers stay valid across these awaits because nothing is added to or erased from
    // `in_flight` here.
    for (InFlight* f : due) {
      if (auto sent = co_await (*slot)->send(server_address, f->bytes, surbs); !sent) {
        drop_client(t, *slot);
        co_return err(send_failed_text(sent.error_text()));
      }
      // Restarts the message's own gap but leaves `progress` alone, so re-sends never extend the
      // deadline.
      f->leaves = pacing.queue(Clock::now(), f->bytes.size());
      ++f->resends;
    }
  }
  // Every message was answered, so every one has left.
  tell_left(Clock::time_point::max());
  co_return replies;
}

// A failing emit is swallowed: losing a progress event must not end the transfer.
ReplyHook upload_progress_hook(std::shared_ptr<AppHandle> app) {
  return [app = std::move(app)](const Json& reply) {
    auto r = reply.find("received");
    if (r == reply.end()) return;
    auto received = json_u64(*r, "received");
    if (!received) return;
    try {
      app->emit("upload-progress", Json(*received));
    } catch (...) {
    }
  };
}

LeftHook upload_left_hook(std::shared_ptr<AppHandle> app) {
  return [app = std::move(app)](std::uint64_t left) {
    try {
      app->emit("upload-left", Json(left));
    } catch (...) {
    }
  };
}

// Tallies the slots already filled, so the progress hook can update both totals without a rescan.
PictureChunks::PictureChunks(std::vector<std::optional<std::string>> s) : slots(std::move(s)) {
  for (const auto& c : slots) {
    filled += c.has_value();
    if (c) bytes += c->size();
  }
}

ReplyHook picture_progress_hook(std::shared_ptr<AppHandle> app, std::shared_ptr<ChunkSlots> slots,
                                std::uint64_t done_before, std::uint64_t total) {
  return [app = std::move(app), slots = std::move(slots), done_before, total](const Json& reply) {
    auto seq = reply.find("seq");
    auto data = reply.find("data");
    if (seq == reply.end() || data == reply.end() || !data->is_string()) return;
    auto n = json_u64(*seq, "seq");
    if (!n) return;
    std::optional<std::uint64_t> filled = slots->with([&](PictureChunks& p) -> std::optional<std::uint64_t> {
      if (*n < p.slots.size()) {
        auto& slot = p.slots[*n];
        const std::string& text = data->get_ref<const std::string&>();
        // The total without this slot's old text, so a repeated chunk replaces its size: 100 bytes
        // with 30 in the slot and 40 arriving gives 70 + 40 = 110.
        const std::uint64_t rest = p.bytes - (slot ? slot->size() : 0);
        // Compared by subtraction, since a sum could wrap; the first test keeps the subtraction
        // from going below zero. A refused chunk leaves the slot as it was and emits no event.
        if (text.size() > p.byte_limit || rest > p.byte_limit - text.size()) {
          p.over_limit = true;
          return std::nullopt;
        }
        p.filled += !slot;
        p.bytes = rest + text.size();
        slot = text;
      }
      // A `seq` past the last slot stores nothing but still reports the current count.
      return p.filled;
    });
    if (!filled) return;
    Json payload = Json::object();
    payload["done"] = *filled + done_before;
    payload["total"] = total;
    try {
      app->emit("image-progress", payload);
    } catch (...) {
    }
  };
}

}  // namespace corvl
