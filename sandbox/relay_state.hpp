// The relay server's billing sessions and what its models replies announce.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "sandbox.hpp"

namespace corvl::sandbox {

struct RelayState {
  std::map<std::string, SessionAccount> sessions;   // by session id
  std::map<std::string, std::string> session_keys;  // session id -> public key PEM, once known
  Json models_extras = Json::object();               // merged over every models reply
  Json status_extras = Json::object();               // merged over every session.status reply
  ChunkFaults chunk_faults;
  ChatFaults chat_faults;
  std::vector<ChatTurn> chat_turns;
  std::map<std::string, Json> chat_answers;  // by session id, counter and signature: a replay's answer
  RedeemFaults redeem_faults;
  std::map<std::string, std::string> redeemed;  // payment, pay info and spend date -> session credited
};

// Adds credit units to a session (created when unknown), saturating; the new balance.
std::uint64_t credit_session(RelayState& state, const std::string& session_id, std::uint64_t units);

// The catalogue of the sandbox: free demo models and one paid model.
Json demo_catalogue();
// Sets every member of `extras` on `reply`; a null member removes the key.
void merge_extras(Json& reply, const Json& extras);
// Whether `signature` (standard base64) is the Ed25519 signature of `text` by the key in `pem`.
bool verify_session_signature(std::string_view pem, std::string_view text, std::string_view signature);

}  // namespace corvl::sandbox
