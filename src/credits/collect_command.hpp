// The collect command: the account's paid entitlement on the relay server, withdrawn book by
// book, each book stored in the wallet before the next withdrawal starts.
#pragma once
#include <cstdint>
#include <optional>

#include "common/json.hpp"
#include "runtime/commands.hpp"

namespace corvl {

// The reply's "entitlement" when it is a non-negative integer that fits in 64 bits, else 0.
std::uint64_t entitlement_of(const Json& reply);

}  // namespace corvl
