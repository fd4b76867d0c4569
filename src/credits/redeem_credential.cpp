#include "credits/redeem_credential.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

#include "account/data_dir.hpp"
#include "account/keys.hpp"
#include "credits/kept_books.hpp"
#include "credits/session_status.hpp"
#include "credits/trust_flags.hpp"
#include "credit_types/ecash.hpp"
#include "nym/server_request.hpp"
#include "nym/standin/recipient.hpp"
#include "runtime/log.hpp"
#include "wallet/wallet.hpp"

namespace corvl {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRedeemReplyBlocks = 8;
constexpr std::uint32_t kSpendDateMargin = 86400;

constexpr std::string_view kSpendStillPending = "a spend is still pending — retry to complete it first";
constexpr std::string_view kNoCredential = "no coconut credential — buy credit first";
constexpr std::string_view kCouldNotConfirm = " — could not confirm the credential against the server key; kept it";
constexpr std::string_view kDiscardedStale =
    " — discarded a stale credential (minted by an earlier server instance); redeem again for the rest";
constexpr std::string_view kFlaggedValid =
    " — the server rejected a VALID credential and was flagged as dishonest; your credit is intact, switch servers";

// What one call sends, and what it must know to settle it afterwards.
struct Outgoing {
  PendingSpend pending;    // exactly as written to the wallet (or found there)
  std::string session_id;  // the session the payment is for
  bool resent = false;
  std::optional<VerificationKey> paid_vk;      // the purse that paid, for a new spend
  std::optional<std::string> paid_purse_text;  // its entry as written ahead; none once emptied
};

std::uint32_t spend_date_for(std::uint32_t expiration_date) {
  return expiration_date < kSpendDateMargin ? 0 : expiration_date - kSpendDateMargin;
}

std::vector<std::uint8_t> fresh_pay_info() {
  std::vector<std::uint8_t> b(kPayInfoBytes);
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) std::abort();  // never weak randomness
  return b;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The payment may or may not have reached the server: it stays pending, to be resent.
bool transport_failure(std::string_view e) {
  return contains(e, "mixnet") || contains(e, "no reply") || contains(e, "reconnect");
}

bool proof_refusal(std::string_view e) {
  return contains(e, "invalid payment") || contains(e, "ZK proof") || contains(e, "proof failed");
}

// Loads the wallet under the wallet lock and either picks up the pending spend or spends from
// the first purse that has coins, storing the spent purse and the pending spend in one write.
Result<Outgoing> write_ahead(const fs::path& dir, std::uint64_t coins) {
  std::lock_guard lock(wallet_lock());
  Wallet w = load_wallet(dir);
  if (w.unread) return err(*w.unread);
  if (!w.mnemonic) return err("no account");
  auto session = derive_session_key(*w.mnemonic, w.session_index);
  if (!session) return session.error();

  if (w.pending_spend) {
    if (w.pending_spend->kind != "redeem") return err(std::string(kSpendStillPending));
    Outgoing out{*w.pending_spend, w.pending_spend->session_id.value_or(session->fingerprint), true, {}, {}};
    return out;
  }

  auto chosen = first_spendable_purse(w.coconut_purses);
  if (!chosen) return err(std::string(kNoCredential));
  auto& [at, purse] = *chosen;
  const std::uint64_t n = std::min(purse_remaining(purse), coins);
  std::vector<std::uint8_t> pay_info = fresh_pay_info();
  const std::uint32_t spend_date = spend_date_for(purse.expiration_date);
  auto payment = purse_spend(purse, n, pay_info, spend_date);
  if (!payment) return payment.error();
  auto text = purse_to_json(purse);
  if (!text) return text.error();

  Outgoing out;
  out.paid_vk = purse.vk;
  if (purse_remaining(purse) > 0) {
    w.coconut_purses[at] = *text;
    out.paid_purse_text = *text;
  } else {
    w.coconut_purses.erase(w.coconut_purses.begin() + static_cast<std::ptrdiff_t>(at));
  }
  out.pending = PendingSpend{std::move(*payment), std::move(pay_info), spend_date, n, "redeem", session->fingerprint};
  out.session_id = session->fingerprint;
  w.pending_spend = out.pending;
  if (auto stored = store_wallet(dir, w); !stored) return stored.error();
  return out;
}

// Applies this call's own outcome to a freshly loaded wallet: the pending spend is cleared only
// while it is still the one sent, and a stale purse goes by its exact text.
Result<void> settle(const fs::path& dir, const PendingSpend& sent, const std::optional<std::string>& stale_purse) {
  return update_wallet(dir, [&](Wallet& w) -> Result<void> {
    if (w.pending_spend && *w.pending_spend == sent) w.pending_spend.reset();
    if (stale_purse) {
      auto it = std::find(w.coconut_purses.begin(), w.coconut_purses.end(), *stale_purse);
      if (it != w.coconut_purses.end()) w.coconut_purses.erase(it);
    }
    return ok();
  });
}

Json redeem_request(const Outgoing& out) {
  Json r = new_server_request("redeem");
  r["sessionId"] = out.session_id;
  r["payment"] = out.pending.payment;
  Json pay_info = Json::array();
  for (std::uint8_t b : out.pending.pay_info) pay_info.push_back(b);
  r["pay_info"] = std::move(pay_info);
  r["spend_date"] = out.pending.spend_date;
  return r;
}

std::optional<std::string> compact_text(const Json& v) {
  try {
    return v.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The suffix of a refusal as an invalid proof, and the purse to drop when it was stale.
struct ProofVerdict {
  std::string_view suffix;
  bool stale = false;
};

Task<ProofVerdict> check_refused_credential(Transport& t, const std::string& server, const Outgoing& out,
                                            const std::string& error) {
  if (!out.paid_vk) co_return ProofVerdict{kCouldNotConfirm};  // a resent payment: no purse to compare
  auto keys = co_await fetch_credential_keys(t, server, FedKeysRequest{});
  const FedKeys* current = keys ? std::get_if<FedKeys>(&*keys) : nullptr;
  std::optional<std::string> server_key = current ? compact_text(verification_key_to_json(current->vk)) : std::nullopt;
  if (!server_key) co_return ProofVerdict{kCouldNotConfirm};
  std::optional<std::string> purse_key = compact_text(verification_key_to_json(*out.paid_vk));
  if (!purse_key || *purse_key != *server_key) {
    log_error(kLogApp, "[coconut] credential was minted under a DIFFERENT authority key (stale) — discarded: " + error);
    co_return ProofVerdict{kDiscardedStale, true};
  }
  flag_dishonest(server, "rejected a VALID credential as invalid: " + error);
  co_return ProofVerdict{kFlaggedValid};
}

}  // namespace

Task<Result<std::uint64_t>> redeem_credential(Transport& t, std::string server, std::uint64_t coins, WallClock) {
  auto dir = app_data_dir();
  if (!dir) co_return dir.error();
  // A book whose save failed earlier is stored before anything is spent.
  if (auto kept = store_kept_books(*dir); !kept) co_return kept.error();
  auto out = write_ahead(*dir, coins);
  if (!out) co_return out.error();

  if (auto r = parse_recipient(server); !r) co_return err("bad server address: " + r.error_text());
  auto reply = co_await request_boxed(t, server, redeem_request(*out),
                                      static_cast<std::uint64_t>(t.timing.redeem_timeout.count()), kRedeemReplyBlocks);
  if (reply) {
    if (auto settled = settle(*dir, out->pending, std::nullopt); !settled) co_return settled.error();
    const std::uint64_t balance = read_session_status(*reply).balance;  // the same reading of "balance"
    log_info(kLogApp, "[coconut] redeemed " + std::to_string(out->pending.coins) + " coin(s) → session balance " +
                          std::to_string(balance));
    co_return balance;
  }
  const std::string error = reply.error_text();
  if (transport_failure(error)) co_return reply.error();

  // The server refused: the coins stay spent, the pending spend is settled.
  std::string_view suffix;
  std::optional<std::string> stale_purse;
  if (proof_refusal(error)) {
    auto verdict = co_await check_refused_credential(t, server, *out, error);
    suffix = verdict.suffix;
    if (verdict.stale) stale_purse = out->paid_purse_text;
  }
  (void)settle(*dir, out->pending, stale_purse);
  co_return err(error + std::string(suffix));
}

}  // namespace corvl
