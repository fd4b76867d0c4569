// The sandbox's control channel: each command as a test writes it, seen in the relay's replies.
#include "control_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "account/keys.hpp"
#include "account/random_token.hpp"
#include "credits/invoice.hpp"
#include "credits/withdrawal.hpp"
#include "nym/gateway_directory.hpp"
#include "nym/https_get.hpp"
#include "nym/network_settings.hpp"
#include "nym/sandbox_test_support.hpp"
#include "nym/server_request.hpp"

namespace corvl {
namespace {

using sandbox::apply_control_command;

// The well-known BIP-39 test phrase, whose last word makes the checksum valid. Being fixed, it
// names the same account in each test.
const std::string kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// GoogleTest builds a new fixture for each test, so switches set in one do not carry over to the
// next. Commands go straight to the sandbox object, while requests travel through the app's
// transport to the relay, so a test sees a switch the way a client would.
struct Control : ::testing::Test {
  SandboxedApp s;
  AccountKeys keys = *derive_account_key(kPhrase);

  // Waits up to 5000 for a reply. Tests that expect silence call request_boxed themselves with a
  // much shorter wait.
  Result<Json> send(Json req) { return s.run(request_boxed(s.transport(), s.relay(), std::move(req), 5000, 8)); }
  void command(std::string_view line) {
    auto done = apply_control_command(s.sb, line);
    // ASSERT leaves only this helper, so after a refused command the failure is recorded but the
    // test goes on.
    ASSERT_TRUE(done) << line << ": " << done.error_text();
  }
  // Gives an empty id when the request fails, so a test should check for that before using it in a
  // command.
  std::string raise_invoice() {
    auto r = send(invoice_create_request(keys, 5, "btc", false));
    return r ? (*r)["invoiceId"].get<std::string>() : "";
  }
  Json status_of(const std::string& invoice) {
    Json req = new_server_request("invoice.status");
    req["invoiceId"] = invoice;
    auto r = send(req);
    // A failed request gives a null value, which equals none of the status texts and so fails the
    // comparison.
    return r ? (*r)["status"] : Json();
  }
  std::uint64_t entitlement() {
    Json req = new_server_request("entitlement");
    // Each call signs a new nonce together with the request's kind.
    std::string nonce = random_token(16);
    req["publicKey"] = keys.public_key_pem;
    req["nonce"] = nonce;
    req["sig"] = sign_request(keys, "entitlement", nonce);
    auto r = send(req);
    // A failed request also reads as 0, so this helper proves something only when a nonzero amount
    // is expected.
    return r ? (*r)["entitlement"].get<std::uint64_t>() : 0;
  }
};

TEST_F(Control, InvoicesArePaidOrExpiredByIdOrTheNewest) {
  std::string first = raise_invoice(), second = raise_invoice();
  ASSERT_FALSE(first.empty());
  // Both invoices are waiting here, so this shows that "last" means the one raised second.
  command("invoice paid last");
  EXPECT_EQ(status_of(second), "paid");
  EXPECT_EQ(status_of(first), "pending");
  command("invoice expired " + first);
  EXPECT_EQ(status_of(first), "expired");
  // One is paid and the other expired by now, so neither "last" nor an explicit id finds a waiting
  // invoice.
  EXPECT_EQ(apply_control_command(s.sb, "invoice paid last").error_text(), "no waiting invoice");
  EXPECT_EQ(apply_control_command(s.sb, "invoice paid " + first).error_text(), "no waiting invoice " + first);
  EXPECT_EQ(s.sb.entitlement(keys.public_key_pem), 500000u);  // the paid invoice's credit
}

TEST_F(Control, EntitlementByFingerprintOrByTheShortCodeThePageShows) {
  // Both ways of naming the account must reach the same balance: 250000 + 1000 = 251000.
  command("entitlement " + format_short_code(keys.fingerprint) + " 250000");
  command("entitlement " + keys.fingerprint + " 1000");
  EXPECT_EQ(entitlement(), 251000u);
  EXPECT_EQ(entitlement(), 251000u);  // a short code's grant is claimed once
  EXPECT_EQ(apply_control_command(s.sb, "entitlement ABCD-0000 5").error_text(),
            "not an account fingerprint or short code: ABCD-0000");
}

TEST_F(Control, ABookShareIsSignedAndItsReplyLost) {
  command("entitlement " + keys.fingerprint + " 100000");
  command("credential drop 1");
  // Cleared here and again at the end, so keys cached by one test are not used in another.
  forget_cached_keys(s.relay());
  // Read before the withdrawal starts, so the wait below looks for a rise and not for a loss that
  // was already counted.
  auto lost = s.sb.counters().replies_lost;
  // Runs on the app's executor and leaves this thread free to watch the sandbox while the
  // withdrawal waits for its reply.
  auto pending = asio::co_spawn(s.app.rt.executor(), withdraw_ticketbook(s.relay(), keys, s.transport()), asio::use_future);
  ASSERT_TRUE(s.sb.wait_until([&](const sandbox::Counters& c) { return c.replies_lost > lost; }, std::chrono::seconds(60)));
  // The 100000 granted above is gone although no reply arrived: the relay did its part and only
  // the answer was lost.
  EXPECT_EQ(s.sb.entitlement(keys.public_key_pem), 0u);  // taken with the first share
  while (pending.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) s.transport().cancel.notify_all();
  // The loop above signals cancel every 50 ms until the future is ready, so the withdrawal ends as
  // cancelled and not with a ticketbook.
  EXPECT_EQ(pending.get().error_text(), kRequestCancelled);
  forget_cached_keys(s.relay());
}

TEST_F(Control, ModelsRepliesCarryTheCardOfferAndTheTestnetValues) {
  command(R"(models card {"enabled": true, "minUsd": 10})");
  command("models testnet true");
  command(R"(models faucetUrl "https://faucet.example")");
  Json req = new_server_request("models");
  auto r = send(req);
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ((*r)["card"], (Json{{"enabled", true}, {"minUsd", 10}}));
  EXPECT_EQ((*r)["testnet"], true);
  EXPECT_EQ((*r)["faucetUrl"], "https://faucet.example");
  command("models card null");
  command(R"(models testnet "yes")");  // any value, so the program's coercions can be tried
  r = send(new_server_request("models"));
  ASSERT_TRUE(r);
  // Null takes the member out of the reply altogether; it is not sent as a null value.
  EXPECT_FALSE(r->contains("card"));
  EXPECT_EQ((*r)["testnet"], "yes");
  // The extras sit beside the usual reply, so the catalogue is still there.
  EXPECT_TRUE(r->contains("models"));
}

TEST_F(Control, ACatalogueChosenForTheModelsRepliesAndTheChat) {
  // The null and the 5 are not catalogue entries, yet they must go out unchanged: the reply has 3
  // items and the real model stays at index 1.
  command(R"(models catalogue [null, {"model": "only-one", "name": "Only", "kind": "text", "tier": "free"}, 5])");
  auto r = send(new_server_request("models"));
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ((*r)["models"].size(), 3u);
  EXPECT_EQ((*r)["models"][1]["model"], "only-one");
  Json chat = new_server_request("chat");
  chat["model"] = "only-one";
  chat["messages"] = Json::array({Json{{"role", "user"}, {"content", "  indented\n    twice"}}});
  r = send(chat);
  ASSERT_TRUE(r) << r.error_text();
  // Three spaces follow the colon, one from the reply's own wording and two from the message, so
  // the text comes back with its indentation and line break intact.
  EXPECT_EQ((*r)["text"], "Sandbox reply to:   indented\n    twice");
  command("models catalogue demo");
  r = send(new_server_request("models"));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["models"][0]["model"], "demo-free");
}

TEST_F(Control, UploadSwitches) {
  auto begin = [&] { return send(new_server_request("upload.begin")); };
  auto chunk = [&](const Json& upload, int seq) {
    Json req = new_server_request("upload.chunk");
    req["uploadId"] = upload;
    req["seq"] = seq;
    // Every chunk carries the same 3 bytes, so "received" grows by 3 for each new seq and not at
    // all for a repeat: 3, 6, 9 and 12 below, as chunks 1, 0, 2 and 3 are kept.
    req["data"] = "QUJD";
    // A short wait, because a withheld chunk is never answered and the test has to sit it out.
    return s.run(request_boxed(s.transport(), s.relay(), std::move(req), 300, 8));
  };
  command("upload no-id on");
  auto none = begin();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->contains("uploadId"));
  command("upload no-id off");
  Json id = (*begin())["uploadId"];

  // Two refusals are used up by the next two sends. The third gets through, and its total of 3
  // shows that the refused sends stored nothing.
  command("upload refuse 1 2");
  EXPECT_EQ(chunk(id, 1).error_text(), "sandbox refused chunk 1");
  EXPECT_EQ(chunk(id, 1).error_text(), "sandbox refused chunk 1");
  EXPECT_EQ((*chunk(id, 1))["received"], 3);

  // No count is given, so it applies to a single send.
  command("upload withhold 0");
  EXPECT_EQ(chunk(id, 0).error_text(), kNoReplyInTime);
  EXPECT_EQ((*chunk(id, 0))["received"], 6);  // the withheld chunk was kept, the second send counts once

  command(R"(upload received "lots")");
  EXPECT_EQ((*chunk(id, 2))["received"], "lots");
  command("upload received off");
  // The total of 9 shows that chunk 2 was stored normally while its reply carried "lots".
  EXPECT_EQ((*chunk(id, 2))["received"], 9);

  // Three sends in a row are refused and the switch does not wear off; it takes the reset to let
  // chunk 3 in.
  command("upload refuse 3 always");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(chunk(id, 3).error_text(), "sandbox refused chunk 3");
  command("upload reset");
  EXPECT_EQ((*chunk(id, 3))["received"], 12);
}

// What reached the relay, on disk: the chunks in seq order once every announced byte is there.
TEST_F(Control, KeptUploadsAreWrittenWholeOnceComplete) {
  // The random suffix keeps runs that share the temporary directory apart.
  const auto dir = std::filesystem::temp_directory_path() / ("corvl-kept-" + random_token(8));
  std::filesystem::create_directories(dir);
  command("upload keep " + dir.string());
  Json begin = new_server_request("upload.begin");
  begin["mimeType"] = "application/pdf";
  // Two chunks of 3 bytes make up this total, which is what tells the relay that the upload is
  // complete.
  begin["totalBytes"] = 6;
  Json id = (*send(begin))["uploadId"];
  auto chunk = [&](int seq, const char* data) {
    Json req = new_server_request("upload.chunk");
    req["uploadId"] = id;
    req["seq"] = seq;
    req["data"] = data;
    return send(std::move(req));
  };
  // The second chunk goes first, so the right file content can only come from the seq order and
  // not from the order of arrival.
  ASSERT_TRUE(chunk(1, "REVG"));
  const auto file = dir / id.get<std::string>();
  EXPECT_FALSE(std::filesystem::exists(file));  // half a file is never seen
  ASSERT_TRUE(chunk(0, "QUJD"));
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ABCDEF");
  // Switched off before the directory is removed, so the sandbox is not left pointing at a path
  // that is gone.
  command("upload keep off");
  std::filesystem::remove_all(dir);
}

TEST_F(Control, InvoiceRepliesCarryTheChosenMembersUntilCleared) {
  // Two members get values of the wrong type and one is removed, replies a client would not
  // normally meet.
  command(R"(invoice reply {"invoiceId": {"toString": 0}, "amountUsd": [5], "testnet": null})");
  auto odd = send(invoice_create_request(keys, 5, "btc", false));
  ASSERT_TRUE(odd);
  EXPECT_EQ((*odd)["invoiceId"], Json::parse(R"({"toString": 0})"));
  EXPECT_EQ((*odd)["amountUsd"], Json::parse("[5]"));
  EXPECT_FALSE(odd->contains("testnet"));
  // A member the command did not name keeps its real value: 500000 for an invoice of 5.
  EXPECT_EQ((*odd)["amountCorvl"], 500000);
  // The book keeps the real invoice, which can still be paid.
  command("invoice paid last");
  command("invoice reply {}");
  std::string plain = raise_invoice();
  // rfind with position 0 can match only at the start, so this is a prefix test: the id is again
  // the relay's own.
  EXPECT_EQ(plain.rfind("inv_", 0), 0u) << plain;
}

TEST_F(Control, MalformedLinesChangeNothing) {
  // Most lines have one thing wrong: an argument missing, left over, out of range or of the wrong
  // kind. The empty line, "launch", "close-links now" and "rotate-keys now" fail with other errors
  // than the malformed one, so the loop checks only that each is refused.
  for (const char* line : {"", "refuse maybe", "relay loud", "delay described", "delay nowhere 5", "delay entry -5",
                           "invoice paid", "invoice settled last", "invoice reply", "invoice reply [1]", "invoice reply {", "entitlement abcd-ef01", "entitlement abcd-ef01 x",
                           "models card", "models card {", "models update {}", "models catalogue",
                           "models catalogue null", "models catalogue [", "upload", "upload no-id",
                           "upload refuse", "upload refuse x", "upload refuse 1 0", "upload withhold 1 2 3",
                           "upload received", "upload reset now", "upload keep", "close-links now", "launch", "redeem drop x",
                           "redeem refuse", "chat charge lots", "chat error", "chat delay -1", "chunks without-data",
                           "rotate-keys now", "version refuse", "version refuse maybe", "version accept on",
                           "directory", "directory gone", "credential drop", "credential drop x", "credential lose 1",
                           "invoice card-domain", "invoice card-domain a/b", "invoice card-domain a b"}) {
    EXPECT_FALSE(apply_control_command(s.sb, line)) << line;
  }
  EXPECT_EQ(apply_control_command(s.sb, "launch rockets").error_text(), "unknown control command: launch rockets");
  EXPECT_EQ(apply_control_command(s.sb, "refuse maybe").error_text(), "malformed control command: refuse maybe");
  // "upload no-id" without its switch was among the refused lines, so an upload that still gets an
  // id shows that it had no effect.
  auto r = send(new_server_request("upload.begin"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->contains("uploadId"));
}

TEST_F(Control, EveryAddressOfTheRelayFallsSilentAndAnswersAgain) {
  command("relay silent");
  // Every address is asked in turn, since the command has to set each relay by its index and not
  // just the first.
  for (std::size_t i = 0; i < s.sb.relay_count(); ++i)
    EXPECT_EQ(s.run(request_boxed(s.transport(), s.relay(i), new_server_request("ping"), 300, 8)).error_text(),
              kNoReplyInTime)
        << i;
  command("relay answer");
  EXPECT_TRUE(send(new_server_request("ping")));
}

TEST_F(Control, EveryAddressOfTheRelayAnswersLate) {
  // 400 ms lies between the two waits used below: with 100 the request gives up, with 5000 the
  // answer arrives. That tells a late relay from a silent one.
  command("relay late 400");
  for (std::size_t i = 0; i < s.sb.relay_count(); ++i)
    EXPECT_EQ(s.run(request_boxed(s.transport(), s.relay(i), new_server_request("ping"), 100, 8)).error_text(),
              kNoReplyInTime)
        << i;
  EXPECT_TRUE(s.run(request_boxed(s.transport(), s.relay(), new_server_request("ping"), 5000, 8)));
  for (const char* bad : {"relay late", "relay late soon", "relay answer now", "relay silent 5"})
    EXPECT_EQ(apply_control_command(s.sb, bad).error_text(), std::string("malformed control command: ") + bad);
  command("relay answer");
  EXPECT_TRUE(send(new_server_request("ping")));
}

TEST_F(Control, TheVersionIsRefusedAndTheDirectoryGoesDownAndBothComeBack) {
  command("version refuse on");
  auto r = send(new_server_request("models"));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["update"], (Json{{"required", true}, {"minApp", "9.0.0"}, {"url", std::string(sandbox::kUpdateUrl)}}));
  // The update member must disappear, as opposed to staying with "required" set to false.
  command("version refuse off");
  r = send(new_server_request("models"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->contains("update"));

  const auto net = network_settings();
  // Each call starts a new fetch, so the same check serves for the directory down and up.
  auto described = [&] { return s.run(https_get(net.directory_api + kDescribedNodesPath, std::chrono::seconds(10), net.ca_file)); };
  command("directory down");
  // The connection is cut, so the fetch itself fails and there is no status to look at.
  EXPECT_FALSE(described());
  command("directory up");
  auto up = described();
  ASSERT_TRUE(up) << up.error_text();
  EXPECT_EQ(up->status, 200L);
}

// A held kind waits unanswered until released; a failing kind gets its error text. Both for a relay
// request kind and for a directory route, and neither touches the other kinds.
TEST_F(Control, HeldRequestsWaitForTheirReleaseAndFailingOnesGetTheirText) {
  command("hold ping");
  // Started in the background so that this thread can send the release. The long wait of 120000
  // keeps the request's own timeout from ending it first.
  auto pending = asio::co_spawn(s.app.rt.executor(),
                                request_boxed(s.transport(), s.relay(), new_server_request("ping"), 120000, 8), asio::use_future);
  // The release must not come before the request has reached the sandbox, so the test waits until
  // one "ping" is counted as held.
  ASSERT_TRUE(s.sb.wait_until([&](const sandbox::Counters&) { return s.sb.held()["ping"] == 1; }, std::chrono::seconds(60)));
  // Nothing arrives within 300 ms, which shows that the request is really waiting and not just
  // being answered slowly.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  command("release ping");
  auto pong = pending.get();
  ASSERT_TRUE(pong) << pong.error_text();
  EXPECT_EQ((*pong)["kind"], "pong");
  // A release also removes the kind from the list, even though nothing is waiting any more.
  EXPECT_TRUE(s.sb.held().empty());

  const auto net = network_settings();
  // Gives a coroutine and not a result, so each use makes a new one, either to run in the
  // background or to wait for.
  auto topology = [&] { return https_get(net.directory_api + "/api/v1/nym-nodes/skimmed", std::chrono::seconds(120), net.ca_file); };
  command("hold topology");
  auto waiting = asio::co_spawn(s.app.rt.executor(), topology(), asio::use_future);
  ASSERT_TRUE(s.sb.wait_until([&](const sandbox::Counters&) { return s.sb.held()["topology"] == 1; }, std::chrono::seconds(60)));
  EXPECT_TRUE(send(new_server_request("ping")));  // other kinds answer meanwhile
  command("fail topology busy");  // the faults as they are at the release
  command("release all");
  auto failed = waiting.get();
  // A failing route still answers over HTTP, so the fetch succeeds and the failure shows in status
  // and body. With "directory down" the fetch itself would fail.
  ASSERT_TRUE(failed) << failed.error_text();
  EXPECT_EQ(failed->status, 500L);
  EXPECT_EQ(failed->body, "busy");
  command("fail topology off");
  EXPECT_EQ(s.run(topology())->status, 200L);

  // The text is the rest of the line, so the space in "no room" belongs to the error.
  command("fail upload.begin no room");
  EXPECT_EQ(send(new_server_request("upload.begin")).error_text(), "no room");
  EXPECT_TRUE(send(new_server_request("ping")));
  command("fail upload.begin off");
  EXPECT_TRUE(send(new_server_request("upload.begin")));
  // "hold all" is refused because "all" has a meaning only for a release, and "hold Ping" because
  // kinds are lowercase.
  for (const char* bad : {"hold", "hold all", "hold ping now", "hold Ping", "release", "fail ping", "fail"})
    EXPECT_EQ(apply_control_command(s.sb, bad).error_text(), std::string("malformed control command: ") + bad);
}

}  // namespace
}  // namespace corvl
