/*
 * Turns a request path into a response: it picks a table entry, then either points at the stored
 * bytes, decodes them into body, or builds an HTML page with its policy. For HTML, script changes
 * come first, then the hashes, then the style nonce.
 */
#include "desktop/page_server.hpp"

#include <vector>

#include "desktop/content_policy.hpp"
#include "desktop/html_scripts.hpp"

namespace corvl {

std::string mark_inline_scripts(std::string_view html, std::string_view marker) {
  std::string out;
  std::size_t at = 0;
  for (const auto& r : find_inline_scripts(html)) {
    out.append(html.substr(at, r.begin - at)).append(marker);
    // The script text itself is copied by the next append, which starts at this offset.
    at = r.begin;
  }
  out.append(html.substr(at));
  return out;
}

Result<PageResponse> serve_page_path(const PageSource& source, std::string_view path) {
  const bool tampered = source.automation && path == kTamperedPage;
  const bool rehashed = source.automation && path == kRehashedPage;
  const AssetEntry* entry = (tampered || rehashed) ? find_asset(source.table, "/index.html")
                                                   : resolve_asset(source.table, path);
  if (!entry) return err("not found");
  PageResponse out;
  out.path = std::string(entry->path);
  out.content_type = std::string(content_type_for(entry->path));
  out.entry = entry;
  // The response only points at the table's data here; body stays empty and bytes() picks stored.
  if (!entry->compressed && !out.path.ends_with(".html")) {
    out.stored = stored_bytes(*entry);
    return out;
  }
  auto bytes = asset_bytes(*entry);
  if (!bytes) return bytes.error();
  if (!out.path.ends_with(".html")) {
    out.body = std::move(*bytes);
    return out;
  }
  std::string html = std::move(*bytes);
  std::vector<std::string> fresh;
  std::vector<std::string_view> hashes(source.index_hashes.begin(), source.index_hashes.end());
  // A tampered page keeps the build's hashes, which no longer match its scripts.
  if (tampered || rehashed) html = mark_inline_scripts(html, kScriptMarker);
  if (rehashed) {
    fresh = inline_script_hashes(html);
    // The views point into fresh, which must live until the policy is built.
    hashes.assign(fresh.begin(), fresh.end());
  }
  const std::string nonce = new_style_nonce();
  // The same nonce must go into the page and its policy.
  out.body = with_style_nonce(html, nonce);
  out.content_policy = content_policy(hashes, nonce);
  return out;
}

}  // namespace corvl
