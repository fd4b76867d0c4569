// The relay server's answer to "chat": free models answer anyone, paid models bill a signed session
// by the built-in price table, and a repeated (session, counter, signature) gets its first answer again.
#include <openssl/rand.h>

#include "account/keys.hpp"
#include "credits/fair_price.hpp"
#include "credits/price_table.hpp"
#include "sandbox_impl.hpp"

namespace corvl::sandbox {

namespace {

// A 24×24 PNG, in four chunks when announced by reference.
constexpr const char* kPicture =
    "iVBORw0KGgoAAAANSUhEUgAAABgAAAAYCAIAAABvFaqvAAAEKklEQVR42g3MEYKFUABA0QdBEARBkARBEARBkARBEARB0j5GoihKoiiKkiiKkiiK"
    "oiSKoujOPws44k9QCipBLWgEraAT9IJBMAomwSxYBKtgE+yCQ3AKLsEteASv4BMgEH8SpUQlUUs0Eq1EJ9FLDBKjxCQxSywSq8QmsUscEqfEJXFL"
    "PBKvxCeB9ItkSplKppZpZFqZTqaXGWRGmUlmlllkVplNZpc5ZE6ZS+aWeWRemU8G+RcplAqVQq3QKLQKnUKvMCiMCpPCrLAorAqbwq5wKJwKl8Kt"
    "8Ci8Cp8Cyi9SKVUqlVqlUWlVOpVeZVAZVSaVWWVRWVU2lV3lUDlVLpVb5VF5VT4V1F+kUWpUGrVGo9FqdBq9xqAxakwas8aisWpsGrvGoXFqXBq3"
    "xqPxanwaaL9Ip9SpdGqdRqfV6XR6nUFn1Jl0Zp1FZ9XZdHadQ+fUuXRunUfn1fl00H+RQWlQGdQGjUFr0Bn0BoPBaDAZzAaLwWqwGewGh8FpcBnc"
    "Bo/Ba/AZYPwik9KkMqlNGpPWpDPpTQaT0WQymU0Wk9VkM9lNDpPT5DK5TR6T1+QzwfxFFqVFZVFbNBatRWfRWwwWo8VkMVssFqvFZrFbHBanxWVx"
    "WzwWr8VngfWLbEqbyqa2aWxam86mtxlsRpvJZrZZbFabzWa3OWxOm8vmtnlsXpvPBvsXOZQOlUPt0Di0Dp1D7zA4jA6Tw+ywOKwOm8PucDicDpfD"
    "7fA4vA6fA84vcildKpfapXFpXTqX3mVwGV0ml9llcVldNpfd5XA5XS6X2+VxeV0+F9xf5FF6VB61R+PRenQevcfgMXpMHrPH4rF6bB67x+Fxelwe"
    "t8fj8Xp8Hni/yKf0qXxqn8an9el8ep/BZ/SZfGafxWf12Xx2n8Pn9Ll8bp/H5/X5fPB/UUAZUAXUAU1AG9AF9AFDwBgwBcwBS8AasAXsAUfAGXAF"
    "3AFPwBvwBRD8opAypAqpQ5qQNqQL6UOGkDFkCplDlpA1ZAvZQ46QM+QKuUOekDfkCyH8RRFlRBVRRzQRbUQX0UcMEWPEFDFHLBFrxBaxRxwRZ8QV"
    "cUc8EW/EF0H0i2LKmCqmjmli2pgupo8ZYsaYKWaOWWLWmC1mjzlizpgr5o55Yt6YL4b4FyWUCVVCndAktAldQp8wJIwJU8KcsCSsCVvCnnAknAlX"
    "wp3wJLwJXwLJL0opU6qUOqVJaVO6lD5lSBlTppQ5ZUlZU7aUPeVIOVOulDvlSXlTvhTSX5RRZlQZdUaT0WZ0GX3GkDFmTBlzxpKxZmwZe8aRcWZc"
    "GXfGk/FmfBlkvyinzKly6pwmp83pcvqcIWfMmXLmnCVnzdly9pwj58y5cu6cJ+fN+XLIf1FBWVAV1AVNQVvQFfQFQ8FYMBXMBUvBWrAV7AVHwVlw"
    "FdwFT8Fb8BVQ8A+EaU7ty3FEXAAAAABJRU5ErkJggg==";
constexpr std::size_t kPictureChunks = 4;
// Output tokens of one generated picture, billed at the row's "out" rate.
constexpr std::uint64_t kPictureTokens = 1290;
// Credit units of one US dollar: the catalogue's rates are in units, the price table's in dollars.
constexpr double kUnitsPerDollar = 100000.0;
// A turn with web search grounding pays this on top of its tokens.
constexpr std::uint64_t kSearchFee = 3500;

const std::string* text_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<std::uint64_t> unsigned_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// The catalogue the models replies announce: a "models" member of the extras replaces the demo one.
std::optional<Json> catalogue_entry(const Impl& impl, const std::string& model) {
  Json catalogue = demo_catalogue();
  if (auto m = impl.state.models_extras.find("models"); m != impl.state.models_extras.end() && m->is_array())
    catalogue = *m;
  for (const auto& entry : catalogue)
    if (entry.is_object() && entry.value("model", Json()) == model) return entry;
  return std::nullopt;
}

// Text of every message (plain content or its text parts), and the last user text. An attached
// file the relay holds is read as input too, one character a byte; one it does not hold is named.
struct Conversation {
  std::uint64_t chars = 0;
  std::string last_user;
  std::uint64_t file_bytes = 0;  // of the files the last user message carried
  bool unknown_upload = false;
};
Conversation read_conversation(const Impl& impl, const Json& messages) {
  Conversation c;
  if (!messages.is_array()) return c;
  for (const auto& m : messages) {
    if (!m.is_object()) continue;
    const bool user = m.value("role", Json()) == "user";
    if (user) c.file_bytes = 0;
    if (auto files = m.find("attachments"); files != m.end() && files->is_array())
      for (const auto& file : *files)
        if (const auto* id = file.is_object() ? text_of(file, "uploadId") : nullptr) {
          auto up = impl.uploads.find(*id);
          if (up == impl.uploads.end()) {
            c.unknown_upload = true;
            continue;
          }
          c.chars += up->second.received();
          if (user) c.file_bytes += up->second.received();
        }
    std::string text;
    if (auto content = m.find("content"); content != m.end()) {
      if (content->is_string()) {
        text = content->get<std::string>();
      } else if (content->is_array()) {
        for (const auto& part : *content)
          if (part.is_object())
            if (auto* t = text_of(part, "text")) text += *t;
      }
    }
    c.chars += count_chars(text) + 1;
    if (user) c.last_user = text;
  }
  return c;
}

constexpr const char* kUnknownUpload = "unknown upload";
bool names_unknown_upload(const Impl& impl, const Json& req) {
  return read_conversation(impl, req.value("messages", Json())).unknown_upload;
}

// The answer of one turn, with its usage and what the relay charges for it (before any override).
struct Answer {
  Json reply;
  std::uint64_t price = 0;
};

// A catalogue rate ({"in", "out"} in credit units per million tokens) as a price row; none when the
// entry gives no such rate (a picture model's is per picture).
std::optional<ModelPrice> own_row(const Json& entry) {
  auto rate = entry.find("rate");
  if (rate == entry.end() || !rate->is_object()) return std::nullopt;
  auto in = rate->find("in");
  auto out = rate->find("out");
  if (in == rate->end() || out == rate->end() || !in->is_number() || !out->is_number()) return std::nullopt;
  ModelPrice row;
  row.in = in->get<double>() / kUnitsPerDollar;
  row.out = out->get<double>() / kUnitsPerDollar;
  return row;
}

Answer answer_turn(Impl& impl, const Json& req, const Json& entry, const std::string& model) {
  const bool picture = entry.value("kind", Json()) == "image";
  const bool live = req.value("live", Json()) == true;
  const auto budget = unsigned_of(req, "thinkingBudget").value_or(0);
  const Conversation conv = read_conversation(impl, req.value("messages", Json()));
  Answer a;
  a.reply = reply_to(req, "chat");
  std::string text = picture ? "Here is your picture." : "Sandbox reply to: " + conv.last_user;
  if (!picture && conv.file_bytes > 0) text += " (read a file of " + std::to_string(conv.file_bytes) + " bytes)";
  a.reply["text"] = text;

  // The sandbox model thinks as many tokens as it answers (or as set), within the budget; only
  // those are billed.
  const std::uint64_t answer_tokens = tokens_from_chars(count_chars(text));
  const std::uint64_t thinking = std::min(budget, impl.state.chat_faults.thought.value_or(answer_tokens));
  TokenCounts counts;
  counts.input = tokens_from_chars(conv.chars);
  counts.text_output = answer_tokens + thinking;
  counts.other_output = picture ? kPictureTokens : 0;
  // Billed at the rate the catalogue shows for the model, else by the built-in table.
  auto table = parse_raw_table(embedded_price_table());
  ModelPrice row = table ? lookup_model_price(*table, model) : ModelPrice{};
  if (auto own = own_row(entry)) row = *own;
  PriceQuote quote = price_for_usage(row, counts, 1.0, 1, false);
  a.price = quote.price + (live ? kSearchFee : 0);

  Json usage = Json::object();
  usage["inputTokens"] = counts.input;
  usage["outputTokens"] = counts.text_output - thinking + counts.other_output;
  usage["thoughtTokens"] = thinking;
  if (picture) usage["imageSize"] = req.contains("imageSize") && req["imageSize"].is_string() ? req["imageSize"] : Json("1K");
  Json billing = Json::object();
  billing["estimated"] = false;
  billing["fallbackPrice"] = row.fallback;
  billing["model"] = model;
  billing["pricingVersion"] = table && table->version ? Json(*table->version) : Json(nullptr);
  billing["costCorvl"] = quote.cost;
  usage["billing"] = billing;
  a.reply["usage"] = usage;

  if (picture) {
    const std::string data = kPicture;
    Json image = Json::object();
    if (req.value("chunkedImages", Json()) == true) {
      const std::size_t part = (data.size() + kPictureChunks - 1) / kPictureChunks;
      std::vector<std::string> chunks;
      for (std::size_t at = 0; at < data.size(); at += part) chunks.push_back(data.substr(at, part));
      std::string ref = "pic-" + random_hex(24);
      image["ref"] = ref;
      image["chunks"] = chunks.size();
      image["bytes"] = data.size();
      image["mimeType"] = "image/png";
      impl.pictures[ref] = std::move(chunks);
    } else {
      image["mimeType"] = "image/png";
      image["data"] = data;
    }
    a.reply["images"] = Json::array({image});
  }
  return a;
}

void set_charge(Json& reply, std::uint64_t charged) { reply["usage"]["billing"]["priceCorvl"] = charged; }

std::optional<Json> paid_turn(Impl& impl, const Json& req, const Json& entry, const std::string& model) {
  const auto* session_id = text_of(req, "sessionId");
  const auto* sig = text_of(req, "sig");
  const auto* pem = text_of(req, "publicKey");
  const auto counter = unsigned_of(req, "counter");
  if (!session_id || !sig || !pem || !counter) return error_reply(req, "this model needs a signed session");
  if (pem_fingerprint(*pem) != *session_id) return error_reply(req, "the session id is not the key's fingerprint");
  auto& state = impl.state;

  const std::string turn_key = *session_id + ":" + std::to_string(*counter) + ":" + *sig;
  if (auto kept = state.chat_answers.find(turn_key); kept != state.chat_answers.end()) {
    state.chat_turns.push_back({*session_id, *counter, 0, true});
    Json again = kept->second;
    again["id"] = req.value("id", Json(""));
    return again;
  }

  // A turn answered before is answered again above; a new one needs its files.
  if (names_unknown_upload(impl, req)) return error_reply(req, kUnknownUpload);
  SessionAccount& account = state.sessions[*session_id];
  if (*counter != account.counter + 1)
    return error_reply(req, "counter out of order: expected " + std::to_string(account.counter + 1));
  Json body = Json::object();
  body["model"] = model;
  body["messages"] = req.value("messages", Json());
  body["maxTokens"] = req.value("maxTokens", Json());
  const std::string signed_text = *session_id + ":" + std::to_string(*counter) + ":" + sha256_hex(body.dump());
  if (!verify_session_signature(*pem, signed_text, *sig)) return error_reply(req, "bad signature");
  state.session_keys[*session_id] = *pem;

  Answer a = answer_turn(impl, req, entry, model);
  const std::uint64_t charge = state.chat_faults.charge.value_or(a.price);
  if (account.balance < charge)
    return error_reply(req, "not enough CORVL: this turn costs " + std::to_string(charge) + ", the session holds " +
                                std::to_string(account.balance));
  account.balance -= charge;
  account.counter = *counter;
  set_charge(a.reply, charge);
  a.reply["balance"] = account.balance;
  state.chat_answers[turn_key] = a.reply;
  state.chat_turns.push_back({*session_id, *counter, charge, false});
  if (state.chat_faults.drop_billed > 0) {
    --state.chat_faults.drop_billed;
    ++impl.counters.replies_lost;
    return std::nullopt;
  }
  return a.reply;
}

}  // namespace

void add_chat_handlers(std::map<std::string, RelayHandler>& table) {
  table["chat"] = [](Impl& impl, const Json& req) -> std::optional<Json> {
    if (impl.state.chat_faults.error_text) return error_reply(req, *impl.state.chat_faults.error_text);
    const auto* model = text_of(req, "model");
    if (!model || !req.contains("messages")) return error_reply(req, "bad chat request");
    auto entry = catalogue_entry(impl, *model);
    if (!entry) return error_reply(req, "model " + *model + " not found");
    if (entry->value("tier", Json()) == "free") {
      if (names_unknown_upload(impl, req)) return error_reply(req, kUnknownUpload);
      Answer a = answer_turn(impl, req, *entry, *model);
      set_charge(a.reply, 0);
      return a.reply;
    }
    return paid_turn(impl, req, *entry, *model);
  };
}

void Sandbox::set_chat_faults(const std::function<void(ChatFaults&)>& change) {
  std::lock_guard l(impl_->mu);
  change(impl_->state.chat_faults);
}

std::vector<ChatTurn> Sandbox::chat_turns() const {
  std::lock_guard l(impl_->mu);
  return impl_->state.chat_turns;
}

}  // namespace corvl::sandbox
