// The stored unit of the vault files and the conversation list entry made from it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "wallet/wallet_key.hpp"

namespace corvl {

// One vault file's content: a conversation (or the pending list) and the time it was saved.
struct Record {
  std::uint64_t updated = 0;  // Unix milliseconds
  Json session;               // opaque: made by the page
};

// One entry of the conversation list.
struct SessionSummary {
  std::string id;
  std::string title;
  std::optional<std::string> model;
  std::uint64_t updated = 0;
  std::uint64_t count = 0;
  bool operator==(const SessionSummary&) const = default;
};

// Compact JSON {"updated","session"}; the strict reader needs both keys and ignores others.
Result<std::string> record_to_json(const Record& r);
Result<Record> record_from_value(const Json& value);

// A file's bytes: an aes-256-gcm envelope sealed with `key`, else the older plain Record.
Result<Record> read_vault_file(const WalletKey& key, std::string_view bytes);
// The compact envelope JSON of a fresh seal of the Record.
Result<std::string> encrypt_record(const WalletKey& key, const Record& r);

// nullopt when the session has no string `id`.
std::optional<SessionSummary> session_summary(const Record& r);
// {"id","title","model","updated","count"} in that order.
Json summary_to_json(const SessionSummary& s);

}  // namespace corvl
