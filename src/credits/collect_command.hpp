// The collect command: the account's paid entitlement on the relay server, withdrawn book by
// book, each book stored in the wallet before the next withdrawal starts.
#pragma once
#include <cstdint>
#include <optional>

#include "common/json.hpp"
#include "common/asio.hpp"
#include "common/result.hpp"
#include "nym/transport.hpp"
#include "runtime/commands.hpp"

namespace corvl {

// The reply's "entitlement" when it is a non-negative integer that fits in 64 bits, else 0.
std::uint64_t entitlement_of(const Json& reply);

// Far above any real entitlement: a server that keeps granting books cannot hold the lock for ever.
inline constexpr std::uint64_t kMaxBooksPerCollect = 10000;

// The collect command's work, withdrawing at most `max_books` books after any interrupted one.
Task<Result<Json>> collect_entitlement(Transport& t, std::uint64_t max_books = kMaxBooksPerCollect);

}  // namespace corvl
