/*
 * Converts the credential service's requests and replies between C++ variants and tagged JSON.
 * Replies arrive through read_fed_reply, which hands the "fed" member to deserialize_fed_response;
 * that picks the variant by name and reads its fields, stopping at the first one that fails.
 * Readers return errors as Result values, and the two public writers turn exceptions into such
 * errors. What fed_response_to_json writes must stay readable by deserialize_fed_response, because
 * the key cache stores replies in that form.
 */
#include "credits/credential_messages.hpp"

#include "common/strict_json.hpp"

namespace corvl {

namespace {

// Reads a required array by applying `read` to each element in order. One bad element fails the
// whole list, so a caller never gets a shortened one; an empty array gives an empty vector.
template <class T, class F>
Result<std::vector<T>> list_field(const JsonFields& f, std::string_view key, F read) {
  auto v = f.need(key);
  if (!v) return v.error();
  if (!v->get().is_array())
    return err("invalid type for `" + std::string(key) + "`: " + json_kind(v->get()) + ", expected an array");
  std::vector<T> out;
  for (const auto& e : v->get()) {
    auto x = read(e);
    if (!x) return x.error();
    out.push_back(std::move(*x));
  }
  return out;
}

// Fields are read in a fixed order, so when several are wrong the error is about the first of
// them. Members not asked for here are ignored, so a server may send extra ones.
Result<FedKeys> read_keys(const JsonFields& f) {
  FedKeys k;
  auto vk = f.need("vk");
  if (!vk) return vk.error();
  auto vkv = verification_key_from_json(vk->get());
  if (!vkv) return vkv.error();
  k.vk = std::move(*vkv);
  auto auth = list_field<VerificationKey>(f, "auth_vks", verification_key_from_json);
  if (!auth) return auth.error();
  k.auth_vks = std::move(*auth);
  auto idx = f.need("indices");
  if (!idx) return idx.error();
  auto idxv = json_u64s(idx->get(), "indices");
  if (!idxv) return idxv.error();
  k.indices = std::move(*idxv);
  auto coin = list_field<SchemeSignature>(f, "coin_sigs", signature_from_json);
  if (!coin) return coin.error();
  k.coin_sigs = std::move(*coin);
  auto date = list_field<SchemeSignature>(f, "date_sigs", signature_from_json);
  if (!date) return date.error();
  k.date_sigs = std::move(*date);
  auto exp = f.u32("expiration_date");
  if (!exp) return exp.error();
  k.expiration_date = *exp;
  auto total = f.u64("total_coins");
  if (!total) return total.error();
  k.total_coins = *total;
  return k;
}

// The order of these assignments is the order of the members in the written JSON, which a test
// compares.
Json keys_value(const FedKeys& k) {
  Json o = Json::object();
  o["vk"] = verification_key_to_json(k.vk);
  o["auth_vks"] = Json::array();
  for (const auto& a : k.auth_vks) o["auth_vks"].push_back(verification_key_to_json(a));
  o["indices"] = k.indices;
  o["coin_sigs"] = Json::array();
  for (const auto& s : k.coin_sigs) o["coin_sigs"].push_back(signature_to_json(s));
  o["date_sigs"] = Json::array();
  for (const auto& s : k.date_sigs) o["date_sigs"].push_back(signature_to_json(s));
  o["expiration_date"] = k.expiration_date;
  o["total_coins"] = k.total_coins;
  return o;
}

Json tagged(const char* name, Json fields) {
  Json o = Json::object();
  o[name] = std::move(fields);
  return o;
}

}  // namespace

Result<Json> serialize_fed_request(const FedRequest& r) {
  try {
    // The keys request has no fields and is written as a bare string, while the other two become
    // one-member objects.
    if (std::holds_alternative<FedKeysRequest>(r)) return Json("Keys");
    if (const auto* w = std::get_if<FedWithdrawRequest>(&r)) {
      Json f = Json::object();
      f["user_pk"] = user_public_key_to_json(w->user_pk);
      f["req"] = withdrawal_request_to_json(w->req);
      return tagged("Withdraw", std::move(f));
    }
    const auto& s = std::get<FedSpendRequest>(r);
    Json f = Json::object();
    f["payment"] = s.payment;
    f["pay_info"] = s.pay_info;
    f["spend_date"] = s.spend_date;
    return tagged("Spend", std::move(f));
  } catch (const std::exception& e) {
    return err(json_writer_text(e));
  }
}

Result<FedResponse> deserialize_fed_response(const Json& v) {
  // The size check must come first, because begin() of an empty object has no key to read. A bare
  // string such as "Keys" is refused here, although that form is right for a request.
  if (!v.is_object() || v.size() != 1)
    return err("invalid type: " + json_kind(v) + ", expected an object with exactly one variant");
  const std::string name = v.begin().key();
  const Json& body = v.begin().value();
  // An unknown name is reported before its body is looked at. This check also lets the end of the
  // function treat whatever is left as Error.
  if (name != "Keys" && name != "Withdraw" && name != "Spend" && name != "Error")
    return err("unknown variant `" + name + "`, expected one of `Keys`, `Withdraw`, `Spend`, `Error`");
  auto f = JsonFields::of(body, "the fields of variant " + name);
  if (!f) return f.error();
  if (name == "Keys") {
    auto k = read_keys(*f);
    if (!k) return k.error();
    return FedResponse{std::move(*k)};
  }
  if (name == "Withdraw") {
    auto b = f->need("blinded");
    if (!b) return b.error();
    auto bs = blinded_signature_from_json(b->get());
    if (!bs) return bs.error();
    return FedResponse{FedWithdraw{std::move(*bs)}};
  }
  if (name == "Spend") {
    auto a = f->boolean("accepted");
    if (!a) return a.error();
    auto verdict = f->text("verdict");
    if (!verdict) return verdict.error();
    return FedResponse{FedSpend{*a, std::move(*verdict)}};
  }
  auto m = f->text("message");
  if (!m) return m.error();
  return FedResponse{FedError{std::move(*m)}};
}

Result<Json> fed_response_to_json(const FedResponse& r) {
  try {
    if (const auto* k = std::get_if<FedKeys>(&r)) return tagged("Keys", keys_value(*k));
    if (const auto* w = std::get_if<FedWithdraw>(&r))
      return tagged("Withdraw", Json{{"blinded", blinded_signature_to_json(w->blinded)}});
    if (const auto* s = std::get_if<FedSpend>(&r)) {
      Json f = Json::object();
      f["accepted"] = s->accepted;
      f["verdict"] = s->verdict;
      return tagged("Spend", std::move(f));
    }
    return tagged("Error", Json{{"message", std::get<FedError>(r).message}});
  } catch (const std::exception& e) {
    return err(json_writer_text(e));
  }
}

Result<FedResponse> read_fed_reply(const Json& reply) {
  // A missing "fed" has its own error text, while a null one passes `contains` and fails in the
  // variant reader.
  if (!reply.is_object() || !reply.contains("fed")) return err("no fed in reply");
  auto r = deserialize_fed_response(reply["fed"]);
  if (!r) return err("bad fed response: " + r.error_text());
  return r;
}

}  // namespace corvl
