// The relay server's invoice kinds: invoice.create (account-signed), invoice.status and
// invoice.cancel; the tests' hands for paying or expiring an invoice.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>

#include "account/keys.hpp"
#include "account/random_token.hpp"
#include "common/base64.hpp"
#include "credits/invoice.hpp"
#include "request_members.hpp"
#include "sandbox_impl.hpp"

namespace corvl::sandbox {

namespace {

// Answers the relay's three invoice requests and lets tests settle an invoice by hand. A create
// request passes its checks before anything is stored in the invoice book; status looks the
// invoice up and may expire it, and cancel erases it. settle moves a waiting invoice to paid or
// expired and, when paid, turns its amount into entitlement units of the account. The handlers
// touch the book without locking, so their caller must hold `mu`; the Sandbox methods at the end
// take the lock themselves.
constexpr std::uint64_t kUnitsPerUsd = 100000;
constexpr std::uint64_t kNymPerUsd = 20;
constexpr std::uint64_t kSatsPerUsd = 1000;
constexpr const char* kNymDestination = "n1sandboxrelaypayments0000000000000000000";
constexpr const char* kBtcDestination = "bc1qsandboxrelaypayments000000000000000000";

// Wall-clock time rather than the steady clock, because the expiry goes to the client as a Unix
// timestamp.
std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The raw Ed25519 key of a PEM public key, or nothing.
std::optional<std::array<std::uint8_t, 32>> ed25519_from_pem(const std::string& pem) {
  // The BIO reads straight from the bytes of `pem` without copying them; it can be freed as soon
  // as the key is parsed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return std::nullopt;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return std::nullopt;
  std::array<std::uint8_t, 32> raw{};
  std::size_t len = raw.size();
  // The type is checked first because other key types, such as X25519, also have raw keys of 32
  // bytes. `len` goes in as the room in the buffer and comes back as the bytes written.
  bool ok = EVP_PKEY_id(key) == EVP_PKEY_ED25519 && EVP_PKEY_get_raw_public_key(key, raw.data(), &len) == 1 &&
            len == raw.size();
  EVP_PKEY_free(key);
  if (!ok) return std::nullopt;
  return raw;
}

bool signature_holds(const std::string& pem, const std::string& message, const std::string& sig) {
  auto key = ed25519_from_pem(pem);
  auto bytes = base64_decode(sig);
  // An Ed25519 signature is 64 bytes long, so other lengths are refused before verifying. A bad
  // key, bad base64 and a wrong signature all give the same false.
  if (!key || !bytes || bytes->size() != 64) return false;
  return Ed25519Key::verify(*key, {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()}, *bytes);
}

// Works in whole satoshis so that no rounding creeps in, then splits them at 100,000,000 to the
// coin. For 5 USD: 5,000 sats, 0 whole coins and a remainder padded to eight digits, "0.00005000".
// Without the padding it would read "0.5000".
std::string btc_amount(std::uint64_t usd) {
  std::uint64_t sats = usd * kSatsPerUsd;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%llu.%08llu", static_cast<unsigned long long>(sats / 100000000),
                static_cast<unsigned long long>(sats % 100000000));
  return buf;
}

// The payment options and instruction of a new invoice, by method.
std::pair<Json, std::string> payment_options(const SandboxInvoice& inv, const InvoiceFaults& faults) {
  Json options = Json::array();
  if (inv.method == "nyx") {
    const std::string amount = std::to_string(inv.usd * kNymPerUsd);
    // The id begins with "inv_", so at most eight characters of its random part reach the memo.
    const std::string memo = "corvl-" + inv.id.substr(0, 12);
    options.push_back({{"method", "NYM"},
                       {"uri", std::string("nym:") + kNymDestination + "?amount=" + amount + "&memo=" + memo},
                       {"destination", kNymDestination},
                       {"memo", memo},
                       {"amount", amount},
                       {"currency", "NYM"}});
    return {options, "Send " + amount + " NYM to " + kNymDestination + " with the memo " + memo + "."};
  }
  if (inv.method == "card") {
    // The domain is read when the invoice is created; a later change of the fault leaves checkout
    // links already sent as they were.
    const std::string domain = faults.card_domain.empty() ? std::string(card_checkout_domain()) : faults.card_domain;
    options.push_back({{"method", "card"},
                       {"checkout", "https://pay." + domain + "/checkout/" + inv.id},
                       {"amount", std::to_string(inv.usd) + ".00"},
                       {"currency", "USD"}});
    return {options, "Finish the checkout in your browser."};
  }
  // Whatever is neither "nyx" nor "card" ends up here; create_invoice lets only "btc" through
  // besides those two.
  const std::string amount = btc_amount(inv.usd);
  // The figure after "lnbc" is in nano-bitcoin, ten to a satoshi: 5 USD is 5,000 sats and gives
  // "lnbc50000n", the same sum as the on-chain amount.
  const std::string bolt11 = "lnbc" + std::to_string(inv.usd * kSatsPerUsd * 10) + "n1sandbox" + inv.id;
  options.push_back({{"method", "BTC"},
                     {"uri", std::string("bitcoin:") + kBtcDestination + "?amount=" + amount},
                     {"destination", kBtcDestination},
                     {"amount", amount},
                     {"currency", "BTC"}});
  options.push_back({{"method", "BTC-LN"},
                     {"uri", "lightning:" + bolt11},
                     {"destination", bolt11},
                     {"amount", amount},
                     {"currency", "BTC"}});
  return {options, "Pay " + amount + " BTC on-chain or over Lightning."};
}

// The chain watch the relay reports for NYM invoices: a block every six seconds.
Json chain_watch(const InvoiceBook& book) {
  // Height and block age come from one reading of the clock, so they agree: 15,000 ms after
  // chain_start the height is 5,000,002 and the last block 3,000 ms old. The offline fault changes
  // only "connected"; the height keeps growing.
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - book.chain_start).count();
  Json w = Json::object();
  w["connected"] = !book.faults.chain_watch_offline;
  w["mode"] = "polling";
  w["height"] = 5000000 + elapsed / 6000;
  w["lastBlockAgoMs"] = elapsed % 6000;
  return w;
}

const char* state_text(InvoiceState s) {
  switch (s) {
    case InvoiceState::Paid: return "paid";
    case InvoiceState::Expired: return "expired";
    case InvoiceState::Waiting: break;
  }
  return "pending";
}

// Called once, with `mu` held, when an invoice becomes paid: its amount becomes the account's
// entitlement, to be collected as credential books.
void credit_paid_invoice(Impl& impl, const SandboxInvoice& invoice) {
  // Adds to what is there, so several paid invoices of one account sum up. 5 USD brings 500,000
  // units.
  impl.credentials.entitlements[invoice.account] += invoice.usd * kUnitsPerUsd;
}

Json create_invoice(Impl& impl, const Json& req) {
  const std::string* pem = text_member(req, "publicKey");
  const std::string* method = text_member(req, "method");
  const std::string* nonce = text_member(req, "nonce");
  const std::string* sig = text_member(req, "sig");
  auto usd = req.find("usd");
  if (!pem || !ed25519_from_pem(*pem)) return error_reply(req, "invalid public key");
  // Only a non-negative JSON integer passes, so negative numbers, fractions and strings are
  // refused and the reads as uint64 here and below are exact.
  if (usd == req.end() || !usd->is_number_unsigned() || usd->get<std::uint64_t>() == 0)
    return error_reply(req, "invalid amount");
  if (!method || (*method != "nyx" && *method != "card" && *method != "btc"))
    return error_reply(req, "unknown payment method");
  if (!nonce || nonce->empty() || !sig) return error_reply(req, "invalid signature");
  const std::string account = pem_fingerprint(*pem);
  const std::uint64_t amount = usd->get<std::uint64_t>();
  // The signed text is "<fingerprint>:invoice:<usd>:<nonce>", with the amount in plain decimal.
  // Changing the amount or the nonce after signing therefore breaks the signature.
  if (!signature_holds(*pem, account + ":invoice:" + std::to_string(amount) + ":" + *nonce, *sig))
    return error_reply(req, "invalid signature");
  // insert tests and records the nonce in one step. It comes after every other check, so a refused
  // request does not use up its nonce and the client can send a corrected one with it.
  if (!impl.invoice_book.nonces.insert(*nonce).second) return error_reply(req, "nonce already used");

  SandboxInvoice inv;
  inv.id = "inv_" + random_token(12);
  inv.account = account;
  inv.usd = amount;
  inv.method = *method;
  // Only a literal true counts; a missing member or a value of another type reads as false.
  inv.testnet = req.value("testnet", Json()) == Json(true);
  inv.expires_at_ms = unix_ms() + std::chrono::milliseconds(kInvoiceLifetime).count();
  // The book gets a copy; the reply below is built from the local one, which holds the same
  // values.
  impl.invoice_book.invoices.push_back(inv);

  auto [options, instruction] = payment_options(inv, impl.invoice_book.faults);
  Json r = reply_to(req, "invoice");
  r["invoiceId"] = inv.id;
  r["amountUsd"] = inv.usd;
  r["amountCorvl"] = inv.usd * kUnitsPerUsd;
  r["expiresAt"] = inv.expires_at_ms;
  r["instruction"] = instruction;
  r["options"] = std::move(options);
  r["testnet"] = inv.testnet;
  // Merged last, so an extra can replace any member, even "id" or "kind".
  merge_extras(r, impl.invoice_book.reply_extras);
  return r;
}

Json invoice_status(Impl& impl, const Json& req) {
  const std::string* id = text_member(req, "invoiceId");
  SandboxInvoice* inv = id ? impl.invoice_book.find(*id) : nullptr;
  if (!inv) return error_reply(req, "unknown invoice");
  // No timer expires invoices: the state changes here, when someone asks. Until then an overdue
  // invoice still counts as waiting and can still be marked paid. A paid one never expires.
  if (inv->state == InvoiceState::Waiting && unix_ms() >= inv->expires_at_ms) inv->state = InvoiceState::Expired;
  Json r = reply_to(req, "invoice.status");
  r["status"] = state_text(inv->state);
  // What this one invoice is worth, not the account's total.
  r["entitlement"] = inv->state == InvoiceState::Paid ? inv->usd * kUnitsPerUsd : 0;
  r["watch"] = inv->method == "nyx" ? chain_watch(impl.invoice_book) : Json(nullptr);
  return r;
}

Json cancel_invoice(Impl& impl, const Json& req) {
  const std::string* id = text_member(req, "invoiceId");
  auto& all = impl.invoice_book.invoices;
  // A missing id matches nothing, so it gets the same "unknown invoice" reply as a wrong one.
  auto it = std::find_if(all.begin(), all.end(), [&](const SandboxInvoice& i) { return id && i.id == *id; });
  if (it == all.end()) return error_reply(req, "unknown invoice");
  // The invoice goes whatever its state; entitlement already credited for it stays with the
  // account.
  all.erase(it);
  Json r = reply_to(req, "invoice.cancel");
  r["ok"] = true;
  return r;
}

// A waiting invoice moves to `to`; anything else stays as it is.
bool settle(Impl& impl, const std::string& id, InvoiceState to) {
  std::lock_guard l(impl.mu);
  SandboxInvoice* inv = impl.invoice_book.find(id);
  // This test is what makes the credit happen once: a second mark_invoice_paid finds the state no
  // longer waiting, returns false and adds nothing.
  if (!inv || inv->state != InvoiceState::Waiting) return false;
  inv->state = to;
  if (to == InvoiceState::Paid) credit_paid_invoice(impl, *inv);
  return true;
}

}  // namespace

// The pointer leads into the vector, so adding or erasing an invoice can invalidate it. Use it
// under `mu` and do not keep it.
SandboxInvoice* InvoiceBook::find(const std::string& id) {
  for (auto& i : invoices)
    if (i.id == id) return &i;
  return nullptr;
}

void add_invoice_handlers(std::map<std::string, RelayHandler>& table) {
  table["invoice.create"] = [](Impl& impl, const Json& req) -> std::optional<Json> { return create_invoice(impl, req); };
  table["invoice.status"] = [](Impl& impl, const Json& req) -> std::optional<Json> { return invoice_status(impl, req); };
  table["invoice.cancel"] = [](Impl& impl, const Json& req) -> std::optional<Json> { return cancel_invoice(impl, req); };
}

// Returns a copy made under the lock; later changes to the book do not show in it.
std::vector<SandboxInvoice> Sandbox::invoices() const {
  std::lock_guard l(impl_->mu);
  return impl_->invoice_book.invoices;
}

bool Sandbox::mark_invoice_paid(const std::string& id) { return settle(*impl_, id, InvoiceState::Paid); }
bool Sandbox::mark_invoice_expired(const std::string& id) { return settle(*impl_, id, InvoiceState::Expired); }

// Replaces both switches at once, so a field left at its default in `f` turns that fault off.
void Sandbox::set_invoice_faults(InvoiceFaults f) {
  std::lock_guard l(impl_->mu);
  impl_->invoice_book.faults = f;
}

void Sandbox::set_invoice_reply_extras(Json extras) {
  std::lock_guard l(impl_->mu);
  impl_->invoice_book.reply_extras = std::move(extras);
}

}  // namespace corvl::sandbox
