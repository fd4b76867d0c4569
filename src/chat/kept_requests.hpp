// Signed chat requests kept for a replay, in the wallet (so, encrypted at rest), until their turn
// is answered: a Retry, also after a restart, sends the very request again and the server bills it
// once. A kept request belongs to one relay server (on any of the addresses it announced), one
// session and one turn (model and messages), and is only ever replayed for exactly that.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "wallet/wallet.hpp"

namespace corvl {

// Turns kept at once; the oldest goes first past it.
inline constexpr std::size_t kMaxKeptRequests = 16;

// Names one turn of one session, whatever server it goes to.
std::string turn_key(std::string_view session_id, std::string_view model, const Json& messages);

// The request kept for this turn on the server that `server_address` reaches, if any.
std::optional<Json> find_kept_request(const Wallet& w, const std::string& server_address, std::string_view session_id,
                                      std::string_view model, const Json& messages);
// Stores the request under its turn and every address of its server. One kept before for the same
// turn stays beside it until this one has left.
Result<void> keep_request(const std::filesystem::path& dir, const std::string& server_address, const Json& request);
// Forgets the other requests kept for this one's turn: it has left and takes their place.
Result<void> drop_replaced_requests(const std::filesystem::path& dir, const Json& request);
// Forgets this very request (an answered turn).
Result<void> drop_kept_request(const std::filesystem::path& dir, const Json& request);

}  // namespace corvl
