#include "nym/reply_wait.hpp"

#include "common/strict_json.hpp"
#include "runtime/log.hpp"

namespace corvl {

std::optional<IdentifiedReply> identified_reply(const std::string& message) {
  // Strict: a key given twice ("id" among them) must not decide what a message answers.
  auto parsed = parse_json_strict(message);
  if (!parsed) {
    log_warn(kLogNym, "[mixnet] ignored an incoming message that does not read as JSON: " + parsed.error_text());
    return std::nullopt;
  }
  Json body = std::move(*parsed);
  if (!body.is_object()) return std::nullopt;
  auto id = body.find("id");
  if (id == body.end() || !id->is_string()) return std::nullopt;
  std::string text = id->get<std::string>();
  return IdentifiedReply{std::move(body), std::move(text)};
}

namespace {

using namespace asio::experimental::awaitable_operators;

Task<WaitOutcome> wait_on_strand(MixnetClient& client, CancelSignal& cancel, std::chrono::steady_clock::time_point until) {
  asio::steady_timer timer(co_await asio::this_coro::executor, until);
  auto r = co_await (client.receive() || cancel.wait() || timer.async_wait(asio::use_awaitable));
  switch (r.index()) {
    case 0: {
      auto& batch = std::get<0>(r);
      if (!batch) co_return WaitOutcome{WaitEnd::StreamEnded, {}};
      co_return WaitOutcome{WaitEnd::Batch, std::move(*batch)};
    }
    case 1:
      co_return WaitOutcome{WaitEnd::Cancelled, {}};
    default:
      co_return WaitOutcome{WaitEnd::TimedOut, {}};
  }
}

}  // namespace

std::chrono::steady_clock::time_point deadline_after(std::uint64_t ms) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
  if (ms >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
  return now + std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

Task<WaitOutcome> wait_incoming(MixnetClient& client, CancelSignal& cancel, std::chrono::steady_clock::time_point until) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, wait_on_strand(client, cancel, until), asio::use_awaitable);
}

}  // namespace corvl
