// The Wallet record's JSON form: pretty-printed in field order; read strictly.
#include "common/strict_json.hpp"
#include "wallet/wallet.hpp"

namespace corvl {

namespace {

// No value is written as null, so the key stays in the file.
Json opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// pay_info becomes an array of numbers, so the bytes 0, 7, 255 are written as [0,7,255]. The order
// of the assignments is the order in the file.
Json pending_to_value(const PendingSpend& p) {
  Json o = Json::object();
  o["payment"] = p.payment;
  Json bytes = Json::array();
  for (auto b : p.pay_info) bytes.push_back(b);
  o["pay_info"] = std::move(bytes);
  o["spend_date"] = p.spend_date;
  o["coins"] = p.coins;
  o["kind"] = p.kind;
  o["session_id"] = opt(p.session_id);
  return o;
}

// Stops at the first bad field and returns its error. payment must be present but may be null, and
// session_id may be missing.
Result<PendingSpend> pending_from_value(const Json& v) {
  auto f = JsonFields::of(v, "a pending spend object");
  if (!f) return f.error();
  PendingSpend p;
  auto payment = f->need("payment");
  if (!payment) return payment.error();
  p.payment = payment->get();
  auto info = f->need("pay_info");
  if (!info) return info.error();
  auto bytes = json_bytes(info->get(), "pay_info");
  if (!bytes) return bytes.error();
  p.pay_info = std::move(*bytes);
  auto date = f->u32("spend_date");
  if (!date) return date.error();
  p.spend_date = *date;
  auto coins = f->u64("coins");
  if (!coins) return coins.error();
  p.coins = *coins;
  auto kind = f->text("kind");
  if (!kind) return kind.error();
  p.kind = std::move(*kind);
  auto sid = f->opt_text("session_id");
  if (!sid) return sid.error();
  p.session_id = std::move(*sid);
  return p;
}

// A missing key and a null both give no text; a value of another type, such as 5, is an error.
Result<void> read_opt_text(const JsonFields& f, std::string_view key, std::optional<std::string>& out) {
  auto v = f.opt_text(key);
  if (!v) return v.error();
  out = std::move(*v);
  return ok();
}

// A missing key leaves the list empty, but a null is an error, unlike for the single texts above.
Result<void> read_texts(const JsonFields& f, std::string_view key, std::vector<std::string>& out) {
  const Json* v = f.find(key);
  if (!v) return ok();
  auto list = json_texts(*v, key);
  if (!list) return list.error();
  out = std::move(*list);
  return ok();
}

}  // namespace

// Keys come out in the order they are assigned here. coconut_purse is left out because loading has
// moved it into coconut_purses, and unread because it tells of a load and is not content.
Result<std::string> wallet_to_json(const Wallet& w) {
  Json o = Json::object();
  o["mnemonic"] = opt(w.mnemonic);
  o["server"] = opt(w.server);
  o["entry_gateway"] = opt(w.entry_gateway);
  o["session_index"] = w.session_index;
  o["coconut_purses"] = w.coconut_purses;
  o["pending_spend"] = w.pending_spend ? pending_to_value(*w.pending_spend) : Json(nullptr);
  o["server_alternates"] = w.server_alternates;
  if (w.pending_withdrawal) o["pending_withdrawal"] = *w.pending_withdrawal;
  if (!w.kept_requests.empty()) o["kept_requests"] = w.kept_requests;
  // dump throws on a string that is not valid UTF-8; turned into an error, it makes the save stop
  // before anything is written.
  try {
    return o.dump(2);
  } catch (const Json::exception& e) {
    return err(json_writer_text(e));
  }
}

// Unknown keys are ignored, and so are gone after the next save. Duplicate keys have to be caught
// earlier, by the strict parse.
Result<Wallet> wallet_from_value(const Json& v) {
  auto f = JsonFields::of(v, "a wallet object");
  if (!f) return f.error();
  Wallet w;
  // Each pair holds a pointer into w, so the loop fills the wallet's own fields.
  for (auto [key, slot] : {std::pair{"mnemonic", &w.mnemonic}, std::pair{"server", &w.server},
                           std::pair{"entry_gateway", &w.entry_gateway}, std::pair{"coconut_purse", &w.coconut_purse}}) {
    if (auto r = read_opt_text(*f, key, *slot); !r) return r.error();
  }
  // A missing key leaves 0. Null, -1 and 4294967296, one above the largest 32-bit value, are
  // refused.
  if (const Json* si = f->find("session_index")) {
    auto n = json_u32(*si, "session_index");
    if (!n) return n.error();
    w.session_index = *n;
  }
  if (auto r = read_texts(*f, "coconut_purses", w.coconut_purses); !r) return r.error();
  if (auto r = read_texts(*f, "server_alternates", w.server_alternates); !r) return r.error();
  // The writer puts null when there is no spend, so null must read as none.
  if (const Json* ps = f->find("pending_spend"); ps && !ps->is_null()) {
    auto p = pending_from_value(*ps);
    if (!p) return p.error();
    w.pending_spend = std::move(*p);
  }
  // Read by their owners, which skip what they cannot use; a stray value never makes the wallet unreadable.
  if (const Json* pw = f->find("pending_withdrawal"); pw && pw->is_object()) w.pending_withdrawal = *pw;
  // Of [1,{"a":2}] just {"a":2} is kept, and the next save writes that shorter list.
  if (const Json* kr = f->find("kept_requests"); kr && kr->is_array())
    for (const auto& r : *kr)
      if (r.is_object()) w.kept_requests.push_back(r);
  return w;
}

// For decrypted text; the legacy branch of the load has already parsed its file and calls
// wallet_from_value directly.
Result<Wallet> wallet_from_json(std::string_view text) {
  auto v = parse_json_strict(text);
  if (!v) return v.error();
  return wallet_from_value(*v);
}

}  // namespace corvl
