/*
 * Turns a Record into the bytes of a vault file and back, and derives the conversation list entry
 * from it. Writing goes through record_to_json and then seal_envelope. Reading parses strictly,
 * picks the sealed or plain branch by the "alg" member, and ends in record_from_value either way.
 * A failing step returns its error unchanged.
 */
#include "vault/vault_record.hpp"

#include "common/strict_json.hpp"
#include "wallet/wallet.hpp"

namespace corvl {

namespace {

constexpr std::string_view kAlg = "aes-256-gcm";

// Only this exact cipher name selects the envelope branch: {"alg":"aes-128-gcm"} goes to the plain
// reader and fails there with a missing `updated`.
bool is_sealed(const Json& v) {
  if (!v.is_object()) return false;
  auto it = v.find("alg");
  return it != v.end() && it->is_string() && it->get_ref<const std::string&>() == kAlg;
}

// A member of the given type, or nullptr (another type counts as absent).
const Json* member(const Json& session, const char* key, bool (Json::*is)() const noexcept) {
  if (!session.is_object()) return nullptr;
  auto it = session.find(key);
  return it != session.end() && ((*it).*is)() ? &*it : nullptr;
}

}  // namespace

Result<std::string> record_to_json(const Record& r) {
  Json o = Json::object();
  o["updated"] = r.updated;
  o["session"] = r.session;
  try {
    // dump() throws on text that is not valid UTF-8, so the exception becomes an error result
    // here.
    return o.dump();
  } catch (const std::exception& e) {
    return err(json_writer_text(e));
  }
}

Result<Record> record_from_value(const Json& value) {
  auto f = JsonFields::of(value, "struct Record");
  if (!f) return f.error();
  auto updated = f->u64("updated");
  if (!updated) return updated.error();
  auto session = f->need("session");
  if (!session) return session.error();
  return Record{*updated, session->get()};
}

Result<Record> read_vault_file(const WalletKey& key, std::string_view bytes) {
  auto value = parse_json_strict(bytes);
  if (!value) return value.error();
  if (!is_sealed(*value)) return record_from_value(*value);
  auto envelope = envelope_from_value(*value);
  if (!envelope) return envelope.error();
  auto plain = open_envelope(key, *envelope);
  if (!plain) return plain.error();
  // The opened text is parsed as strictly as the file itself, but not tested for a second
  // envelope.
  auto inner = parse_json_strict(*plain);
  if (!inner) return inner.error();
  return record_from_value(*inner);
}

Result<std::string> encrypt_record(const WalletKey& key, const Record& r) {
  auto text = record_to_json(r);
  if (!text) return text.error();
  return seal_envelope(key, *text);
}

std::optional<SessionSummary> session_summary(const Record& r) {
  const Json* id = member(r.session, "id", &Json::is_string);
  if (!id) return std::nullopt;
  SessionSummary s;
  s.id = id->get<std::string>();
  const Json* title = member(r.session, "title", &Json::is_string);
  // An empty title counts as none.
  s.title = title && !title->get_ref<const std::string&>().empty() ? title->get<std::string>() : "untitled";
  if (const Json* model = member(r.session, "model", &Json::is_string)) s.model = model->get<std::string>();
  s.updated = r.updated;
  // "messages" of another type leaves the count at 0.
  if (const Json* messages = member(r.session, "messages", &Json::is_array)) s.count = messages->size();
  return s;
}

Json summary_to_json(const SessionSummary& s) {
  Json o = Json::object();
  o["id"] = s.id;
  o["title"] = s.title;
  // A missing model is written as null, so the entry keeps its five keys.
  o["model"] = s.model ? Json(*s.model) : Json(nullptr);
  o["updated"] = s.updated;
  o["count"] = s.count;
  return o;
}

}  // namespace corvl
