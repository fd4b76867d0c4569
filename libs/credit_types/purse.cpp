/*
 * Turns a purse into JSON text and back, counts its remaining coins and spends from it. Reading
 * goes in two passes: small readers that share the shape `read(value, name)` first check types and
 * hex shape field by field, then values_decode checks that the scheme values really decode. The
 * first error ends the read and is handed up unchanged through CORVL_TRY. Spending leaves the
 * cryptography to build_payment and only decides when the purse takes over the new wallet. Nothing
 * is stored here, so a caller that wants to keep a changed purse has to write it out itself.
 */
#include "credit_types/purse.hpp"

#include "common/json.hpp"
#include "common/strict_json.hpp"
#include "credit_types/ecash.hpp"

namespace corvl {

namespace {

// Uppercase digits are refused. The elements keep their text as it was read, so one accepted
// spelling lets equal values compare equal as strings.
bool lower_hex(std::string_view s, std::size_t digits) {
  if (s.size() != digits) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A scheme value of `digits` lowercase hex digits.
template <class T>
Result<T> hex_element(const Json& v, std::string_view what, std::size_t digits, const char* failure) {
  auto t = json_text(v, what);
  if (!t) return t.error();
  // A string of the wrong length or with a wrong digit gets the same message as a well-shaped
  // value that fails to decode later, so callers see one text for both.
  if (!lower_hex(*t, digits)) return err(failure);
  return T{std::move(*t)};
}

// Two hex digits stand for one byte: 96 digits are 48 bytes, the 192 of a G2 element are 96, and
// the 64 of a scalar are 32.
Result<G1Element> g1(const Json& v, std::string_view what) {
  return hex_element<G1Element>(v, what, 96, "Could not decode compressed group element");
}
Result<G2Element> g2(const Json& v, std::string_view what) {
  return hex_element<G2Element>(v, what, 192, "Could not decode compressed group element");
}
Result<Scalar> scalar(const Json& v, std::string_view what) {
  return hex_element<Scalar>(v, what, 64, "Could not decode scalar");
}

template <class T, class F>
Result<std::vector<T>> list_of(const Json& v, std::string_view what, F read) {
  // An empty array is accepted and gives an empty list; only a value of another kind is refused
  // here.
  if (!v.is_array()) return err("invalid type for `" + std::string(what) + "`: " + json_kind(v) + ", expected an array");
  std::vector<T> out;
  for (const auto& e : v) {
    // Each element is read under the list's own name, and the first bad one discards the whole
    // list.
    auto x = read(e, what);
    if (!x) return x.error();
    out.push_back(std::move(*x));
  }
  return out;
}

// Reads the value `v` named `key` (nullptr: missing) with `read`, into `out`.
template <class T, class F>
Result<void> read_into(const Json* v, std::string_view key, F read, T& out) {
  // A null pointer is how both the object and the array form report an absent value. `out` is
  // assigned only after a successful read.
  if (!v) return err("missing field `" + std::string(key) + "`");
  auto x = read(*v, key);
  if (!x) return x.error();
  out = std::move(*x);
  return ok();
}

template <class T, class F>
Result<void> field(const JsonFields& f, std::string_view key, F read, T& out) {
  return read_into(f.find(key), key, read, out);
}

// The members of object field `key`.
Result<JsonFields> object_field(const JsonFields& f, std::string_view key, std::string_view what) {
  auto v = f.need(key);
  if (!v) return v.error();
  return JsonFields::of(v->get(), what);
}

// Returns the error from the enclosing function or lambda, whose return type must accept one. It
// expands to a bare `if`, so an `else` written after it would attach to that `if`.
#define CORVL_TRY(expr) \
  if (auto r_ = (expr); !r_) return r_.error()

Result<SchemeSignature> signature(const Json& v, std::string_view what) {
  auto f = JsonFields::of(v, "a signature object");
  if (!f) return f.error();
  SchemeSignature s;
  CORVL_TRY(field(*f, "h", g1, s.h));
  CORVL_TRY(field(*f, "s", g1, s.s));
  return s;
}

// The unnamed second parameter is unused but gives this reader the `read(value, name)` shape that
// read_into calls.
Result<SchemeWallet> scheme_wallet(const Json& v, std::string_view) {
  auto f = JsonFields::of(v, "a wallet object");
  if (!f) return f.error();
  SchemeWallet w;
  auto sf = object_field(*f, "signatures", "a signatures object");
  if (!sf) return sf.error();
  CORVL_TRY(field(*sf, "sig", signature, w.sig));
  CORVL_TRY(field(*sf, "v", scalar, w.v));
  CORVL_TRY(field(*sf, "expiration_date_timestamp", json_u32, w.expiration_date_timestamp));
  CORVL_TRY(field(*sf, "t_type", json_u8, w.t_type));
  // The spent count sits beside "signatures", not inside it, hence the read from the outer object.
  CORVL_TRY(field(*f, "tickets_spent", json_u64, w.tickets_spent));
  return w;
}

Result<UserKeyPair> user_keys(const Json& v, std::string_view) {
  auto f = JsonFields::of(v, "a key pair object");
  if (!f) return f.error();
  UserKeyPair u;
  auto skf = object_field(*f, "secret_key", "a secret key object");
  if (!skf) return skf.error();
  CORVL_TRY(field(*skf, "sk", scalar, u.secret_key));
  auto pkf = object_field(*f, "public_key", "a public key object");
  if (!pkf) return pkf.error();
  CORVL_TRY(field(*pkf, "pk", g1, u.public_key));
  return u;
}

Result<VerificationKey> verification_key(const Json& v, std::string_view) {
  auto f = JsonFields::of(v, "a verification key object");
  if (!f) return f.error();
  VerificationKey k;
  CORVL_TRY(field(*f, "alpha", g2, k.alpha));
  // The lambda fixes the element type and reader, because list_of takes three arguments and
  // read_into passes only two.
  CORVL_TRY(field(*f, "beta_g1", [](const Json& x, std::string_view w) { return list_of<G1Element>(x, w, g1); }, k.beta_g1));
  CORVL_TRY(field(*f, "beta_g2", [](const Json& x, std::string_view w) { return list_of<G2Element>(x, w, g2); }, k.beta_g2));
  return k;
}

auto signatures = [](const Json& x, std::string_view w) { return list_of<SchemeSignature>(x, w, signature); };

// The order is part of the format: read_purse asks for values by position, and the array form
// holds them in this sequence. Moving a name here means moving its read there too.
constexpr const char* kKeys[7] = {"wallet", "user", "vk", "coin_sigs", "date_sigs", "total_coins", "expiration_date"};

// Every scheme value of the purse decodes, not only has the right shape.
Result<void> values_decode(const Purse& p) {
  // A CORVL_TRY in this lambda returns only from the lambda, so each call to it is wrapped in
  // another one to leave values_decode.
  auto sig = [](const SchemeSignature& s) -> Result<void> {
    CORVL_TRY(check_decodes(s.h));
    return check_decodes(s.s);
  };
  CORVL_TRY(sig(p.wallet.sig));
  CORVL_TRY(check_decodes(p.wallet.v));
  CORVL_TRY(check_decodes(p.user.secret_key));
  CORVL_TRY(check_decodes(p.user.public_key));
  CORVL_TRY(check_decodes(p.vk.alpha));
  for (const auto& e : p.vk.beta_g1) CORVL_TRY(check_decodes(e));
  for (const auto& e : p.vk.beta_g2) CORVL_TRY(check_decodes(e));
  // Goes through pointers so that neither list is copied.
  for (const auto* list : {&p.coin_sigs, &p.date_sigs})
    for (const auto& s : *list) CORVL_TRY(sig(s));
  return ok();
}

// Reads the seven values, each found by `get`.
template <class Get>
Result<Purse> read_purse(Get get) {
  Purse p;
  // Ties slot `i` to its name, so an error names the key even when the purse came as an array
  // without names.
  auto one = [&](int i, auto read, auto& out) { return read_into(get(i), kKeys[i], read, out); };
  CORVL_TRY(one(0, scheme_wallet, p.wallet));
  CORVL_TRY(one(1, user_keys, p.user));
  CORVL_TRY(one(2, verification_key, p.vk));
  CORVL_TRY(one(3, signatures, p.coin_sigs));
  CORVL_TRY(one(4, signatures, p.date_sigs));
  CORVL_TRY(one(5, json_u64, p.total_coins));
  CORVL_TRY(one(6, json_u32, p.expiration_date));
  // Runs last, when all seven values have the right shape, so a missing or misshapen field is
  // reported before a value that does not decode.
  CORVL_TRY(values_decode(p));
  return p;
}

Json sig_value(const SchemeSignature& s) {
  Json o = Json::object();
  o["h"] = s.h.hex;
  o["s"] = s.s.hex;
  return o;
}

Json vk_value(const VerificationKey& k) {
  Json vk = Json::object();
  vk["alpha"] = k.alpha.hex;
  // Created before the loop so that an empty list is still written as []; otherwise the key would
  // be absent and reading it back would fail as a missing field.
  vk["beta_g1"] = Json::array();
  for (const auto& b : k.beta_g1) vk["beta_g1"].push_back(b.hex);
  vk["beta_g2"] = Json::array();
  for (const auto& b : k.beta_g2) vk["beta_g2"].push_back(b.hex);
  return vk;
}

}  // namespace

// This and the readers below check type and hex shape only. Whether a value decodes is a separate
// question, answered by check_decodes.
Result<G1Element> g1_from_json(const Json& v, std::string_view what) { return g1(v, what); }
Result<G2Element> g2_from_json(const Json& v, std::string_view what) { return g2(v, what); }
Result<Scalar> scalar_from_json(const Json& v, std::string_view what) { return scalar(v, what); }
Result<SchemeSignature> signature_from_json(const Json& v) { return signature(v, "signature"); }
Json signature_to_json(const SchemeSignature& s) { return sig_value(s); }
Result<VerificationKey> verification_key_from_json(const Json& v) { return verification_key(v, "vk"); }
Json verification_key_to_json(const VerificationKey& k) { return vk_value(k); }

// Writes the object form, with the names that read_purse looks up; the array form is accepted on
// reading but not produced.
Result<std::string> purse_to_json(const Purse& p) {
  Json sigs = Json::object();
  sigs["sig"] = sig_value(p.wallet.sig);
  sigs["v"] = p.wallet.v.hex;
  sigs["expiration_date_timestamp"] = p.wallet.expiration_date_timestamp;
  sigs["t_type"] = p.wallet.t_type;
  Json wallet = Json::object();
  wallet["signatures"] = std::move(sigs);
  wallet["tickets_spent"] = p.wallet.tickets_spent;

  Json user = Json::object();
  user["secret_key"] = Json{{"sk", p.user.secret_key.hex}};
  user["public_key"] = Json{{"pk", p.user.public_key.hex}};

  Json vk = vk_value(p.vk);

  Json o = Json::object();
  o["wallet"] = std::move(wallet);
  o["user"] = std::move(user);
  o["vk"] = std::move(vk);
  o["coin_sigs"] = Json::array();
  for (const auto& s : p.coin_sigs) o["coin_sigs"].push_back(sig_value(s));
  o["date_sigs"] = Json::array();
  for (const auto& s : p.date_sigs) o["date_sigs"].push_back(sig_value(s));
  o["total_coins"] = p.total_coins;
  o["expiration_date"] = p.expiration_date;
  // dump() throws when a string is not valid UTF-8, and the catch turns that into an ordinary
  // error result.
  try {
    return o.dump();
  } catch (const Json::exception& e) {
    return err(json_writer_text(e));
  }
}

Result<Purse> purse_from_json(std::string_view text) {
  auto v = parse_json_strict(text);
  if (!v) return v.error();
  if (v->is_array()) {
    // Checked before any access, because the getter below indexes positions 0 to 6 without a check
    // of its own.
    if (v->size() != 7)
      return err("invalid length " + std::to_string(v->size()) + ", expected a purse of 7 elements");
    const Json& a = *v;
    return read_purse([&](int i) -> const Json* { return &a[static_cast<std::size_t>(i)]; });
  }
  auto f = JsonFields::of(*v, "a purse object");
  if (!f) return f.error();
  // `f` stays alive for the whole read, which the getter needs because it captures it by
  // reference.
  return read_purse([&](int i) { return f->find(kKeys[i]); });
}

std::uint64_t purse_remaining(const Purse& p) {
  // The comparison comes first because the counts are unsigned: with 9 spent of 5, the subtraction
  // would wrap, while this gives 0. With 3 spent of 100 it gives 97.
  return p.wallet.tickets_spent >= p.total_coins ? 0 : p.total_coins - p.wallet.tickets_spent;
}

Result<Json> purse_spend(Purse& p, std::uint64_t n, std::span<const std::uint8_t> pay_info, std::uint32_t spend_date) {
  // build_payment raises the spent count in the wallet it is given, so it works on a copy. The
  // purse takes that copy over only after success, and a refused spend leaves it as it was.
  SchemeWallet changed = p.wallet;
  auto payment = build_payment(p.total_coins, p.vk, p.user.secret_key, changed, pay_info, n, p.coin_sigs, p.date_sigs,
                               spend_date);
  if (!payment) return payment.error();
  p.wallet = std::move(changed);
  return payment;
}

std::optional<std::pair<std::size_t, Purse>> first_spendable_purse(const std::vector<std::string>& purses) {
  for (std::size_t i = 0; i < purses.size(); ++i) {
    auto p = purse_from_json(purses[i]);
    // Text that does not read as a purse is passed over like an empty book, so one bad entry does
    // not hide a good one behind it. Only the remaining count decides, and the returned position
    // refers to the input list.
    if (p && purse_remaining(*p) > 0) return std::pair{i, std::move(*p)};
  }
  return std::nullopt;
}

}  // namespace corvl
