// The page's content security policy, sent as a response header with every HTML page.
#pragma once
#include <span>
#include <string>
#include <string_view>

namespace corvl {

// The page's one inline <style> element carries nonce="__STYLE_NONCE__"; every load replaces it.
inline constexpr std::string_view kStyleNoncePlaceholder = "__STYLE_NONCE__";

// The 11 directives; script-src gains one 'sha256-…' per hash source, style-src the nonce.
std::string content_policy(std::span<const std::string_view> script_hashes, std::string_view style_nonce);

// A fresh nonce: 16 random bytes in base64.
std::string new_style_nonce();

// The page with every nonce="__STYLE_NONCE__" attribute set to `nonce`.
std::string with_style_nonce(std::string_view html, std::string_view nonce);

}  // namespace corvl
