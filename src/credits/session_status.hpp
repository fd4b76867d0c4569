// The balance and request counter of the current billing session, asked of the relay server.
#pragma once
#include <cstdint>
#include <string>

#include "account/keys.hpp"
#include "common/asio.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "nym/transport.hpp"

namespace corvl {

struct SessionStatus {
  std::uint64_t balance = 0;  // credit units
  std::uint64_t counter = 0;  // the last request counter the server accepted
  bool operator==(const SessionStatus&) const = default;
};

inline constexpr std::uint32_t kSessionStatusReplyBlocks = 8;

// {"v":1,"kind":"session.status","id","sessionId","sig"}, signed over counter 0 and "status".
Json session_status_request(const SessionKeys& keys);
// "balance" and "counter" when they are unsigned 64-bit integers, else 0 each.
SessionStatus read_session_status(const Json& reply);
// One signed request; transport and server errors come back as their own texts.
// A raised `turn` sends nothing and ends the wait.
Task<Result<SessionStatus>> fetch_session_status(Transport& t, std::string server_address, const SessionKeys& keys,
                                                 CancelLatch* turn = nullptr);

}  // namespace corvl
