// What our scheme answers for a path: the asset's bytes, its type, and for HTML the policy.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "desktop/assets.hpp"

namespace corvl {

struct PageResponse {
  std::string path;  // the table entry served
  std::string body;
  std::string_view stored;  // instead of body, for an asset kept as it is: read-only data, no copy
  std::string content_type;
  std::string content_policy;  // set for HTML pages
  const AssetEntry* entry = nullptr;

  std::string_view bytes() const { return stored.empty() ? std::string_view(body) : stored; }
  // Not for the web view's memory cache: a page, or a large asset.
  bool read_once() const { return (entry && entry->size >= kReadOnceAssetBytes) || path.ends_with(".html"); }
};

struct PageSource {
  std::span<const AssetEntry> table;
  std::span<const std::string_view> index_hashes;  // hashes of the inline scripts of /index.html
  bool automation = false;                         // serves the two test pages below
};

// Automation only: index.html with a marker statement put in front of each inline script,
// served with the build's hashes (the scripts must not run) or with fresh ones (they must).
inline constexpr std::string_view kTamperedPage = "/__e2e_tampered.html";
inline constexpr std::string_view kRehashedPage = "/__e2e_rehashed.html";
inline constexpr std::string_view kScriptMarker = "window.__e2eRan=(window.__e2eRan||0)+1;";

Result<PageResponse> serve_page_path(const PageSource& source, std::string_view path);

// Every inline script of the page with `marker` put in front of its text.
std::string mark_inline_scripts(std::string_view html, std::string_view marker);

}  // namespace corvl
