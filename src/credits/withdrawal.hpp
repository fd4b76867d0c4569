// One credential book withdrawn from the relay server's credential service: every authority
// signs one blinded request, each share is checked and the shares are combined into a purse.
#pragma once
#include <functional>
#include <string>

#include "account/keys.hpp"
#include "common/asio.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "credit_types/purse.hpp"
#include "credits/credential_keys.hpp"
#include "nym/transport.hpp"

namespace corvl {

inline constexpr std::uint64_t kMaxBookCoins = 4096;
// Far above any real credential service; a longer key list is refused before any share is asked.
inline constexpr std::size_t kMaxAuthorities = 256;

// Stores the withdrawal's record (its secrets included) before each share request leaves and after
// each share arrives, so that a withdrawal cut short can be finished later. An error ends the
// withdrawal before the request is sent.
using KeepWithdrawal = std::function<Result<void>(const Json& record)>;

// How a withdrawal ended.
struct WithdrawalOutcome {
  Result<Purse> book;
  bool keep_record = false;  // it failed before the server answered: worth finishing later
};

// A server whose shares do not verify or do not aggregate is flagged dishonest and its cached
// keys are forgotten.
Task<WithdrawalOutcome> withdraw_book(std::string server, const AccountKeys& keys, Transport& t, KeepWithdrawal keep,
                                      WallClock now = system_wall_seconds);
// withdraw_book keeping nothing.
Task<Result<Purse>> withdraw_ticketbook(std::string server, const AccountKeys& keys, Transport& t,
                                        WallClock now = system_wall_seconds);

// Finishes the withdrawal of a kept record against the server it names: the share request that was
// in flight is sent again unchanged (the server answers a repeat with its first answer), then the
// remaining authorities are asked as usual.
Task<WithdrawalOutcome> resume_withdrawal(Json record, const AccountKeys& keys, Transport& t, KeepWithdrawal keep);

}  // namespace corvl
