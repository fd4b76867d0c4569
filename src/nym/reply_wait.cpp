#include "nym/reply_wait.hpp"

#include <boost/asio/experimental/parallel_group.hpp>

#include <set>

#include "common/strict_json.hpp"
#include "runtime/log.hpp"

namespace corvl {

std::optional<IdentifiedReply> identified_reply(const std::string& message) {
  // Strict: a key given twice ("id" among them) must not decide what a message answers.
  auto parsed = parse_json_strict(message);
  if (parsed) {
    Json body = std::move(*parsed);
    if (!body.is_object()) return std::nullopt;
    auto id = body.find("id");
    if (id == body.end() || !id->is_string()) return std::nullopt;
    std::string text = id->get<std::string>();
    return IdentifiedReply{std::move(body), std::move(text), {}};
  }
  log_warn(kLogNym, "[mixnet] ignored an incoming message that does not read as JSON: " + parsed.error_text());
  // A reply nested too deep, or with a key twice below its top level, still ends its request with the
  // reason, when its top-level "id" was read, once, and no top-level key came twice.
  const bool too_deep = parsed.error_text().starts_with(kJsonTooDeep);
  if (!too_deep && !parsed.error_text().starts_with("duplicate field `")) return std::nullopt;
  std::optional<std::string> id;
  int ids = 0;
  bool top_repeated = false;
  std::set<std::string> top_keys;
  std::string top_key;
  (void)parse_json(message, [&](int depth, Json::parse_event_t ev, const Json& v) {
    if (depth != 1) return;
    if (ev == Json::parse_event_t::key) {
      top_key = v.get<std::string>();
      if (!top_keys.insert(top_key).second) top_repeated = true;
    }
    if (ev == Json::parse_event_t::value && top_key == "id") {
      ++ids;
      id = v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
    }
  });
  if (!id || ids != 1 || (!too_deep && top_repeated)) return std::nullopt;
  return IdentifiedReply{Json(), std::move(*id), parsed.error_text()};
}

namespace {

Task<void> either_cancel(CancelSignal& cancel, CancelLatch* turn, CancelSignal* action) {
  using namespace asio::experimental::awaitable_operators;
  if (turn && action) co_await (cancel.wait() || turn->wait() || action->wait());
  else if (turn) co_await (cancel.wait() || turn->wait());
  else if (action) co_await (cancel.wait() || action->wait());
  else co_await cancel.wait();
}

// All three branches run to their end, so nothing one of them took is lost to the winner:
// a batch is handed over (or put back when a cancel came), and a cancel is always reported.
Task<WaitOutcome> wait_on_strand(MixnetClient& client, CancelSignal& cancel, std::chrono::steady_clock::time_point until,
                                 CancelLatch* turn, CancelSignal* action) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, until);
  auto [order, receive_failed, received, cancel_failed, timer_ec] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, client.receive(), asio::deferred),
                                                        asio::co_spawn(ex, either_cancel(cancel, turn, action), asio::deferred),
                                                        timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_ec;
  if (receive_failed && order[0] == 0) std::rethrow_exception(receive_failed);
  const bool took = !receive_failed && received.ok();
  if (!cancel_failed) {
    if (took) client.put_back(std::move(received.value()));
    co_return WaitOutcome{WaitEnd::Cancelled, {}};
  }
  if (took) co_return WaitOutcome{WaitEnd::Batch, std::move(received.value())};
  if (!receive_failed) co_return WaitOutcome{WaitEnd::StreamEnded, {}};
  co_return WaitOutcome{WaitEnd::TimedOut, {}};
}

}  // namespace

std::chrono::steady_clock::time_point deadline_after(std::uint64_t ms) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
  if (ms >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
  return now + std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

Task<WaitOutcome> wait_incoming(MixnetClient& client, CancelSignal& cancel, std::chrono::steady_clock::time_point until,
                                CancelLatch* turn, CancelSignal* action) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, wait_on_strand(client, cancel, until, turn, action), asio::use_awaitable);
}

}  // namespace corvl
