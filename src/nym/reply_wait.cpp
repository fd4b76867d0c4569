#include "nym/reply_wait.hpp"

#include <boost/asio/experimental/parallel_group.hpp>

#include "common/strict_json.hpp"

namespace corvl {

std::optional<IdentifiedReply> identified_reply(const std::string& message) {
  // The top-level "id" is noted as it is read, so a reply unreadable further on still names its request.
  std::optional<std::string> id;
  std::string top_key;
  auto body = parse_json(message, [&](int depth, Json::parse_event_t ev, const Json& parsed) {
    if (depth != 1) return;
    if (ev == Json::parse_event_t::key) top_key = parsed.get<std::string>();
    if (ev == Json::parse_event_t::value && top_key == "id") id = parsed.is_string() ? std::optional(parsed.get<std::string>()) : std::nullopt;
  });
  if (body && body->is_object()) {
    auto it = body->find("id");
    if (it == body->end() || !it->is_string()) return std::nullopt;
    std::string text = it->get<std::string>();
    return IdentifiedReply{std::move(*body), std::move(text), {}};
  }
  if (body || !id) return std::nullopt;
  return IdentifiedReply{Json(), std::move(*id), body.error_text()};
}

namespace {

// All three branches run to their end, so nothing one of them took is lost to the winner:
// a batch is handed over (or put back when a cancel came), and a cancel is always reported.
Task<WaitOutcome> wait_on_strand(MixnetClient& client, CancelSignal& cancel, std::chrono::steady_clock::time_point until) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, until);
  auto [order, receive_failed, received, cancel_failed, timer_ec] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, client.receive(), asio::deferred),
                                                        asio::co_spawn(ex, cancel.wait(), asio::deferred),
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

Task<WaitOutcome> wait_incoming(MixnetClient& client, CancelSignal& cancel, std::chrono::steady_clock::time_point until) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, wait_on_strand(client, cancel, until), asio::use_awaitable);
}

}  // namespace corvl
