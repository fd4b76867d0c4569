/*
 * Gets a relay server's credential keys, asking over the network only when the process-wide map
 * holds no usable reply for that server. obtain_credential_keys checks the map first and falls
 * back to fetch_credential_keys when the entry is absent, expires too soon or no longer reads. The
 * mutex is taken only inside the short cache functions, so it is never held across a co_await; two
 * callers that miss together both fetch, and the later store replaces the earlier one.
 */
#include "credits/credential_keys.hpp"

#include <chrono>
#include <map>
#include <mutex>

#include "account/random_token.hpp"
#include "nym/server_request.hpp"

namespace corvl {

namespace {

struct KeyCache {
  std::mutex m;
  std::map<std::string, std::pair<std::uint32_t, Json>> entries;
};

KeyCache& fed_keys_cache() {
  static KeyCache c;
  return c;
}

}  // namespace

std::int64_t system_wall_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

Task<Result<FedResponse>> fetch_credential_keys(Transport& t, std::string server, FedRequest request) {
  const bool keys = std::holds_alternative<FedKeysRequest>(request);
  auto fed = serialize_fed_request(request);
  if (!fed) co_return fed.error();
  Json req = new_server_request("coconut");
  req["fed"] = std::move(*fed);
  auto reply = co_await request_boxed(t, server, std::move(req), kCredentialTimeoutMs,
                                      keys ? kKeysReplyBlocks : kFedReplyBlocks);
  if (!reply) co_return reply.error();
  co_return read_fed_reply(*reply);
}

Task<Result<FedKeys>> obtain_credential_keys(std::string server, Transport& t, WallClock now) {
  // In 64 bits: near the end of the 32-bit range the limit must not wrap to a small number.
  const std::int64_t secs = now();
  // With the clock at 1800000000 the limit is 1800172800: a reply expiring at that second is
  // fetched again, one expiring at 1800172801 is reused. A clock before 1970 counts as 0.
  const std::uint64_t limit = static_cast<std::uint64_t>(secs < 0 ? 0 : secs) + kKeysReuseMargin;
  auto entry = cached_keys_entry(server);
  std::optional<FedResponse> reply;
  if (entry && std::uint64_t{entry->first} > limit) {
    if (auto cached = deserialize_fed_response(entry->second)) reply = std::move(*cached);
  }
  if (!reply) {
    auto fetched = co_await fetch_credential_keys(t, server, FedKeysRequest{});
    if (!fetched) co_return fetched.error();
    // Only a Keys reply enters the cache; after an Error or another variant the next call asks the
    // server again.
    if (const auto* k = std::get_if<FedKeys>(&*fetched)) {
      if (auto json = fed_response_to_json(*fetched)) put_cached_keys_entry(server, k->expiration_date, std::move(*json));
    }
    reply = std::move(*fetched);
  }
  if (auto* k = std::get_if<FedKeys>(&*reply)) co_return std::move(*k);
  if (const auto* e = std::get_if<FedError>(&*reply)) co_return err("server: " + e->message);
  co_return err("unexpected response to Keys");
}

void forget_cached_keys(const std::string& server) {
  auto& c = fed_keys_cache();
  std::lock_guard l(c.m);
  c.entries.erase(server);
}

// Returns a copy, because another thread may erase or replace the entry once the lock is released.
std::optional<std::pair<std::uint32_t, Json>> cached_keys_entry(const std::string& server) {
  auto& c = fed_keys_cache();
  std::lock_guard l(c.m);
  auto it = c.entries.find(server);
  if (it == c.entries.end()) return std::nullopt;
  return it->second;
}

void put_cached_keys_entry(const std::string& server, std::uint32_t expiration_date, Json reply) {
  auto& c = fed_keys_cache();
  std::lock_guard l(c.m);
  c.entries[server] = {expiration_date, std::move(reply)};
}

}  // namespace corvl
