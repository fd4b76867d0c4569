/*
 * Builds the reply to the state command from the wallet on disk, the server's catalogue and
 * announcements, and the credit. The wallet is read once, and its phrase gives the account and the
 * session whose balance is asked for. The catalogue comes from the Transport's cache or from one
 * models request, whose reply also refreshes the process-wide announcement caches and the stored
 * server addresses. An unreachable server does not fail the command: the catalogue stays empty and
 * the balance falls back to the held credit. A missing data folder or a phrase that yields no keys
 * does fail it.
 */
#include "chat/state_command.hpp"

#include <algorithm>

#include "account/account.hpp"
#include "account/data_dir.hpp"
#include "account/keys.hpp"
#include "account/random_token.hpp"
#include "nym/server_info.hpp"
#include "credits/session_status.hpp"
#include "runtime/commands.hpp"
#include "runtime/version_cell.hpp"
#include "nym/server_address.hpp"
#include "nym/server_request.hpp"
#include "wallet/keychain_state.hpp"
#include "wallet/wallet.hpp"

namespace corvl {

namespace {

// Gives null both for a missing member and for a value that is not an object, so lookups in a
// reply of unknown shape need no check first. A member that holds JSON null is still found. The
// pointer refers into obj and must not outlive it.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Tests before adding, because the sum itself would wrap: with a = UINT64_MAX - 1 and b = 5, a
// exceeds UINT64_MAX - 5 and the result is UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Stores the server's own address list when it names the server in use and differs from the wallet's.
Result<void> keep_alternates(const Json& models_reply, const std::string& server) {
  // A reply without a usable list is no error; the addresses already stored stay.
  const Json* ids = member(models_reply, "identities");
  if (!ids || !ids->is_array()) return ok();
  auto list = parse_server_identities(*ids);
  // A list that leaves out the server in use is ignored, so it cannot replace the stored
  // alternates with unrelated addresses.
  if (list.empty() || std::find(list.begin(), list.end(), server) == list.end()) return ok();
  auto dir = app_data_dir();
  if (!dir) return dir.error();
  // Unchanged lists and failed writes alike leave the file alone.
  (void)update_wallet(*dir, [&](Wallet& w) -> Result<void> {
    // Returning an error is how the callback tells update_wallet not to write, so an unchanged
    // list costs no rewrite of the wallet.
    if (w.server_alternates == list) return err("unchanged");
    w.server_alternates = list;
    return ok();
  });
  return ok();
}

Json account_info(const AccountKeys& keys, std::uint32_t session_index) {
  Json a = Json::object();
  a["fingerprint"] = format_short_code(keys.fingerprint);
  a["sessionIndex"] = session_index;
  return a;
}

Json state_reply(Json account, std::uint64_t balance, std::uint64_t held, Json models, const std::string& server,
                 const std::vector<std::string>& alternates) {
  // The announcements come from the caches and not from a reply, so they are also present when the
  // catalogue was cached and no request was made.
  auto& info = server_info();
  auto testnet = info.testnet.get();
  auto version = info.server_version.get();
  auto update = info.update.get();
  auto card = info.card.get();
  // Values that are not known become JSON null instead of being left out, so these keys are there
  // in every reply. The tests compare the dumped text, so their order counts too.
  Json r = Json::object();
  r["devBuild"] = false;
  r["appVersion"] = app_version();
  r["serverVersion"] = version ? Json(*version) : Json(nullptr);
  r["storefront"] = nullptr;
  r["update"] = update ? *update : Json(nullptr);
  r["account"] = std::move(account);
  r["balance"] = balance;
  r["held"] = held;
  r["tiers"] = Json::array({5, 10, 20, 50});
  r["fakePayments"] = false;
  r["gateway"] = "btcpay";
  r["testnet"] = testnet.testnet;
  r["faucetUrl"] = testnet.faucet_url ? Json(*testnet.faucet_url) : Json(nullptr);
  r["card"] = card ? *card : Json(nullptr);
  r["models"] = std::move(models);
  r["server"] = server;
  r["serverAlternates"] = alternates;
  return r;
}

}  // namespace

Json models_request() {
  Json r = new_server_request("models");
  return r;
}

// Counts code points but cuts at a byte position. For "a😀b" and n = 2, the a and the first byte of
// the emoji are counted, its three continuation bytes pass uncounted, and the b stops the loop at
// byte 5, so no character is split.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size()) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {  // a lead byte starts a character
      if (count == n) break;
      ++count;
    }
    ++i;
  }
  return std::string(text.substr(0, i));
}

void store_server_info(const Json& reply) {
  // Each of the four values is set on every call. One that is absent or of the wrong type clears
  // what an earlier reply left.
  auto& info = server_info();
  const Json* update = member(reply, "update");
  const Json* required = update ? member(*update, "required") : nullptr;
  // Kept only when "required" is the boolean true; an optional update is treated like none. The
  // type is tested first because get<bool>() throws on other types.
  info.update.set(required && required->is_boolean() && required->get<bool>() ? std::optional<Json>(*update)
                                                                               : std::nullopt);
  // Flag and faucet address are stored as one value, so a reader never sees them from two
  // different replies.
  TestnetInfo testnet;
  if (const Json* flag = member(reply, "testnet"); flag && flag->is_boolean()) testnet.testnet = flag->get<bool>();
  if (const Json* faucet = member(reply, "faucetUrl"); faucet && faucet->is_string())
    testnet.faucet_url = faucet->get<std::string>();
  info.testnet.set(std::move(testnet));
  const Json* card = member(reply, "card");
  info.card.set(card && card->is_object() ? std::optional<Json>(*card) : std::nullopt);
  const Json* version = member(reply, "serverVersion");
  info.server_version.set(version && version->is_string()
                              ? std::optional<std::string>(first_chars(version->get_ref<const std::string&>(),
                                                                       kServerVersionChars))
                              : std::nullopt);
}

Task<Result<Json>> cmd_state(CommandContext ctx, Args) {
  Transport& t = *ctx.transport;
  auto dir = app_data_dir();
  if (!dir) co_return dir.error();
  const Wallet wallet = load_wallet(*dir);

  Json account = nullptr;
  if (wallet.mnemonic) {
    // Derived before any request, so a bad phrase ends the command without network traffic.
    auto keys = derive_account_key(*wallet.mnemonic);
    if (!keys) co_return keys.error();
    account = account_info(*keys, wallet.session_index);
  }
  const std::string server = resolve_server_address(wallet);

  Json models = Json::array();
  std::uint64_t session_balance = 0;
  // Turns false only when the models request fails. A server that just failed to answer is then
  // not asked for the session status, which would mean a second wait.
  bool catalogue_available = true;
  std::optional<Json> cached;
  {
    // The catalogue is copied out and the lock released at the end of this block, so it is not
    // held while the request below is under way.
    auto cache = co_await t.models_cache.lock();
    cached = *cache;
  }
  if (cached) {
    models = std::move(*cached);
  } else {
    auto reply = co_await request_boxed(t, server, models_request(),
                                        static_cast<std::uint64_t>(t.timing.models_timeout.count()),
                                        kModelsReplyBlocks);
    if (!reply) {
      catalogue_available = false;
    } else {
      // A reply without "models" is not cached, so the next call asks again, but its addresses and
      // announcements are still taken over below.
      if (const Json* m = member(*reply, "models")) {
        models = *m;
        auto cache = co_await t.models_cache.lock();
        *cache = *m;
      }
      if (auto kept = keep_alternates(*reply, server); !kept) co_return kept.error();
      store_server_info(*reply);
    }
  }

  if (catalogue_available && wallet.mnemonic) {
    if (auto session = derive_session_key(*wallet.mnemonic, wallet.session_index)) {
      auto status = co_await fetch_session_status(t, server, *session);
      // A failed status query is dropped on purpose: the session part counts as 0 and the rest of
      // the reply stands.
      if (status) session_balance = status->balance;
    }
  }

  // One reading of the held coins for both figures: the session part is balance − held.
  const std::uint64_t held = held_credit_total();
  const std::uint64_t balance = saturating_add(session_balance, held);
  // The alternates come from the wallet as read at the start, so a list stored during this call
  // shows up in the next one.
  Json reply = state_reply(std::move(account), balance, held, std::move(models), server, wallet.server_alternates);
  // The wallet is on disk but its key store is locked: the account is there, not gone.
  if (wallet.unread && keychain_locked_out()) reply["locked"] = true;
  note_unreadable_wallet(reply, *dir, wallet);
  co_return reply;
}

}  // namespace corvl
