/*
 * Builds the page's policy text and ties it to the markup: the same nonce must go to both
 * content_policy and with_style_nonce, or the page's style element no longer matches its policy.
 */
#include "desktop/content_policy.hpp"

#include <openssl/rand.h>

#include <cstdlib>

#include "common/base64.hpp"

namespace corvl {

std::string content_policy(std::span<const std::string_view> script_hashes, std::string_view style_nonce) {
  std::string script_src = "'self' 'wasm-unsafe-eval'";
  for (auto h : script_hashes) script_src += " '" + std::string(h) + "'";
  std::string style_src = "'self' 'unsafe-inline'";
  // Once a nonce is listed, browsers ignore 'unsafe-inline' for style elements; style attributes
  // stay allowed through style-src-attr.
  if (!style_nonce.empty()) style_src += " 'nonce-" + std::string(style_nonce) + "'";
  return "base-uri 'self'; "
         "connect-src 'self' ipc:; "
         "default-src 'self'; "
         "font-src 'self'; "
         "frame-src 'none'; "
         "img-src 'self' data: blob:; "
         "object-src 'none'; "
         "script-src " + script_src + "; "
         "style-src " + style_src + "; "
         "style-src-attr 'unsafe-inline'; "
         "worker-src 'self' blob:";
}

std::string new_style_nonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string with_style_nonce(std::string_view html, std::string_view nonce) {
  const std::string from = "nonce=\"" + std::string(kStyleNoncePlaceholder) + "\"";
  const std::string to = "nonce=\"" + std::string(nonce) + "\"";
  std::string out;
  out.reserve(html.size() + 32);
  std::size_t at = 0;
  for (;;) {
    std::size_t hit = html.find(from, at);
    if (hit == std::string_view::npos) break;
    // The search runs over the original text and resumes after the match, so an inserted nonce is
    // not scanned again. A 24-character nonce replaces the 15-character placeholder, which adds 9
    // characters per match.
    out.append(html.substr(at, hit - at)).append(to);
    at = hit + from.size();
  }
  out.append(html.substr(at));
  return out;
}

}  // namespace corvl
