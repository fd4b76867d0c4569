// Relay servers caught cheating this run: no more withdrawals or automatic top-ups to them.
// Memory only; an address stays flagged until the process ends.
#pragma once
#include <string>
#include <string_view>

namespace corvl {

// Exact text match: no trimming, no case folding.
bool is_flagged_dishonest(std::string_view server);
// Adds the address; the first flag of an address writes one Error line with the reason.
void flag_dishonest(std::string_view server, std::string_view reason);

inline constexpr std::string_view kFlaggedNoWithdraw =
    "this server was flagged as dishonest (invalid credential issuance) — not withdrawing more into it. Switch "
    "servers.";
inline constexpr std::string_view kFlaggedNoTopUp =
    "this server was flagged as dishonest — not redeeming more credit into it. Switch servers (or restart the "
    "app) to retry.";

}  // namespace corvl
