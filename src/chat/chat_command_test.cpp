#include "chat/chat_command.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "account/account.hpp"
#include "common/base64.hpp"
#include "credits/redeem_test_support.hpp"
#include "credits/trust_flags.hpp"
#include "nym/route_check.hpp"
#include "nym/server_request.hpp"
#include "common/json_test_support.hpp"

namespace corvl {
namespace {

using namespace testing_support;
using std::chrono::milliseconds;
using SlotGuard = AsyncLocked<std::unique_ptr<MixnetClient>>::Guard;

Task<std::optional<SlotGuard>> take_slot(Transport& t) { co_return co_await t.mixnet_client.lock(); }

// Trust flags last for the process and the sandbox's addresses are fixed: tests that bend the
// charge on relay 0 use "demo-paid", a model the price table does not list, so nothing is flagged.
class ChatCommand : public RedeemFixture {
 public:
  static ChatArgs unpriced() {
    ChatArgs a = paid();
    a.model = "demo-paid";
    return a;
  }
  static ChatArgs paid(std::string text = "Hello") {
    ChatArgs a;
    a.model = "gemini-3.5-flash";
    a.messages = Json::array({{{"role", "user"}, {"content", std::move(text)}}});
    a.max_tokens = 4096;
    return a;
  }
  static ChatArgs free_model(std::string model = "demo-free") {
    ChatArgs a = paid();
    a.model = std::move(model);
    a.free = true;
    return a;
  }

 protected:
  Result<Json> chat(ChatArgs a) { return s.run(run_chat(s.app.app, s.transport(), std::move(a))); }
  std::future<Result<Json>> chat_async(ChatArgs a) {
    return asio::co_spawn(s.app.rt.executor(), run_chat(s.app.app, s.transport(), std::move(a)), asio::use_future);
  }
  std::vector<sandbox::RelayRequest> sent(const std::string& kind) {
    std::vector<sandbox::RelayRequest> out;
    for (auto& r : s.sb.counters().requests)
      if (r.kind == kind) out.push_back(r);
    return out;
  }
  std::vector<std::string> chat_events() {
    std::vector<std::string> out;
    for (auto& [name, payload] : s.app.app->events)
      if (name.starts_with("chat-")) out.push_back(name);
    return out;
  }
  void use_server(std::size_t relay) {
    ASSERT_TRUE(update_wallet(dir, [&](Wallet& w) -> Result<void> {
                  w.server = s.relay(relay);
                  return ok();
                }).ok());
  }
  void funded(std::uint64_t balance, std::uint64_t counter = 0) { s.sb.set_session(session_id(), {balance, counter}); }
  // The server announces its second relay address as an alternate of the first.
  void announce_alternate() {
    ASSERT_TRUE(update_wallet(dir, [&](Wallet& w) -> Result<void> {
                  w.server_alternates = {s.relay(0), s.relay(1)};
                  return ok();
                }).ok());
  }
  // The primary address goes silent and the route check moves to the alternate; a Retry of the
  // paid turn then sends the very request kept for it there.
  void expect_retry_replayed_on_alternate() {
    s.sb.set_relay(0, {sandbox::RelayMode::Silent});
    s.run(run_route_check(s.app.app, s.app.transport));
    ASSERT_EQ(load_wallet(dir).server, s.relay(1));

    expect_retry_replays_hello();
    if (HasFatalFailure()) return;
    EXPECT_EQ(sent("chat")[1].relay, 1u);
  }
  // A Retry of the paid "Hello" turn is answered by sending its first request again, byte for byte.
  void expect_retry_replays_hello() {
    ChatArgs retry = paid();
    retry.retry = true;
    auto r = chat(retry);
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ((*r)["text"], "Sandbox reply to: Hello");
    auto chats = sent("chat");
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[1].raw, chats[0].raw);
  }
  bool wait_for_event(const std::string& name) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (s.app.app->events_named(name).empty()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }
};

TEST_F(ChatCommand, AFreeCallNeedsNoAccountAndSendsNothingOfASession) {
  Wallet w;
  w.server = s.relay(0);
  ASSERT_TRUE(store_wallet(dir, w).ok());
  ChatArgs a = free_model();
  a.thinking_budget = 2048;
  a.image_size = "1K";
  auto r = chat(a);
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(keys_of(*r), (std::vector<std::string>{"text", "usage", "images"}));
  EXPECT_EQ((*r)["text"], "Sandbox reply to: Hello");
  EXPECT_EQ((*r)["usage"]["billing"]["priceCorvl"], 0);

  auto chats = sent("chat");
  ASSERT_EQ(chats.size(), 1u);
  Json req = Json::parse(chats[0].raw);
  EXPECT_EQ(keys_of(req), (std::vector<std::string>{"v", "kind", "id", "model", "messages", "stream", "maxTokens",
                                                    "thinkingBudget", "imageSize", "chunkedImages", "app"}));
  EXPECT_EQ(chats[0].reply_blocks, kChatReplyBlocks);
  EXPECT_TRUE(sent("session.status").empty());
  // Not connected at the start: the route event comes first.
  EXPECT_EQ(chat_events(), (std::vector<std::string>{"chat-route", "chat-sent"}));

  // Connected now; a retry with nothing kept is a new request.
  a.retry = true;
  ASSERT_TRUE(chat(a));
  EXPECT_EQ(chat_events(), (std::vector<std::string>{"chat-route", "chat-sent", "chat-sent"}));
  chats = sent("chat");
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_NE(Json::parse(chats[1].raw)["id"], req["id"]);

  s.sb.set_chat_faults([](auto& f) { f.error_text = "the provider is down"; });
  EXPECT_EQ(chat(a).error_text(), "the provider is down");
}

TEST_F(ChatCommand, APaidTurnIsSignedWithTheNextCounterAndBilledByTheServer) {
  funded(50000, 7);
  ChatArgs a = paid();
  a.big_reply = true;
  auto r = chat(a);
  ASSERT_TRUE(r) << r.error_text();
  auto turns = s.sb.chat_turns();
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].counter, 8u);
  EXPECT_FALSE(turns[0].replayed);
  EXPECT_GT(turns[0].charged, 0u);
  EXPECT_EQ(s.sb.session(session_id())->balance, 50000 - turns[0].charged);

  EXPECT_EQ(keys_of(*r), (std::vector<std::string>{"text", "usage", "balance", "held", "images", "priceWarning"}));
  EXPECT_EQ((*r)["balance"], 50000 - turns[0].charged);  // nothing held
  EXPECT_EQ((*r)["held"], 0);
  EXPECT_EQ((*r)["usage"]["billing"]["priceCorvl"], turns[0].charged);
  EXPECT_TRUE((*r)["priceWarning"].is_null());

  auto chats = sent("chat");
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].reply_blocks, kChatReplyBlocks);
  Json req = Json::parse(chats[0].raw);
  EXPECT_EQ(keys_of(req), (std::vector<std::string>{"v", "kind", "id", "model", "messages", "stream", "sessionId",
                                                    "counter", "sig", "publicKey", "maxTokens", "chunkedImages",
                                                    "app"}));
  EXPECT_EQ(req["sessionId"], session_id());
  EXPECT_EQ(sent("session.status").size(), 1u);
  EXPECT_TRUE(sent("redeem").empty());
}

TEST_F(ChatCommand, WithoutAccountOrCreditNothingIsSigned) {
  // Zero balance and no purse: refused after the status, before any chat request.
  EXPECT_EQ(chat(paid()).error_text(), kChatNoCredit);
  EXPECT_EQ(sent("session.status").size(), 1u);
  EXPECT_TRUE(sent("chat").empty());
  EXPECT_TRUE(sent("redeem").empty());

  Wallet w;
  w.server = s.relay(0);
  ASSERT_TRUE(store_wallet(dir, w).ok());
  auto before = s.sb.counters().requests.size();
  EXPECT_EQ(chat(paid()).error_text(), kChatNoAccount);
  EXPECT_EQ(s.sb.counters().requests.size(), before);
}

TEST_F(ChatCommand, AZeroBalanceIsToppedUpOnceAndTheNewCounterSigned) {
  set_purses({mint(200)});
  funded(0, 4);
  s.app.app->events.clear();
  auto r = chat(paid());
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(sent("redeem").size(), 1u);
  EXPECT_EQ(sent("session.status").size(), 2u);
  auto turns = s.sb.chat_turns();
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].counter, 5u);
  const std::uint64_t session_after = 100 * 1000 - turns[0].charged;
  EXPECT_EQ(s.sb.session(session_id())->balance, session_after);
  EXPECT_EQ((*r)["held"], 100 * 1000);  // the other 100 coins of the book
  EXPECT_EQ((*r)["balance"], session_after + 100 * 1000);
  // The zero-balance top-up is not the short-balance loop's; connected since the withdrawal, so no route event.
  EXPECT_EQ(chat_events(), (std::vector<std::string>{"chat-sent"}));
}

TEST_F(ChatCommand, AShortBalanceRedeemsAndResendsTheSameRequest) {
  set_purses({mint(300)});
  funded(100, 0);
  s.sb.set_chat_faults([](auto& f) { f.charge = 150000; });  // more than the first top-up brings
  s.app.app->events.clear();
  auto r = chat(unpriced());
  ASSERT_TRUE(r) << r.error_text();
  auto chats = sent("chat");
  ASSERT_EQ(chats.size(), 3u);
  EXPECT_EQ(chats[1].raw, chats[0].raw);
  EXPECT_EQ(chats[2].raw, chats[0].raw);
  EXPECT_EQ(sent("redeem").size(), 2u);
  EXPECT_EQ(chat_events(),
            (std::vector<std::string>{"chat-sent", "chat-redeeming", "chat-sent", "chat-redeeming", "chat-sent"}));
  auto turns = s.sb.chat_turns();
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].charged, 150000u);
  EXPECT_EQ((*r)["balance"], 100 + 200000 - 150000 + 100000);
}

TEST_F(ChatCommand, TheSixtyFifthShortBalanceIsTheError) {
  std::vector<std::string> books;
  for (int i = 0; i < 7; ++i) books.push_back(mint(1000));
  set_purses(books);
  funded(1, 0);
  s.sb.set_chat_faults([](auto& f) { f.charge = UINT64_MAX; });
  auto r = chat(unpriced());
  EXPECT_TRUE(r.error_text().starts_with("not enough CORVL")) << r.error_text();
  EXPECT_EQ(sent("redeem").size(), kChatRedeemRounds);
  auto chats = sent("chat");
  ASSERT_EQ(chats.size(), kChatRedeemRounds + 1);
  for (auto& c : chats) EXPECT_EQ(c.raw, chats[0].raw);
  EXPECT_EQ(s.app.app->events_named("chat-redeeming").size(), kChatRedeemRounds);

  // The error ended the turn: a retry signs afresh.
  s.sb.set_chat_faults([](auto& f) { f.charge.reset(); });
  ChatArgs again = unpriced();
  again.retry = true;
  ASSERT_TRUE(chat(again));
  EXPECT_NE(sent("chat").back().raw, chats[0].raw);
}

TEST_F(ChatCommand, AShortBalanceWithoutAWayToTopUpIsReturnedAsItCame) {
  funded(1, 0);
  s.sb.set_chat_faults([](auto& f) { f.charge = 1000; });
  auto r = chat(unpriced());  // no purse entry
  EXPECT_EQ(r.error_text(), "not enough CORVL: this turn costs 1000, the session holds 1");
  EXPECT_TRUE(sent("redeem").empty());
  EXPECT_TRUE(s.app.app->events_named("chat-redeeming").empty());
}

TEST_F(ChatCommand, ALostReplyIsReplayedByteForByteAndBilledOnce) {
  funded(500000, 0);
  s.sb.set_chat_faults([](auto& f) { f.drop_billed = 1; });
  EXPECT_EQ(chat(paid()).error_text(), kNoReplyInTime);

  expect_retry_replays_hello();
  EXPECT_EQ(sent("session.status").size(), 1u);
  auto turns = s.sb.chat_turns();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_FALSE(turns[0].replayed);
  EXPECT_TRUE(turns[1].replayed);
  EXPECT_EQ(s.sb.session(session_id())->balance, 500000 - turns[0].charged);

  // Answered: nothing is kept, so a further retry is a new turn with the next counter.
  ChatArgs retry = paid();
  retry.retry = true;
  ASSERT_TRUE(chat(retry));
  turns = s.sb.chat_turns();
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(turns[2].counter, 2u);
  EXPECT_FALSE(turns[2].replayed);
  EXPECT_TRUE(load_wallet(dir).kept_requests.empty());
}

// A billed turn's reply with a key twice inside ends the wait at once with the reader's reason; the
// request stays kept, so Retry brings the answer without a second charge.
TEST_F(ChatCommand, AnAnswerWithANestedDuplicateKeyFailsAtOnceAndRetryIsBilledOnce) {
  funded(500000, 0);
  s.transport().timing.chat_timeout_floor = std::chrono::seconds(120);
  s.sb.set_faults([](auto& f) { f.nested_duplicate["chat"] = 1; });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(chat(paid()).error_text(), std::string(kUnreadableReply) + "duplicate field `seen`");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

  ChatArgs retry = paid();
  retry.retry = true;
  auto r = chat(retry);
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ((*r)["text"], "Sandbox reply to: Hello");
  auto turns = s.sb.chat_turns();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_TRUE(turns[1].replayed);
  EXPECT_EQ(s.sb.session(session_id())->balance, 500000 - turns[0].charged);
}

// Turn A's reply is lost; a Retry of another turn B must not send A: B is signed and billed on its
// own, A stays kept, and a later Retry of A replays it without a second charge.
TEST_F(ChatCommand, ARetryReplaysOnlyTheTurnItsRequestWasSignedFor) {
  funded(500000, 0);
  s.sb.set_chat_faults([](auto& f) { f.drop_billed = 1; });
  EXPECT_EQ(chat(paid("question A")).error_text(), kNoReplyInTime);

  // B fails before it is sent: its session status goes unanswered.
  s.transport().timing.session_status_timeout = milliseconds(500);
  s.sb.set_relay(0, {sandbox::RelayMode::Silent});
  EXPECT_EQ(chat(paid("question B")).error_text(), kNoReplyInTime);
  s.sb.set_relay(0, {sandbox::RelayMode::Answering});
  ASSERT_EQ(sent("chat").size(), 1u);

  ChatArgs b = paid("question B");
  b.retry = true;
  auto rb = chat(b);
  ASSERT_TRUE(rb) << rb.error_text();
  EXPECT_EQ((*rb)["text"], "Sandbox reply to: question B");

  ChatArgs a = paid("question A");
  a.retry = true;
  auto ra = chat(a);
  ASSERT_TRUE(ra) << ra.error_text();
  EXPECT_EQ((*ra)["text"], "Sandbox reply to: question A");

  auto chats = sent("chat");
  ASSERT_EQ(chats.size(), 3u);
  EXPECT_EQ(chats[2].raw, chats[0].raw);
  auto turns = s.sb.chat_turns();
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(turns[0].counter, 1u);  // A, billed
  EXPECT_EQ(turns[1].counter, 2u);  // B, billed
  EXPECT_FALSE(turns[1].replayed);
  EXPECT_TRUE(turns[2].replayed);  // A again, not billed
  EXPECT_EQ(s.sb.session(session_id())->balance, 500000 - turns[0].charged - turns[1].charged);
}

// The primary address goes silent after a billed turn; the route check moves to another address
// the same server announced; Retry sends the very request there and the server bills once.
TEST_F(ChatCommand, ARetryOnAnotherAddressOfTheSameServerReplaysTheKeptRequest) {
  announce_alternate();
  funded(500000, 0);
  s.sb.set_chat_faults([](auto& f) { f.drop_billed = 1; });
  EXPECT_EQ(chat(paid()).error_text(), kNoReplyInTime);

  expect_retry_replayed_on_alternate();
  auto turns = s.sb.chat_turns();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_TRUE(turns[1].replayed);
  EXPECT_EQ(s.sb.session(session_id())->balance, 500000 - turns[0].charged);
}

// The request was kept before the server's list of addresses was known; the list arrives later
// and the route check moves to another address on it: still the same server, so Retry replays.
TEST_F(ChatCommand, ARequestKeptBeforeTheServersAddressesWereKnownIsReplayedOnAnyOfThem) {
  funded(500000, 0);
  s.sb.set_chat_faults([](auto& f) { f.drop_billed = 1; });
  EXPECT_EQ(chat(paid()).error_text(), kNoReplyInTime);
  announce_alternate();
  expect_retry_replayed_on_alternate();
  EXPECT_EQ(s.sb.session(session_id())->balance, 500000 - s.sb.chat_turns()[0].charged);
}

// Only the user's choice of another server forgets a kept turn; another address of the same server keeps it.
TEST_F(ChatCommand, ChoosingAnotherServerForgetsKeptTurnsChoosingAnotherAddressKeepsThem) {
  announce_alternate();
  funded(500000, 0);
  auto choose = [&](const std::string& address) {
    auto r = call_command(s.app, "set_server", Json{{"address", address}});
    ASSERT_TRUE(r) << r.error_text();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (s.transport().check_running.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(milliseconds(5));
  };
  s.sb.set_chat_faults([](auto& f) { f.drop_billed = 1; });
  EXPECT_EQ(chat(paid()).error_text(), kNoReplyInTime);
  choose(s.relay(1));
  EXPECT_EQ(load_wallet(dir).kept_requests.size(), 1u);
  ChatArgs retry = paid();
  retry.retry = true;
  ASSERT_TRUE(chat(retry));
  auto chats = sent("chat");
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[1].raw, chats[0].raw);

  s.sb.set_chat_faults([](auto& f) { f.drop_billed = 1; });
  EXPECT_EQ(chat(paid("another")).error_text(), kNoReplyInTime);
  ASSERT_EQ(load_wallet(dir).kept_requests.size(), 1u);
  const std::string other = s.relay(2);
  ASSERT_TRUE(update_wallet(dir, [&](Wallet& w) -> Result<void> {
                w.server_alternates = {s.relay(0), s.relay(1)};  // the server's list, without relay 2
                return ok();
              }).ok());
  choose(other);
  EXPECT_TRUE(load_wallet(dir).kept_requests.empty());
}

// A picture cut off on one server is not resumed on another the user chose meanwhile (that server
// knows nothing of it): the Retry asks afresh there. On another address of the same server it resumes.
TEST_F(ChatCommand, AKeptPictureResumesOnlyOnTheServerItCameFrom) {
  for (const bool same_server : {true, false}) {
    SCOPED_TRACE(same_server ? "same server" : "another server");
    ASSERT_TRUE(update_wallet(dir, [&](Wallet& w) -> Result<void> {
                  w.server = s.relay(0);
                  w.server_alternates = same_server ? std::vector<std::string>{s.relay(0), s.relay(1)}
                                                    : std::vector<std::string>{};
                  return ok();
                }).ok());
    funded(500000, 0);
    const std::size_t chats_before = sent("chat").size();
    s.sb.set_chunk_faults([](auto& f) { f.without_data = 1000; });
    ChatArgs a = paid(same_server ? "a cat" : "a dog");
    a.model = "gemini-3.1-flash-image";
    EXPECT_EQ(chat(a).error_text(), "image download interrupted: no new chunk in 3 rounds — Retry resumes it");
    s.sb.set_chunk_faults([](auto& f) { f.without_data = 0; });

    auto chosen = call_command(s.app, "set_server", Json{{"address", s.relay(1)}});
    ASSERT_TRUE(chosen) << chosen.error_text();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (s.transport().check_running.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(milliseconds(5));

    a.retry = true;
    auto r = chat(a);
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_TRUE((*r)["images"][0]["data"].get<std::string>().starts_with("iVBORw0KGgo"));
    auto chats = sent("chat");
    ASSERT_EQ(chats.size() - chats_before, same_server ? 1u : 2u);
    if (!same_server) EXPECT_EQ(chats.back().relay, 1u);
  }
}

// The kept request lives in the wallet: a new process (a fresh transport, nothing in memory)
// replays it, and the server bills once.
TEST_F(ChatCommand, AKeptRequestSurvivesARestartEncryptedInTheWallet) {
  funded(500000, 0);
  s.sb.set_chat_faults([](auto& f) { f.reply_delay = std::chrono::seconds(60); });
  s.transport().timing.chat_timeout_floor = std::chrono::seconds(120);
  auto pending = chat_async(paid("kept across a restart"));
  ASSERT_TRUE(wait_for_event("chat-sent"));
  // Stored before it left, and only inside the sealed wallet file.
  Wallet w = load_wallet(dir);
  ASSERT_EQ(w.kept_requests.size(), 1u);
  std::ifstream file(dir / "wallet.json", std::ios::binary);
  const std::string on_disk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(on_disk.empty());
  EXPECT_EQ(on_disk.find("kept across a restart"), std::string::npos);
  EXPECT_EQ(on_disk.find("kept_requests"), std::string::npos);
  // The process dies: its transport is gone with everything it held.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pending.wait_for(milliseconds(50)) != std::future_status::ready && std::chrono::steady_clock::now() < until)
    s.transport().cancel.notify_all();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(pending.get().error_text(), kRequestCancelled);
  s.sb.set_chat_faults([](auto& f) { f.reply_delay = milliseconds(0); });

  TestApp restarted;
  restarted.transport->timing = s.transport().timing;
  ChatArgs retry = paid("kept across a restart");
  retry.retry = true;
  auto r = restarted.run(run_chat(restarted.app, *restarted.transport, retry));
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ((*r)["text"], "Sandbox reply to: kept across a restart");
  auto chats = sent("chat");
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[1].raw, chats[0].raw);
  auto turns = s.sb.chat_turns();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_TRUE(turns[1].replayed);
  EXPECT_TRUE(load_wallet(dir).kept_requests.empty());
}

TEST_F(ChatCommand, AfterAServerChangeARetrySignsAfreshForTheNewServer) {
  funded(500000, 0);
  s.sb.set_chat_faults([](auto& f) { f.drop_billed = 1; });
  EXPECT_EQ(chat(paid()).error_text(), kNoReplyInTime);
  use_server(1);
  ChatArgs retry = paid();
  retry.retry = true;
  ASSERT_TRUE(chat(retry));
  auto chats = sent("chat");
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[1].relay, 1u);
  Json first = Json::parse(chats[0].raw), second = Json::parse(chats[1].raw);
  EXPECT_NE(second["id"], first["id"]);
  EXPECT_EQ(second["counter"], 2);  // the dropped turn was billed on the same relay server
  EXPECT_EQ(sent("session.status").size(), 2u);
}

TEST_F(ChatCommand, AnHonestTurnWithALargeThinkingBudgetIsNotFlagged) {
  funded(500000, 0);
  s.sb.set_chat_faults([](auto& f) { f.thought = 24576; });  // the model thinks its whole budget
  ChatArgs a = paid();
  a.thinking_budget = 24576;
  auto r = chat(a);
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_GT((*r)["usage"]["billing"]["priceCorvl"].get<std::uint64_t>(), 20000u);  // the budget was billed
  EXPECT_TRUE((*r)["priceWarning"].is_null());
  EXPECT_FALSE(is_flagged_dishonest(s.relay(0)));
}

TEST_F(ChatCommand, CancelEndsTheWaitReleasesTheLockAndRetryReplays) {
  set_purses({mint(100)});
  funded(500000, 0);
  s.sb.set_chat_faults([](auto& f) { f.reply_delay = std::chrono::seconds(60); });
  s.transport().timing.chat_timeout_floor = std::chrono::seconds(120);
  auto pending = chat_async(paid());
  ASSERT_TRUE(wait_for_event("chat-sent"));
  auto cancelled = call_command(s.app, "cancel_chat");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(pending.get().error_text(), kRequestCancelled);

  // The exclusive-use lock is free: a redeem issued next runs.
  auto done = std::make_shared<std::promise<Result<Json>>>();
  auto redeem_answer = done->get_future();
  ASSERT_TRUE(invoke_dispatch(s.app.context(), "redeem", Json::object(),
                              [done](Result<Json> r) { done->set_value(std::move(r)); }));
  ASSERT_EQ(redeem_answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto redeemed = redeem_answer.get();
  ASSERT_TRUE(redeemed) << redeemed.error_text();
  EXPECT_EQ(sent("redeem").size(), 1u);

  s.sb.set_chat_faults([](auto& f) { f.reply_delay = milliseconds(0); });
  ChatArgs retry = paid();
  retry.retry = true;
  ASSERT_TRUE(chat(retry));
  auto turns = s.sb.chat_turns();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_TRUE(turns[1].replayed);
}

// A Dismiss names its turn: whatever the turn is doing, it ends, and sends no chat when that had
// not left yet.
TEST_F(ChatCommand, ATurnCancelledBeforeItReachesTheCoreSendsNothing) {
  funded(500000, 0);
  ASSERT_TRUE(call_command(s.app, "cancel_chat", {{"turn", "t-early"}}));
  ChatArgs a = paid();
  a.turn = "t-early";
  EXPECT_EQ(chat(a).error_text(), kChatNotSent);
  EXPECT_TRUE(sent("session.status").empty());
  EXPECT_TRUE(sent("chat").empty());
  EXPECT_TRUE(load_wallet(dir).kept_requests.empty());
  EXPECT_EQ(s.transport().turn_cancels.kept(), 0u);
  // Another turn is not touched by that cancel.
  a.turn = "t-next";
  ASSERT_TRUE(chat(a));
  EXPECT_EQ(sent("chat").size(), 1u);
}

TEST_F(ChatCommand, ATurnCancelledWhileItsSessionStatusTravelsSendsNoChat) {
  struct Case {
    const char* name;
    bool status_waiting;  // the cancel comes while the status request waits for its reply
  };
  for (const Case c : {Case{"status waiting", true}, Case{"status not sent yet", false}}) {
    SCOPED_TRACE(c.name);
    funded(500000, 0);
    const auto statuses = sent("session.status").size();
    s.sb.hold(c.status_waiting ? "session.status" : "handshake");
    // Without a live client the status request first connects, held at the handshake.
    if (!c.status_waiting) s.run(reset_client(s.transport()));
    ChatArgs a = paid();
    a.turn = std::string("t-") + c.name;
    auto pending = chat_async(a);
    const std::string held = c.status_waiting ? "session.status" : "handshake";
    ASSERT_TRUE(s.sb.wait_until([&](const auto&) { return s.sb.held()[held] == 1; }));
    ASSERT_TRUE(call_command(s.app, "cancel_chat", {{"turn", *a.turn}}));
    // Ends with the step still held: a connect goes on by itself.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(pending.get().error_text(), kChatNotSent);
    s.sb.release(held);
    EXPECT_TRUE(sent("chat").empty());
    EXPECT_EQ(sent("session.status").size(), statuses + (c.status_waiting ? 1 : 0));
  }
}

// The route is built when the Dismiss comes: the turn ends with the gateway's handshake still
// held, and the next question is sent over the client that connect brought up.
TEST_F(ChatCommand, ADismissWhileTheRouteIsBuiltEndsTheTurnAndTheNextQuestionGoesOnceTheRouteIsUp) {
  funded(500000, 0);
  ASSERT_FALSE(s.transport().connected.load());
  s.sb.hold("handshake");
  ChatArgs a = paid();
  a.turn = "t-route";
  auto pending = chat_async(a);
  ASSERT_TRUE(s.sb.wait_until([&](const auto&) { return s.sb.held()["handshake"] == 1; }));
  const auto dismissed = std::chrono::steady_clock::now();
  ASSERT_TRUE(call_command(s.app, "cancel_chat", {{"turn", "t-route"}}));
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  RecordProperty("dismiss_to_end_ms",
                 static_cast<int>(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - dismissed).count()));
  EXPECT_EQ(pending.get().error_text(), kChatNotSent);
  EXPECT_EQ(s.sb.held()["handshake"], 1u);
  EXPECT_TRUE(sent("session.status").empty());
  EXPECT_TRUE(sent("chat").empty());
  EXPECT_TRUE(load_wallet(dir).kept_requests.empty());

  s.sb.release("handshake");
  a.turn = "t-next";
  auto r = chat(a);
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(sent("chat").size(), 1u);
  EXPECT_EQ(s.sb.counters().clients.size(), 1u);  // the one connect, not a second
}

// A fresh call for a turn whose earlier request is kept (billed, its answer lost), dismissed after
// its own request was kept and before it left: the earlier request stays kept, and its Retrieve
// replays it, billed once.
TEST_F(ChatCommand, AFreshCallDismissedBeforeItLeftLeavesTheEarlierKeptRequestForItsRetrieve) {
  funded(500000, 0);
  s.sb.set_chat_faults([](auto& f) { f.drop_billed = 1; });
  EXPECT_EQ(chat(paid()).error_text(), kNoReplyInTime);
  ASSERT_EQ(load_wallet(dir).kept_requests.size(), 1u);

  // The fresh call is stopped at the client slot, which the test takes while its status travels.
  auto& slot = s.transport().mixnet_client;
  s.sb.hold("session.status");
  ChatArgs fresh = paid();
  fresh.turn = "t-fresh";
  auto pending = chat_async(fresh);
  ASSERT_TRUE(s.sb.wait_until([&](const auto&) { return s.sb.held()["session.status"] == 1; }));
  auto taking = asio::co_spawn(s.app.rt.executor(), take_slot(s.transport()), asio::use_future);
  ASSERT_TRUE(s.sb.wait_until([&](const auto&) { return slot.waiting() == 1; }));
  s.sb.release("session.status");
  ASSERT_EQ(taking.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::optional<SlotGuard> taken = taking.get();
  ASSERT_TRUE(s.sb.wait_until([&](const auto&) { return slot.waiting() == 1; }));
  ASSERT_EQ(load_wallet(dir).kept_requests.size(), 2u);  // its own request is kept beside the earlier
  ASSERT_TRUE(call_command(s.app, "cancel_chat", {{"turn", "t-fresh"}}));
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(pending.get().error_text(), kChatNotSent);
  taken.reset();
  EXPECT_EQ(sent("chat").size(), 1u);
  EXPECT_EQ(load_wallet(dir).kept_requests.size(), 1u);

  expect_retry_replays_hello();
  auto turns = s.sb.chat_turns();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_TRUE(turns[1].replayed);
  EXPECT_GT(turns[0].charged, 0u);
  EXPECT_EQ(turns[1].charged, 0u);
  EXPECT_TRUE(load_wallet(dir).kept_requests.empty());
}

// A Dismiss ends its own turn and nothing else: a collect the question waited behind goes on to
// bring in its credit, and a cancel without a turn (an upload's) leaves it alone as well.
TEST_F(ChatCommand, ACancelLeavesACollectUnderWayToFinish) {
  struct Case {
    const char* name;
    std::optional<std::string> turn;  // a question dismissed behind the collect, else a cancel without a turn
  };
  for (const Case& c : {Case{"dismissed question", "t-behind"}, Case{"cancel without a turn", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    funded(500000, 0);
    const auto held_before = held_credit_total();
    s.sb.grant_entitlement(account.public_key_pem, 100000);
    s.sb.hold("coconut");
    auto done = std::make_shared<std::promise<Result<Json>>>();
    auto collected = done->get_future();
    ASSERT_TRUE(invoke_dispatch(s.app.context(), "collect", Json::object(),
                                [done](Result<Json> r) { done->set_value(std::move(r)); }));
    ASSERT_TRUE(s.sb.wait_until([&](const auto&) { return s.sb.held()["coconut"] >= 1; }));
    const auto chats = sent("chat").size();
    if (c.turn) {
      ChatArgs a = paid();
      a.turn = c.turn;
      auto pending = chat_async(a);
      ASSERT_TRUE(s.sb.wait_until([&](const auto&) { return s.transport().exclusive.waiting() == 1; }));
      ASSERT_TRUE(call_command(s.app, "cancel_chat", {{"turn", *c.turn}}));
      ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      EXPECT_EQ(pending.get().error_text(), kChatNotSent);
    } else {
      ASSERT_TRUE(call_command(s.app, "cancel_chat"));
    }
    s.sb.release("coconut");
    ASSERT_EQ(collected.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r = collected.get();
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ((*r)["collected"], 100000);
    EXPECT_EQ(held_credit_total(), held_before + 100000);
    EXPECT_EQ(sent("chat").size(), chats);
  }
}

TEST_F(ChatCommand, ATurnCancelledAfterItsRequestLeftEndsItsWaitWithTheCancelText) {
  funded(500000, 0);
  s.sb.hold("chat");
  s.transport().timing.chat_timeout_floor = std::chrono::seconds(120);
  ChatArgs a = paid();
  a.turn = "t-left";
  auto pending = chat_async(a);
  ASSERT_TRUE(s.sb.wait_until([&](const auto&) { return s.sb.held()["chat"] == 1; }));
  ASSERT_TRUE(call_command(s.app, "cancel_chat", {{"turn", "t-left"}}));
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(pending.get().error_text(), kRequestCancelled);
  s.sb.release("chat");
  EXPECT_EQ(load_wallet(dir).kept_requests.size(), 1u);  // kept for a Retrieve
}

// A short balance's top-up round: the request was refused unbilled, so a Dismiss while the held
// coins are redeemed ends the turn as not sent, and it is not sent again.
TEST_F(ChatCommand, ATurnCancelledDuringItsTopUpIsNotSentAgain) {
  set_purses({mint(300)});
  funded(100, 0);
  s.sb.set_chat_faults([](auto& f) { f.charge = 1000; });
  s.sb.hold("redeem");
  ChatArgs a = unpriced();
  a.turn = "t-topup";
  auto pending = chat_async(a);
  ASSERT_TRUE(s.sb.wait_until([&](const auto&) { return s.sb.held()["redeem"] == 1; }));
  ASSERT_TRUE(call_command(s.app, "cancel_chat", {{"turn", "t-topup"}}));
  s.sb.release("redeem");
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(pending.get().error_text(), kChatNotSent);
  EXPECT_EQ(sent("chat").size(), 1u);
  EXPECT_TRUE(s.sb.chat_turns().empty());
}

TEST_F(ChatCommand, PicturesArriveInChunksWithProgress) {
  auto r = chat(free_model("demo-picture"));
  ASSERT_TRUE(r) << r.error_text();
  ASSERT_EQ((*r)["images"].size(), 1u);
  EXPECT_EQ((*r)["images"][0]["mimeType"], "image/png");
  EXPECT_TRUE((*r)["images"][0]["data"].get<std::string>().starts_with("iVBORw0KGgo"));
  std::vector<std::string> progress;
  for (auto& e : s.app.app->events_named("image-progress")) progress.push_back(e.second.dump());
  EXPECT_EQ(progress, (std::vector<std::string>{R"({"done":0,"total":4})", R"({"done":1,"total":4})",
                                                R"({"done":2,"total":4})", R"({"done":3,"total":4})",
                                                R"({"done":4,"total":4})"}));
  EXPECT_EQ(sent("image.chunk").size(), 4u);
}

TEST_F(ChatCommand, AStalledPaidPictureIsResumedWithoutANewChatRequest) {
  funded(500000, 0);
  s.sb.set_chunk_faults([](auto& f) { f.without_data = 1000; });
  ChatArgs a = paid("a cat");
  a.model = "gemini-3.1-flash-image";
  EXPECT_EQ(chat(a).error_text(), "image download interrupted: no new chunk in 3 rounds — Retry resumes it");
  EXPECT_EQ(s.sb.chat_turns().size(), 1u);

  s.sb.set_chunk_faults([](auto& f) { f.without_data = 0; });
  a.retry = true;
  auto r = chat(a);
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(sent("chat").size(), 1u);
  EXPECT_EQ(s.sb.chat_turns().size(), 1u);
  EXPECT_EQ((*r)["text"], "Here is your picture.");
  EXPECT_TRUE((*r)["images"][0]["data"].get<std::string>().starts_with("iVBORw0KGgo"));
  EXPECT_EQ((*r)["balance"], s.sb.session(session_id())->balance);
  EXPECT_TRUE((*r)["priceWarning"].is_null());
}

// A page that ends before it has a paid answer (its web process killed, the window closed) never
// says it got it: the request stays kept, and the next page's Retry replays it, billed once. The
// page that does say so has it forgotten.
TEST_F(ChatCommand, AnAnswerThePageNeverTookIsReplayedUnbilledUntilAPageTakesOne) {
  struct Case {
    const char* what;
    std::string model;
    std::string text;
  } cases[] = {
      {"text", "gemini-3.5-flash", "Sandbox reply to: taken or not, text"},
      {"picture", "gemini-3.1-flash-image", "Here is your picture."},
  };
  std::uint64_t balance = 500000;
  funded(balance, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto turns_before = s.sb.chat_turns().size();
    ChatArgs a = paid(std::string("taken or not, ") + c.what);
    a.model = c.model;
    a.turn = std::string("first-") + c.what;
    auto first = chat(a);
    ASSERT_TRUE(first) << first.error_text();
    EXPECT_EQ(load_wallet(dir).kept_requests.size(), 1u);

    // The next page asks again for the turn it found interrupted.
    a.retry = true;
    a.turn = std::string("retry-") + c.what;
    auto again = chat(a);
    ASSERT_TRUE(again) << again.error_text();
    EXPECT_EQ((*first)["text"], c.text);
    EXPECT_EQ((*again)["text"], c.text);
    EXPECT_EQ((*again)["images"], (*first)["images"]);
    auto turns = s.sb.chat_turns();
    ASSERT_EQ(turns.size(), turns_before + 2);
    EXPECT_TRUE(turns.back().replayed);
    balance -= turns[turns_before].charged;
    EXPECT_EQ(s.sb.session(session_id())->balance, balance);

    // Taken: nothing is kept any more, and the old page's word changes nothing.
    ASSERT_TRUE(call_command(s.app, "chat_received", {{"turn", *a.turn}}));
    EXPECT_TRUE(load_wallet(dir).kept_requests.empty());
    ASSERT_TRUE(call_command(s.app, "chat_received", {{"turn", std::string("first-") + c.what}}));
    ASSERT_TRUE(chat(a));
    EXPECT_FALSE(s.sb.chat_turns().back().replayed);
    balance -= s.sb.chat_turns().back().charged;
    ASSERT_TRUE(call_command(s.app, "chat_received", {{"turn", *a.turn}}));
    EXPECT_TRUE(load_wallet(dir).kept_requests.empty());
  }
}

// A sandbox with relay addresses of its own: the trust flags these tests set last for the
// process, and no other test meets them.
class ChatOnAFlaggedServer : public WalletFixture {
 protected:
  static sandbox::Options own_relays() {
    sandbox::Options o;
    o.delay_scale = 0.05;
    o.relay_seed = std::string("chat-flags/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return o;
  }
  void SetUp() override {
    Wallet w;
    w.mnemonic = kTestPhrase;
    w.server = s.relay(0);
    w.coconut_purses = {"a purse entry"};
    ASSERT_TRUE(store_wallet(dir, w).ok());
  }
  Result<Json> chat(ChatArgs a) { return s.run(run_chat(s.app.app, s.transport(), std::move(a))); }
  std::uint64_t sent(const std::string& kind) { return s.sb.counters().requests_by_kind[kind]; }
  void funded(std::uint64_t balance) { s.sb.set_session(session_id, {balance, 0}); }

  ScopedDataHome home{tmp.path()};
  SandboxedApp s{own_relays()};
  std::string session_id = derive_session_key(kTestPhrase, 0)->fingerprint;
};

TEST_F(ChatOnAFlaggedServer, AZeroBalanceIsNotToppedUpEvenWithAPurse) {
  flag_dishonest(s.relay(0), "test: flagged before the turn");
  EXPECT_EQ(chat(ChatCommand::paid()).error_text(), kChatFlaggedServer);
  EXPECT_EQ(sent("chat"), 0u);
  EXPECT_EQ(sent("redeem"), 0u);
}

TEST_F(ChatOnAFlaggedServer, AShortBalanceIsReturnedWithoutARedeem) {
  flag_dishonest(s.relay(0), "test: flagged before the turn");
  funded(1);
  s.sb.set_chat_faults([](auto& f) { f.charge = 1000; });
  EXPECT_EQ(chat(ChatCommand::unpriced()).error_text(), "not enough CORVL: this turn costs 1000, the session holds 1");
  EXPECT_EQ(sent("chat"), 1u);
  EXPECT_EQ(sent("redeem"), 0u);
  EXPECT_TRUE(s.app.app->events_named("chat-redeeming").empty());
}

TEST_F(ChatOnAFlaggedServer, AnOverchargeWarnsByWhatWasSentAndFlagsTheServer) {
  funded(500000);
  // 1000 units is far above four times the fair price of "Hello" (8), within that of a long question.
  s.sb.set_chat_faults([](auto& f) {
    f.charge = 1000;
    f.drop_billed = 1;
  });
  EXPECT_EQ(chat(ChatCommand::paid()).error_text(), kNoReplyInTime);
  EXPECT_FALSE(is_flagged_dishonest(s.relay(0)));
  ChatArgs retry = ChatCommand::paid();  // the kept request of this very turn goes again
  retry.retry = true;
  testing::internal::CaptureStdout();
  auto r = chat(retry);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ((*r)["priceWarning"].dump(), R"({"kind":"overcharge","charged":1000,"fairEstimate":8,"factor":4.0})");
  EXPECT_TRUE(is_flagged_dishonest(s.relay(0)));
  EXPECT_NE(log.find("overcharge: charged 1000 CORVL vs ~8 fair (>4×)"), std::string::npos) << log;

  // Later turns still go, but the flagged server gets no more top-ups.
  s.sb.set_chat_faults([](auto& f) { f.charge.reset(); });
  ASSERT_TRUE(chat(ChatCommand::paid()));
  funded(0);
  EXPECT_EQ(chat(ChatCommand::paid()).error_text(), kChatFlaggedServer);
  EXPECT_EQ(sent("redeem"), 0u);
}

// A large document is billed for its own text beside the question: its price cannot be told from
// the question, so it flags nothing. The same charge for the question alone still does.
TEST_F(ChatOnAFlaggedServer, AFileBilledAtItsFairPriceFlagsNothingTheSameChargeWithoutOneDoes) {
  funded(500000);
  const std::string document(48000, 'x');
  auto begin = call_command(s.app, "upload_begin", {{"mimeType", "text/plain"}, {"totalBytes", document.size()}});
  ASSERT_TRUE(begin) << begin.error_text();
  const std::string upload_id = (*begin)["uploadId"];
  auto chunk = call_command(s.app, "upload_chunk", {{"uploadId", upload_id}, {"seq", 0}, {"data", base64_encode(document)}});
  ASSERT_TRUE(chunk) << chunk.error_text();

  ChatArgs with_file = ChatCommand::paid("Summarise this");
  with_file.messages[0]["attachments"] = Json::array({{{"mimeType", "text/plain"}, {"uploadId", upload_id}}});
  auto r = chat(with_file);
  ASSERT_TRUE(r) << r.error_text();
  const std::uint64_t charged = (*r)["usage"]["billing"]["priceCorvl"];
  EXPECT_GT(charged, 1000u);  // the document's 12,000 tokens, far beyond the question's few
  EXPECT_TRUE((*r)["priceWarning"].is_null());
  EXPECT_FALSE(is_flagged_dishonest(s.relay(0)));

  s.sb.set_chat_faults([&](auto& f) { f.charge = charged; });
  testing::internal::CaptureStdout();
  auto alone = chat(ChatCommand::paid("Summarise this"));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(alone) << alone.error_text();
  EXPECT_EQ((*alone)["priceWarning"]["charged"], charged);
  EXPECT_TRUE(is_flagged_dishonest(s.relay(0)));
}

}  // namespace
}  // namespace corvl
