// Inline <script> elements of an HTML page and their content-policy hash sources.
// Shared by the asset build tool and the desktop layer.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvl {

// Byte range [begin, end) of one inline script's text inside the page.
struct ScriptRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Every <script> element without a src attribute, in document order (HTML comments skipped).
std::vector<ScriptRange> find_inline_scripts(std::string_view html);

// "sha256-<base64 of the SHA-256 of the text>", as a script-src source without its quotes.
std::string script_hash_source(std::string_view script_text);

// The hash sources of all inline scripts of the page, in document order.
std::vector<std::string> inline_script_hashes(std::string_view html);

}  // namespace corvl
