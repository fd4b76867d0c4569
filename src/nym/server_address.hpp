// The relay server's Nym address: checking it and finding the one to use.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/asio.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "runtime/app_handle.hpp"
#include "wallet/wallet.hpp"

namespace corvl {

// The trimmed text must be a Nym recipient address; else
// "invalid corvl-server address: " and a hint.
Result<void> parse_server_address(std::string_view text);
// The wallet's stored server, else CORVL_SERVER_ADDRESS, else the configuration file, else
// the built-in address. Never fails.
std::string resolve_server_address(const Wallet& wallet);
// An explicit non-blank server (checked, trimmed), else the wallet's resolved address.
Task<Result<std::string>> configured_server_address(std::shared_ptr<AppHandle> app, std::optional<std::string> server);
// The texts of `items` that are valid addresses, unchanged and in order.
std::vector<std::string> parse_server_identities(const Json& items);
// Every address of the relay server that `address` reaches, as that server announced them (the
// wallet's list when it names `address`), else `address` alone.
std::vector<std::string> server_addresses(const Wallet& wallet, const std::string& address);
// The address fixed at build time (the CORVL_BUILTIN_SERVER setting).
std::string builtin_server_address();

// The configuration file is read only when it is a regular file of at most this size.
inline constexpr std::size_t kConfigFileLimit = 64 * 1024;

}  // namespace corvl
