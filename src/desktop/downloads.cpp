/*
 * Turns a name suggested by the page into a free path in one folder, and builds the event that
 * reports the outcome.
 */
#include "desktop/downloads.hpp"

#include <glib.h>

#include <cstdlib>

namespace corvl {

std::string download_base_name(std::string_view suggested) {
  auto slash = suggested.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
  std::string out;
  // Read as unsigned, so the bytes of UTF-8 letters, 0x80 and up, pass the test; as signed values
  // they would be negative and dropped.
  for (unsigned char c : base)
    if (c >= 0x20 && c != 0x7f) out.push_back(static_cast<char>(c));
  auto first = out.find_first_not_of(' ');
  auto last = out.find_last_not_of(' ');
  out = first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
  // Checked after trimming, so " .. " also becomes "download".
  if (out.empty() || out == "." || out == "..") return "download";
  return out;
}

Result<std::filesystem::path> download_target(const std::filesystem::path& dir, std::string_view suggested,
                                              const std::function<bool(const std::filesystem::path&)>& exists) {
  const std::string name = download_base_name(suggested);
  if (!exists(dir / name)) return dir / name;
  auto dot = name.rfind('.');
  // A name that only starts with a dot, or has none, counts as all stem: ".profile" becomes
  // ".profile (1)". Otherwise the last dot splits, so "a.tar.gz" becomes "a.tar (1).gz".
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  const std::string stem = name.substr(0, dot), ext = name.substr(dot);
  // Tries 1 to 999, then gives up with an error.
  for (int n = 1; n < 1000; ++n) {
    auto candidate = dir / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!exists(candidate)) return candidate;
  }
  return err("no free file name for " + name);
}

Json download_done_payload(bool ok, std::string_view name, std::string_view suggested, std::string_view error) {
  Json payload = Json::object();
  payload["ok"] = ok;
  payload["name"] = std::string(name);
  payload["suggested"] = std::string(suggested);
  if (!ok) payload["error"] = std::string(error);
  return payload;
}

std::filesystem::path download_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

}  // namespace corvl
