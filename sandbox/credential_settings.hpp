// How the sandbox's credential service issues books, with its fault switches.
#pragma once
#include <cstdint>
#include <map>
#include <optional>

#include "common/json.hpp"

namespace corvl::sandbox {

struct CredentialSettings {
  std::size_t authorities = 3;
  std::uint64_t total_coins = 100;           // coins per book, published as is
  std::optional<std::uint32_t> expiration;   // nothing: 30 days after the key set was made
  std::optional<std::size_t> bad_share_from; // this authority (from 1) signs shares that do not verify
  bool non_aggregating = false;              // the published aggregated key is not that of the authorities
  std::optional<Json> keys_answer;           // replaces the "fed" of every key reply
  std::map<std::uint64_t, Json> withdraw_answers;  // replaces the "fed" of the n-th withdraw reply (from 1)
  std::uint32_t drop_withdraw_replies = 0;         // the next n withdraw requests are answered, their replies lost
};

}  // namespace corvl::sandbox
