/*
 * Keeps signed requests in the wallet's list and finds them again for a retry. Each entry holds
 * the server's addresses, a hash naming the turn, and the request itself. keep_request adds an
 * entry before sending, drop_replaced_requests clears rivals for the turn once it has left, and
 * drop_kept_request removes it when answered. Each change runs inside update_wallet.
 */
#include "chat/kept_requests.hpp"

#include <algorithm>

#include "account/keys.hpp"
#include "nym/server_address.hpp"

namespace corvl {

namespace {

std::string text_of(const Json& o, const char* key) {
  if (!o.is_object()) return {};
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string request_turn(const Json& request) {
  auto messages = request.is_object() && request.contains("messages") ? request["messages"] : Json();
  return turn_key(text_of(request, "sessionId"), text_of(request, "model"), messages);
}

// The same server: an address it was kept for is one the server now in use goes by (its list may
// have been learned or grown since the request was kept).
bool kept_for(const Json& kept, const std::vector<std::string>& addresses) {
  // One shared address is enough for a match; the two lists need not be equal.
  auto it = kept.find("servers");
  if (it == kept.end() || !it->is_array()) return false;
  return std::any_of(addresses.begin(), addresses.end(),
                     [&](const std::string& a) { return std::find(it->begin(), it->end(), Json(a)) != it->end(); });
}

}  // namespace

// Invalid UTF-8 is replaced instead of throwing, so any messages can be given a key.
std::string turn_key(std::string_view session_id, std::string_view model, const Json& messages) {
  std::string text = std::string(session_id) + "\n" + std::string(model) + "\n" +
                     messages.dump(-1, ' ', false, Json::error_handler_t::replace);
  return sha256_hex(text);
}

// Entries are searched oldest first, so if two are kept for the same turn and server, the older
// one is returned.
std::optional<Json> find_kept_request(const Wallet& w, const std::string& server_address, std::string_view session_id,
                                      std::string_view model, const Json& messages) {
  const std::string key = turn_key(session_id, model, messages);
  const auto addresses = server_addresses(w, server_address);
  for (const auto& kept : w.kept_requests)
    if (text_of(kept, "turn") == key && kept_for(kept, addresses) && kept.contains("request") &&
        kept["request"].is_object())
      return kept["request"];
  return std::nullopt;
}

// An equal request is removed before the size is checked, so keeping it again moves it to the end
// without pushing out another. A full list of 16 loses its oldest entry, leaving 15 and room for
// the new one.
Result<void> keep_request(const std::filesystem::path& dir, const std::string& server_address, const Json& request) {
  const std::string key = request_turn(request);
  return update_wallet(dir, [&](Wallet& w) -> Result<void> {
    // One kept for the same turn stays until this one has left (drop_replaced_requests).
    std::erase_if(w.kept_requests, [&](const Json& k) { return k.is_object() && k.value("request", Json()) == request; });
    while (w.kept_requests.size() >= kMaxKeptRequests) w.kept_requests.erase(w.kept_requests.begin());
    Json entry = Json::object();
    entry["servers"] = server_addresses(w, server_address);
    entry["turn"] = key;
    entry["request"] = request;
    w.kept_requests.push_back(std::move(entry));
    return ok();
  });
}

Result<void> drop_replaced_requests(const std::filesystem::path& dir, const Json& request) {
  const std::string key = request_turn(request);
  return update_wallet(dir, [&](Wallet& w) -> Result<void> {
    std::erase_if(w.kept_requests, [&](const Json& k) {
      // The turn's hash leaves out the server, so requests kept for this turn on other servers go
      // too. An entry that is no object yields an empty turn and never reaches value(), which
      // would throw on it.
      return text_of(k, "turn") == key && k.value("request", Json()) != request;
    });
    return ok();
  });
}

// The whole request is compared, not just its turn. Finding no match still counts as success.
Result<void> drop_kept_request(const std::filesystem::path& dir, const Json& request) {
  return update_wallet(dir, [&](Wallet& w) -> Result<void> {
    std::erase_if(w.kept_requests, [&](const Json& k) { return k.is_object() && k.value("request", Json()) == request; });
    return ok();
  });
}

}  // namespace corvl
