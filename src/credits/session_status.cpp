/*
 * Builds a signed status request, sends it through the transport and reduces the reply to two
 * numbers. Reading a reply cannot fail: a missing or malformed field becomes 0, so a caller cannot
 * tell a real zero from an unreadable one. Only errors from the transport call reach the caller as
 * errors.
 */
#include "credits/session_status.hpp"

#include "account/random_token.hpp"
#include "common/strict_json.hpp"
#include "nym/server_request.hpp"

namespace corvl {

namespace {
std::uint64_t unsigned_or_zero(const Json& reply, const char* key) {
  if (!reply.is_object()) return 0;
  auto it = reply.find(key);
  if (it == reply.end()) return 0;
  // The two fields are judged apart: with a balance of 1.5 and a counter of 3 the result is 0 and
  // 3.
  auto n = json_u64(*it, key);
  return n ? *n : 0;
}
}  // namespace

Json session_status_request(const SessionKeys& keys) {
  Json r = new_server_request("session.status");
  r["sessionId"] = keys.fingerprint;
  r["sig"] = sign_request_hashed(keys, 0, "status");
  return r;
}

SessionStatus read_session_status(const Json& reply) {
  return {unsigned_or_zero(reply, "balance"), unsigned_or_zero(reply, "counter")};
}

Task<Result<SessionStatus>> fetch_session_status(Transport& t, std::string server_address, const SessionKeys& keys,
                                                 CancelLatch* turn) {
  // As request_boxed: error replies fail, a timeout drops the client.
  auto reply = co_await transport_request(t, std::move(server_address), session_status_request(keys),
                                          static_cast<std::uint64_t>(t.timing.session_status_timeout.count()),
                                          kSessionStatusReplyBlocks, /*check_error=*/true,
                                          /*drop_client_on_timeout=*/true, {}, turn);
  if (!reply) co_return reply.error();
  co_return read_session_status(*reply);
}

}  // namespace corvl
