/*
 * Accepts a server address only when its trimmed text parses as a recipient, and picks the one to
 * use by falling through a fixed chain of sources. Candidates from the environment and the
 * configuration file go through that check, and a failing one counts as absent, while the wallet's
 * stored address is returned as it stands. The asynchronous entry loads the wallet only when the
 * caller names no server.
 */
#include "nym/server_address.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "account/data_dir.hpp"
#include "common/strict_json.hpp"
#include "common/unicode_text.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"
#include "nym/standin/recipient.hpp"

namespace corvl {

namespace {

// Unset, empty-named or not valid UTF-8: absent.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!check_utf8(s)) return std::nullopt;
  return s;
}

std::optional<std::string> accepted(std::string_view text) {
  if (!parse_server_address(text)) return std::nullopt;
  return std::string(trim_unicode(text));
}

// The "serverAddress" of a configuration file, when it is usable.
std::optional<std::string> from_config_file(const std::string& path) {
  struct stat st;
  // Checked before the open, so that a folder, pipe or device is turned away without being read.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kConfigFileLimit)
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is asked for, so a file that grew after the stat shows up as too
  // long instead of being cut to a prefix.
  std::string text(kConfigFileLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kConfigFileLimit || !check_utf8(text)) return std::nullopt;
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;  // a byte-order mark is no JSON
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  auto it = j.find("serverAddress");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return accepted(it->get<std::string>());
}

}  // namespace

Result<void> parse_server_address(std::string_view text) {
  auto trimmed = trim_unicode(text);
  auto r = parse_recipient(trimmed);
  if (r) return ok();
  log_info(kLogNym, "[server] address rejected: " + r.error_text());
  // The hint depends only on an '@' being present: "nope" is told that the gateway is missing,
  // while a bare "@" gets the key hint.
  std::string hint = trimmed.find('@') != std::string_view::npos
                         ? "this is not a valid public key — check for a typo"
                         : "the '@gateway' part is missing — copy the full address from your corvl-server";
  return err("invalid corvl-server address: " + hint);
}

std::string resolve_server_address(const Wallet& wallet) {
  if (wallet.server && !wallet.server->empty()) return *wallet.server;
  if (auto v = env_text("CORVL_SERVER_ADDRESS"))
    if (auto a = accepted(*v)) return *a;
  std::optional<std::string> path;
  // CORVL_CONFIG replaces the HOME path instead of being tried before it. Even an empty value or a
  // missing file leads on to the built-in address, not to HOME's file.
  if (auto c = env_text("CORVL_CONFIG"))
    path = *c;
  else if (auto home = env_text("HOME"))
    path = (std::filesystem::path(*home) / ".corvl" / "cli.json").string();
  if (path)
    if (auto a = from_config_file(*path)) return *a;
  return builtin_server_address();
}

Task<Result<std::string>> configured_server_address(std::shared_ptr<AppHandle> app, std::optional<std::string> server) {
  if (server && !trim_unicode(*server).empty()) {
    if (auto r = parse_server_address(*server); !r) co_return r.error();
    co_return std::string(trim_unicode(*server));
  }
  auto dir = app_data_dir();
  if (!dir) co_return dir.error();
  // The job captures only a pointer: GCC 12 destroys a callable with members twice in run_blocking.
  const std::filesystem::path* folder = &*dir;
  // `folder` points into `dir`, which lives in this coroutine's frame across the await.
  Wallet wallet = co_await run_blocking(app->runtime(), [folder] { return load_wallet(*folder); });
  co_return resolve_server_address(wallet);
}

std::vector<std::string> parse_server_identities(const Json& items) {
  std::vector<std::string> out;
  // Anything but an array gives an empty list, not an error.
  if (!items.is_array()) return out;
  for (auto& v : items)
    if (v.is_string() && parse_server_address(v.get<std::string>())) out.push_back(v.get<std::string>());
  return out;
}

std::vector<std::string> server_addresses(const Wallet& wallet, const std::string& address) {
  const auto& listed = wallet.server_alternates;
  if (std::find(listed.begin(), listed.end(), address) != listed.end()) return listed;
  return {address};
}

}  // namespace corvl
