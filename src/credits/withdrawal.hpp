// One credential book withdrawn from the relay server's credential service: every authority
// signs one blinded request, each share is checked and the shares are combined into a purse.
#pragma once
#include <string>

#include "account/keys.hpp"
#include "common/asio.hpp"
#include "common/result.hpp"
#include "credit_types/purse.hpp"
#include "credits/credential_keys.hpp"
#include "nym/transport.hpp"

namespace corvl {

inline constexpr std::uint64_t kMaxBookCoins = 4096;

// A server whose shares do not verify or do not aggregate is flagged dishonest and its cached
// keys are forgotten.
Task<Result<Purse>> withdraw_ticketbook(std::string server, const AccountKeys& keys, Transport& t,
                                        WallClock now = system_wall_seconds);

}  // namespace corvl
