// The relay server's credential keys: the key request and the process-wide cache of the last
// Keys reply of each server, reused while it expires more than two days ahead.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/asio.hpp"
#include "common/result.hpp"
#include "credits/credential_messages.hpp"
#include "nym/transport.hpp"

namespace corvl {

// Wall-clock seconds since 1970-01-01 UTC (negative before it).
using WallClock = std::function<std::int64_t()>;
std::int64_t system_wall_seconds();

inline constexpr std::uint64_t kCredentialTimeoutMs = 120000;
inline constexpr std::uint32_t kKeysReplyBlocks = 64;
inline constexpr std::uint32_t kFedReplyBlocks = 8;
inline constexpr std::uint32_t kKeysReuseMargin = 172800;

// One "coconut" request carrying `request`; the reply's FedResponse of any variant.
Task<Result<FedResponse>> fetch_credential_keys(Transport& t, std::string server, FedRequest request);
// The cached Keys reply when it expires more than two days from now, else a fresh one (cached).
Task<Result<FedKeys>> obtain_credential_keys(std::string server, Transport& t, WallClock now = system_wall_seconds);
void forget_cached_keys(const std::string& server);

// The cache entry of a server, for tests: (expiration date, stored reply).
std::optional<std::pair<std::uint32_t, Json>> cached_keys_entry(const std::string& server);
void put_cached_keys_entry(const std::string& server, std::uint32_t expiration_date, Json reply);

}  // namespace corvl
