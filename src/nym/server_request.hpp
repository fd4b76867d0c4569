// The relay-server request envelope and the one request/reply routine.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "common/asio.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "nym/transport.hpp"

namespace corvl {

inline constexpr const char* kNotConnected = "mixnet not connected — please retry";
inline constexpr const char* kStreamEnded = "mixnet stream ended — reconnecting on the next attempt";
inline constexpr const char* kNoReplyInTime = "no reply from the mixnet in time — reconnecting on the next attempt";
// Followed by the reader's reason.
inline constexpr const char* kUnreadableReply = "unreadable reply from the server: ";
inline constexpr const char* kRequestCancelled =
    "cancelled — the request already left for the mixnet and may still be processed; Retry replays it without a "
    "second charge";
// A request whose turn was cancelled before it left: nothing was sent.
inline constexpr const char* kRequestNotSent = "cancelled before the request left — nothing was sent";

// Compact JSON with "app" (the application version) as the last key of an object.
Result<std::string> encode_request(const Json& request);
std::string send_failed_text(const std::string& client_message);

using OnSent = std::function<void()>;

// Sends one request and waits for the message with the same "id". The client slot is
// held from the send until the result. A raised `turn` sends nothing, and ends the wait at once.
Task<Result<Json>> transport_request(Transport& t, std::string server_address, Json request, std::uint64_t timeout_ms,
                                     std::uint32_t surbs, bool check_error, bool drop_client_on_timeout,
                                     OnSent on_sent = {}, CancelLatch* turn = nullptr, CancelSignal* action = nullptr);
// {"v":1,"kind":kind,"id":<2 x id_bytes hex digits>}, a new id each time; callers add their members.
Json new_server_request(std::string_view kind, std::size_t id_bytes = 16);
// {"v":1,"kind":"ping","id":<16 hex digits>}, a new id each time.
Json new_ping_request();

// Error replies fail, a timeout drops the client.
Task<Result<Json>> request_boxed(Transport& t, std::string server_address, Json request, std::uint64_t timeout_ms,
                                 std::uint32_t surbs);
// Error replies fail, a timeout keeps the client (route-check pings).
Task<Result<Json>> transport_probe(Transport& t, std::string server_address, Json request, std::uint64_t timeout_ms,
                                   std::uint32_t surbs);

// Takes the client out of the slot and marks the transport disconnected.
void drop_client(Transport& t, std::unique_ptr<MixnetClient>& slot);

}  // namespace corvl
