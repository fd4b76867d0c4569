// The chat command: one turn of a conversation to the relay server, free or paid, with the
// session topped up from held credit, the signed request kept for a replay, and its pictures.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "chat/chat_request.hpp"
#include "common/asio.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "nym/transport.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/command_args.hpp"

namespace corvl {

inline constexpr std::uint64_t kChatRedeemCoins = 100;
// Short-balance redeems of one call; the next short-balance reply is the call's error.
inline constexpr std::uint32_t kChatRedeemRounds = 64;

inline constexpr const char* kChatNoAccount = "no account — create one and buy credit";
inline constexpr const char* kChatNoCredit = "no CORVL credit — buy credit first";
// The turn was cancelled before its chat request left: nothing was sent, nothing billed.
inline constexpr const char* kChatNotSent = "cancelled before it was sent — nothing was billed";
inline constexpr const char* kChatFlaggedServer =
    "this server was flagged as dishonest — not redeeming more credit into it. Switch servers (or restart the app) "
    "to retry.";

// The command's arguments, already checked by the dispatcher.
ChatArgs chat_args_of(const Args& a);

// The whole call, under the transport's exclusive-use lock: the free answer or the ChatReply as JSON.
// A turn cancelled by cancel_chat (before or during the call) ends at its next step: with
// kChatNotSent while its chat request has not left, else with the transport's cancel text.
Task<Result<Json>> run_chat(std::shared_ptr<AppHandle> app, Transport& t, ChatArgs args);

}  // namespace corvl
