// Moves coins of one purse into the relay server's balance for the current session, writing the
// spent purse and the pending payment ahead of sending, and resending a payment whose reply was lost.
#pragma once
#include <cstdint>
#include <string>

#include "common/asio.hpp"
#include "common/result.hpp"
#include "credits/credential_keys.hpp"
#include "nym/transport.hpp"

namespace corvl {

// The session balance the server reports after the redemption. The caller holds the transport's
// exclusive-use lock for the whole call.
Task<Result<std::uint64_t>> redeem_credential(Transport& t, std::string server, std::uint64_t coins,
                                              WallClock now = system_wall_seconds);

}  // namespace corvl
