// The account as other code sees it: the keys of the stored phrase and the e-cash held here.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "account/keys.hpp"
#include "common/result.hpp"
#include "wallet/wallet.hpp"

namespace corvl {

inline constexpr std::string_view kHeldCreditText =
    "HELD_CREDIT: switching accounts here discards un-redeemed held ecash (bearer money, not recoverable from the "
    "seed). Redeem it into your session balance first, or confirm to discard it.";
inline constexpr std::string_view kNoAccountText = "no account — create one first";

// The account keys of the stored phrase; "no account — create one first" without one.
Result<AccountKeys> require_account();
// Credit units held in the stored purses (coins left × 1000); 0 when the folder cannot be had.
std::uint64_t held_credit_total();
// start + the coins left × 1000 of every purse text that reads; sums saturate instead of wrapping.
std::uint64_t sum_held_units(const std::vector<std::string>& purses, std::uint64_t start);
// The guard's test: any stored purse (spent or not) or a pending spend.
bool holds_ecash(const Wallet& w);
// Names the kept copies of unreadable wallet files in `dir` in a state reply while `wallet` (as
// read from `dir`) could be read: "walletUnreadable": {"kept": [full path, newest first]}. Coins
// held in one may be only there, so the note stays after an account is created or restored.
// Otherwise no change.
void note_unreadable_wallet(Json& reply, const std::filesystem::path& dir, const Wallet& wallet);

}  // namespace corvl
