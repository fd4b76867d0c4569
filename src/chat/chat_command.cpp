#include "chat/chat_command.hpp"

#include "account/data_dir.hpp"
#include "account/keys.hpp"
#include "chat/chat_reply.hpp"
#include "chat/kept_requests.hpp"
#include "chat/picture_download.hpp"
#include "common/first_of.hpp"
#include "credits/redeem_credential.hpp"
#include "credits/session_status.hpp"
#include "credits/trust_flags.hpp"
#include "nym/server_address.hpp"
#include "nym/server_request.hpp"
#include "runtime/commands.hpp"
#include "runtime/log.hpp"
#include "wallet/wallet.hpp"

namespace corvl {

namespace {

constexpr const char* kFreeKey = "free";

void emit_event(AppHandle& app, const char* name) {
  try {
    app.emit(name, Json(nullptr));
  } catch (...) {
  }
}

// A reply whose "kind" is "error": its "error" text, else "server error".
std::optional<std::string> error_of(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto kind = reply.find("kind");
  if (kind == reply.end() || !kind->is_string() || kind->get_ref<const std::string&>() != "error") return std::nullopt;
  auto text = reply.find("error");
  return text != reply.end() && text->is_string() ? text->get<std::string>() : "server error";
}

struct Call {
  std::shared_ptr<AppHandle> app;
  Transport& t;
  ChatArgs args;
  std::filesystem::path dir;
  Wallet wallet;
  std::string server;
  std::uint64_t timeout_ms = kChatTimeoutFloorMs;
  CancelLatch* turn = nullptr;           // the turn's cancel, when the page named the turn
  std::shared_ptr<bool> left = std::make_shared<bool>(false);  // the chat request has left
};

bool cancelled(const Call& c) { return c.turn && c.turn->raised(); }

// A chat without a turn is stopped by cancel_chat without one.
CancelSignal* page_cancel_of(const Call& c) { return c.turn ? nullptr : &c.t.page_cancel; }

// "chat-sent", and the turn's request counts as gone.
OnSent chat_sent(const Call& c) {
  return [app = c.app, left = c.left] {
    *left = true;
    emit_event(*app, "chat-sent");
  };
}

// The picture resume slot's key: a kept download goes on only for the turn it began with (set_server
// empties the slot when the user chooses another server).
std::string download_key(const Call& c, std::string_view session) {
  return turn_key(session, c.args.model, c.args.messages);
}

Task<Result<Json>> free_road(Call c) {
  const std::string picture_key = download_key(c, kFreeKey);
  if (c.args.retry)
    if (auto kept = co_await take_kept_download(c.t, picture_key)) {
      auto done = co_await download_image(std::move(*kept), c.t, c.server, c.app, c.turn);
      if (!done) co_return done.error();
      co_return free_chat_answer(*done);
    }
  auto reply = co_await transport_request(c.t, c.server, free_chat_request(c.args), c.timeout_ms, kChatReplyBlocks,
                                          /*check_error=*/true, /*drop_client_on_timeout=*/true, chat_sent(c), c.turn,
                                          page_cancel_of(c));
  if (!reply) co_return reply.error();
  auto done = co_await download_reply_images(std::move(*reply), picture_key, c.t, c.server, c.app, c.turn);
  if (!done) co_return done.error();
  co_return free_chat_answer(*done);
}

// A fresh signed request: the session's counter, topped up first when its balance is 0.
Task<Result<Json>> new_signed_request(const Call& c, const SessionKeys& keys) {
  auto status = co_await fetch_session_status(c.t, c.server, keys, c.turn);
  if (!status) co_return status.error();
  if (status->balance == 0) {
    if (is_flagged_dishonest(c.server)) co_return err(kChatFlaggedServer);
    if (c.wallet.coconut_purses.empty()) co_return err(kChatNoCredit);
    if (cancelled(c)) co_return err(kChatNotSent);
    auto redeemed = co_await redeem_credential(c.t, c.server, kChatRedeemCoins);
    if (!redeemed) co_return redeemed.error();
    status = co_await fetch_session_status(c.t, c.server, keys, c.turn);
    if (!status) co_return status.error();
  }
  co_return signed_chat_request(c.args, keys, status->counter + 1);
}

void forget_kept(const std::filesystem::path& dir, const Json& request) {
  if (auto dropped = drop_kept_request(dir, request); !dropped)
    log_warn(kLogApp, "[chat] could not forget an answered request: " + dropped.error_text());
}

// The server answered: a page that named its turn has the request forgotten once it says it has
// the answer (chat_received), so a page that ended first leaves it kept for a Retry; a call that
// named no turn has it forgotten now.
void answered(const Call& c, Json request) {
  if (c.args.turn) c.t.answered_turns.hold(*c.args.turn, std::move(request));
  else forget_kept(c.dir, request);
}

bool may_top_up(const Call& c) {
  return !is_flagged_dishonest(c.server) && !load_wallet(c.dir).coconut_purses.empty();
}

Task<Result<Json>> paid_road(Call c) {
  if (!c.wallet.mnemonic) co_return err(kChatNoAccount);
  auto keys = derive_session_key(*c.wallet.mnemonic, c.wallet.session_index);
  if (!keys) co_return keys.error();
  const std::string& session_id = keys->fingerprint;

  const std::string picture_key = download_key(c, session_id);
  if (c.args.retry)
    if (auto kept = co_await take_kept_download(c.t, picture_key)) {
      auto done = co_await download_image(std::move(*kept), c.t, c.server, c.app, c.turn);
      if (!done) co_return done.error();
      if (auto request = find_kept_request(load_wallet(c.dir), c.server, session_id, c.args.model, c.args.messages))
        answered(c, std::move(*request));
      co_return to_json(shape_chat_reply(*done, std::nullopt));
    }

  // A kept request is replayed only for the turn it was signed for, to the server it was signed for
  // (on any of the addresses that server announced); any other call leaves it kept and signs its own.
  std::optional<Json> request;
  if (c.args.retry) request = find_kept_request(load_wallet(c.dir), c.server, session_id, c.args.model, c.args.messages);
  const bool replay = request.has_value();
  if (!request) {
    auto fresh = co_await new_signed_request(c, *keys);
    if (!fresh) co_return fresh.error();
    request = std::move(*fresh);
  }

  Json reply;
  for (std::uint32_t redeems = 0;;) {
    // Stored before it leaves: a reply lost to a crash or a silent address can still be replayed.
    if (cancelled(c) && !*c.left) co_return err(kChatNotSent);
    if (auto kept = keep_request(c.dir, c.server, *request); !kept) co_return kept.error();
    auto got = co_await transport_request(c.t, c.server, *request, c.timeout_ms, kChatReplyBlocks,
                                          /*check_error=*/false, /*drop_client_on_timeout=*/true, chat_sent(c), c.turn,
                                          page_cancel_of(c));
    if (*c.left)
      if (auto dropped = drop_replaced_requests(c.dir, *request); !dropped)
        log_warn(kLogApp, "[chat] could not forget a replaced request: " + dropped.error_text());
    if (!got) {
      // A request of this call that never left is not kept: nothing of it reached the server.
      if (cancelled(c) && !*c.left && !replay) forget_kept(c.dir, *request);
      co_return got.error();  // else the request stays kept for a replay
    }
    auto failure = error_of(*got);
    if (!failure) {
      reply = std::move(*got);
      break;
    }
    if (failure->find("not enough CORVL") != std::string::npos && redeems < kChatRedeemRounds && may_top_up(c)) {
      emit_event(*c.app, "chat-redeeming");
      // The server refused the request unbilled: a Dismiss during the top-up ends the turn unsent.
      if (cancelled(c)) co_return err(kChatNotSent);
      auto redeemed = co_await redeem_credential(c.t, c.server, kChatRedeemCoins);
      if (cancelled(c)) co_return err(kChatNotSent);
      if (!redeemed) co_return redeemed.error();
      ++redeems;
      continue;
    }
    forget_kept(c.dir, *request);
    co_return err(*failure);
  }
  answered(c, *request);

  auto done = co_await download_reply_images(std::move(reply), picture_key, c.t, c.server, c.app, c.turn);
  if (!done) co_return done.error();
  // Priced by what was sent, which for a replay may differ from this call's arguments.
  auto warning = check_overcharge(*done, priced_turn_of(*request), c.server);
  co_return to_json(shape_chat_reply(*done, warning));
}

}  // namespace

ChatArgs chat_args_of(const Args& a) {
  ChatArgs c;
  c.model = a.text("model");
  c.messages = a.value("messages");
  c.max_tokens = a.opt_whole("maxTokens");
  c.free = a.flag("free");
  c.live = a.flag("live");
  c.big_reply = a.flag("bigReply");
  c.thinking_budget = a.opt_whole("thinkingBudget");
  c.retry = a.flag("retry");
  c.image_size = a.opt_text("imageSize");
  c.turn = a.opt_text("turn");
  return c;
}

namespace {

Task<Result<Json>> run_turn(std::shared_ptr<AppHandle> app, Transport& t, ChatArgs args, CancelLatch* turn) {
  std::optional<AsyncMutex::Guard> exclusive;
  if (!turn) exclusive = co_await lock_exclusive_use(t);
  else if (auto got = co_await first_of(lock_exclusive_use(t), turn->wait()); got.index() == 0)
    exclusive = std::move(std::get<0>(got));
  if (!exclusive || (turn && turn->raised())) co_return err(kChatNotSent);
  if (!t.connected.load()) emit_event(*app, "chat-route");
  std::uint64_t timeout_ms = 0;
  {
    auto catalogue = co_await t.models_cache.lock();
    timeout_ms = chat_timeout_ms(*catalogue, args.model, static_cast<std::uint64_t>(t.timing.chat_timeout_floor.count()));
  }
  auto dir = app_data_dir();
  if (!dir) co_return dir.error();
  Wallet wallet = load_wallet(*dir);
  std::string server = resolve_server_address(wallet);
  const bool free = args.free;
  Call c{std::move(app), t, std::move(args), *dir, std::move(wallet), std::move(server), timeout_ms, turn};
  auto left = c.left;
  auto done = free ? co_await free_road(std::move(c)) : co_await paid_road(std::move(c));
  // Whatever step the cancel ended, a turn whose request never left was not sent.
  if (!done && turn && turn->raised() && !*left) co_return err(kChatNotSent);
  co_return done;
}

}  // namespace

Task<Result<Json>> run_chat(std::shared_ptr<AppHandle> app, Transport& t, ChatArgs args) {
  if (!args.turn) co_return co_await run_turn(std::move(app), t, std::move(args), nullptr);
  const std::string id = *args.turn;
  auto turn = t.turn_cancels.of(id);
  auto done = co_await run_turn(std::move(app), t, std::move(args), turn.get());
  t.turn_cancels.forget(id);
  co_return done;
}

Task<Result<Json>> cmd_chat(CommandContext ctx, Args args) {
  co_return co_await run_chat(ctx.app, *ctx.transport, chat_args_of(args));
}

Task<Result<Json>> cmd_chat_received(CommandContext ctx, Args args) {
  auto request = ctx.transport->answered_turns.take(args.text("turn"));
  if (!request) co_return Json(nullptr);
  auto dir = app_data_dir();
  if (!dir) co_return dir.error();
  forget_kept(*dir, *request);
  co_return Json(nullptr);
}

}  // namespace corvl
