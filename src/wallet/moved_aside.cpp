/*
 * Lists the regular files in a folder whose names carry a backup's numbers, newest first. Each
 * name is parsed to a number pair, the pairs are sorted with their paths, and the paths alone are
 * returned. A folder that cannot be opened gives an empty list.
 */
#include "wallet/moved_aside.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <tuple>

namespace corvl {

namespace fs = std::filesystem;

namespace {

// from_chars takes no sign or space here, and stopping before the end refuses "12x". The largest
// 64-bit value has 20 digits; a bigger number fails as out of range.
std::optional<std::uint64_t> whole_number(std::string_view s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// (n, k) of "wallet.corrupt.<n>.json" (k 0) or "wallet.corrupt.<n>.<k>.json", the names the load
// moves an unreadable file to; nothing for any other name.
std::optional<std::pair<std::uint64_t, std::uint64_t>> backup_order(std::string_view name) {
  constexpr std::string_view head = "wallet.corrupt.", tail = ".json";
  if (!name.starts_with(head) || !name.ends_with(tail)) return std::nullopt;
  // "wallet.corrupt.json" passes both tests by sharing a dot; the length then wraps round, substr
  // yields "json", and that is no number.
  std::string_view mid = name.substr(head.size(), name.size() - head.size() - tail.size());
  const auto dot = mid.find('.');
  auto n = whole_number(mid.substr(0, dot));
  if (!n) return std::nullopt;
  if (dot == std::string_view::npos) return std::pair{*n, std::uint64_t{0}};
  auto k = whole_number(mid.substr(dot + 1));
  if (!k) return std::nullopt;
  return std::pair{*n, *k};
}

}  // namespace

std::vector<fs::path> moved_aside_wallets(const fs::path& dir) {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, fs::path>> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto order = backup_order(it->path().filename().string());
    if (order && it->is_regular_file(ec)) found.emplace_back(order->first, order->second, it->path());
  }
  // Numbers are compared, not text, so .10 comes before .9.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a > b; });
  std::vector<fs::path> out;
  for (auto& f : found) out.push_back(std::move(std::get<2>(f)));
  return out;
}

}  // namespace corvl
