// The relay server's answers to "models" and "session.status", its billing sessions, and the
// picture-chunk faults.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "account/keys.hpp"
#include "common/base64.hpp"
#include "request_members.hpp"
#include "sandbox_impl.hpp"

namespace corvl::sandbox {

namespace {

// Supplies the sandbox's fixed model list, answers "models" and "session.status" from RelayState,
// and puts the chunk faults around the picture handler. add_state_handlers must run after the
// plain "image.chunk" handler is in the table, because it takes that entry and replaces it with
// the wrapper. The Sandbox setters change the same state under `mu`, and the next request sees the
// change; the handlers themselves do not lock.
Json demo_model(const char* id, const char* label, const char* kind, const char* tier, Json rate) {
  Json m = Json::object();
  m["model"] = id;
  m["label"] = label;
  m["vendor"] = "Sandbox";
  m["kind"] = kind;
  m["trainsOnInput"] = false;
  m["retentionDays"] = 0;
  m["rate"] = std::move(rate);
  m["acceptsImages"] = false;
  // Without a tier the member is left out, not set to null; the paid models are listed that way.
  if (tier) m["tier"] = tier;
  return m;
}

}  // namespace

Json demo_catalogue() {
  Json free_rate = Json::object();
  free_rate["in"] = 0;
  free_rate["out"] = 0;
  Json picture_rate = Json::object();
  picture_rate["image"] = 0;
  Json paid_rate = Json::object();
  paid_rate["in"] = 100000;
  paid_rate["out"] = 400000;
  Json paid = demo_model("demo-paid", "Demo (paid)", "text", nullptr, paid_rate);
  paid["timeoutMs"] = 180000;
  // Two models of the built-in price table, so the program's price check has something to compare.
  Json flash_rate = Json::object();
  flash_rate["in"] = 150000;
  flash_rate["out"] = 900000;
  Json flash = demo_model("gemini-3.5-flash", "Sandbox Flash (paid)", "text", nullptr, flash_rate);
  flash["live"] = true;
  Json paid_picture_rate = Json::object();
  paid_picture_rate["image"] = 7740;
  Json files = demo_model("demo-files", "Demo files (free)", "text", "free", free_rate);
  files["acceptsImages"] = true;
  return Json::array({demo_model("demo-free", "Demo (free)", "text", "free", free_rate),
                      demo_model("demo-picture", "Demo pictures (free)", "image", "free", picture_rate), paid, flash,
                      demo_model("gemini-3.1-flash-image", "Sandbox pictures (paid)", "image", nullptr,
                                 paid_picture_rate),
                      files});
}

void merge_extras(Json& reply, const Json& extras) {
  if (!extras.is_object()) return;
  // Merges the top level only: an object in `extras` replaces the reply's whole member of that
  // name. Erasing a key that is not there does nothing.
  for (auto& [k, v] : extras.items()) {
    if (v.is_null())
      reply.erase(k);
    else
      reply[k] = v;
  }
}

bool verify_session_signature(std::string_view pem, std::string_view text, std::string_view signature) {
  // Decoded before any OpenSSL object exists, so this early return has nothing to free.
  auto sig = base64_decode(signature);
  if (!sig) return false;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes the message itself, so no digest is named and the text is verified in one call.
  // Only a result of 1 is success; 0 and negative values both mean failure.
  bool good = ctx && EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 &&
              EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(text.data()),
                               text.size()) == 1;
  // Reached on success and failure alike; freeing a null context is allowed.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return good;
}

void add_state_handlers(std::map<std::string, RelayHandler>& table) {
  table["models"] = [](Impl& impl, const Json& req) -> std::optional<Json> {
    Json r = reply_to(req, "models");
    r["models"] = demo_catalogue();
    r["identities"] = impl.relay_addresses;
    merge_extras(r, impl.state.models_extras);
    return r;
  };

  // Unknown sessions read as empty; a session whose key is known must sign "<id>:0:<sha256 of status>".
  table["session.status"] = [](Impl& impl, const Json& req) -> std::optional<Json> {
    auto id = text_member(req, "sessionId");
    auto sig = text_member(req, "sig");
    if (!id || !sig) return error_reply(req, "bad session.status request");
    if (auto key = impl.state.session_keys.find(*id); key != impl.state.session_keys.end())
      if (!verify_session_signature(key->second, *id + ":0:" + sha256_hex("status"), *sig))
        return error_reply(req, "bad signature");
    // An unknown session is answered from a default account. The lookup uses find, so asking about
    // a session does not create it.
    SessionAccount account;
    if (auto s = impl.state.sessions.find(*id); s != impl.state.sessions.end()) account = s->second;
    Json r = reply_to(req, "session.status");
    r["balance"] = account.balance;
    r["counter"] = account.counter;
    merge_extras(r, impl.state.status_extras);
    return r;
  };

  // Wraps the plain chunk handler with the chunk faults.
  auto plain = table["image.chunk"];
  table["image.chunk"] = [plain](Impl& impl, const Json& req) -> std::optional<Json> {
    auto& f = impl.state.chunk_faults;
    auto ref = text_member(req, "ref");
    auto seq = req.find("seq");
    if (ref && seq != req.end() && seq->is_number_unsigned())
      if (auto w = f.withheld.find(*ref); w != f.withheld.end() && w->second.count(seq->get<std::uint64_t>()))
        return std::nullopt;
    auto r = plain ? plain(impl, req) : std::nullopt;
    // Replies without data, such as errors, pass unchanged and do not use up a counted fault.
    if (!r || !r->contains("data")) return r;
    // Only one fault hits a reply, missing data first. With both counters at 1, the first chunk
    // loses its data and the second gets a wrong number.
    if (f.without_data > 0) {
      --f.without_data;
      r->erase("data");
    } else if (f.misnumbered > 0) {
      --f.misnumbered;
      auto it = impl.pictures.find(ref ? *ref : std::string());
      (*r)["seq"] = it == impl.pictures.end() ? 0 : it->second.size();
    }
    return r;
  };
}

void Sandbox::set_chunk_faults(const std::function<void(ChunkFaults&)>& change) {
  std::lock_guard l(impl_->mu);
  change(impl_->state.chunk_faults);
}

void Sandbox::set_session(const std::string& session_id, SessionAccount account) {
  std::lock_guard l(impl_->mu);
  impl_->state.sessions[session_id] = account;
}

// Returns a copy, or nothing for an unknown session; unlike credit_session it never creates one.
std::optional<SessionAccount> Sandbox::session(const std::string& session_id) const {
  std::lock_guard l(impl_->mu);
  auto it = impl_->state.sessions.find(session_id);
  if (it == impl_->state.sessions.end()) return std::nullopt;
  return it->second;
}

void Sandbox::set_session_key(const std::string& public_key_pem) {
  std::lock_guard l(impl_->mu);
  // Filed under the key's fingerprint, so it is the session whose id equals that fingerprint that
  // must sign its status requests from now on.
  impl_->state.session_keys[pem_fingerprint(public_key_pem)] = public_key_pem;
}

// Replaces the whole set, including members added one by one with set_models_extra.
void Sandbox::set_models_extras(Json extras) {
  std::lock_guard l(impl_->mu);
  impl_->state.models_extras = std::move(extras);
}

void Sandbox::set_models_extra(const std::string& key, Json value) {
  std::lock_guard l(impl_->mu);
  // Leaves the other extras alone. A null value is kept here and makes merge_extras remove that
  // member from the reply.
  impl_->state.models_extras[key] = std::move(value);
}

void Sandbox::set_session_status_extras(Json extras) {
  std::lock_guard l(impl_->mu);
  impl_->state.status_extras = std::move(extras);
}

}  // namespace corvl::sandbox
