/*
 * Finds inline scripts with a small forward scanner instead of a full HTML parser, then hashes
 * their exact bytes. find_inline_scripts jumps from one '<' to the next, passes over comments,
 * lets scan_attributes find the end of a script's start tag and find_ci its closing tag.
 * inline_script_hashes cuts each range out of the page and gives it to script_hash_source. The
 * ranges are offsets into the page given, so they hold only while that text is unchanged.
 */
#include "desktop/html_scripts.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>

#include "common/base64.hpp"

namespace corvl {

namespace {

// std::tolower is undefined for negative values other than EOF, hence the cast for bytes above
// 127.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Only s is folded, so word must be given in lower case. Checking at against the size first keeps
// the unsigned subtraction from wrapping.
bool starts_with_ci(std::string_view s, std::size_t at, std::string_view word) {
  if (at > s.size() || s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(s[at + i]) != word[i]) return false;
  return true;
}

std::size_t find_ci(std::string_view s, std::size_t from, std::string_view word) {
  for (std::size_t i = from; i + word.size() <= s.size(); ++i)
    if (starts_with_ci(s, i, word)) return i;
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads the attributes of a start tag from `at` (just after the tag name) to its '>'.
// Returns the index after '>' (npos when the tag never ends); sets has_src.
std::size_t scan_attributes(std::string_view s, std::size_t at, bool& has_src) {
  has_src = false;
  std::size_t i = at;
  while (i < s.size()) {
    while (i < s.size() && (is_space(s[i]) || s[i] == '/')) ++i;
    if (i >= s.size()) break;
    if (s[i] == '>') return i + 1;
    std::size_t name_start = i;
    while (i < s.size() && !is_space(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
    std::string name;
    // The whole name is compared, so data-src does not count as src. A stray '=' gives an empty
    // name and is consumed below, which keeps the loop moving.
    for (std::size_t k = name_start; k < i; ++k) name.push_back(lower(s[k]));
    if (name == "src") has_src = true;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && is_space(s[i])) ++i;
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        // A quoted value runs to the same quote character, so a '>' inside it does not end the
        // tag.
        char q = s[i++];
        while (i < s.size() && s[i] != q) ++i;
        if (i < s.size()) ++i;
      } else {
        while (i < s.size() && !is_space(s[i]) && s[i] != '>') ++i;
      }
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<ScriptRange> find_inline_scripts(std::string_view html) {
  std::vector<ScriptRange> out;
  std::size_t i = 0;
  while (i < html.size()) {
    std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    if (html.compare(lt, 4, "<!--") == 0) {
      std::size_t close = html.find("-->", lt + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    // Seven is the length of "<script". The character after it must end the name, which rules out
    // "<scripts>".
    std::size_t after = lt + 7;
    if (!starts_with_ci(html, lt, "<script") || after >= html.size() ||
        !(is_space(html[after]) || html[after] == '>' || html[after] == '/')) {
      i = lt + 1;
      continue;
    }
    bool has_src = false;
    std::size_t body = scan_attributes(html, after, has_src);
    if (body == std::string_view::npos) break;
    std::size_t close = find_ci(html, body, "</script");
    // A script with no closing tag is not reported, and the search ends there.
    if (close == std::string_view::npos) break;
    if (!has_src) out.push_back({body, close});
    // Goes on after "</script". For "<script>a</script>", after is 7, body 8 and close 9, so the
    // range is [8, 9) and i becomes 17.
    i = close + 8;
  }
  return out;
}

std::string script_hash_source(std::string_view script_text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int len = 0;
  EVP_Digest(script_text.data(), script_text.size(), digest, &len, EVP_sha256(), nullptr);
  // The digest is binary and may hold NUL bytes, so its length is passed explicitly.
  return "sha256-" + base64_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> out;
  for (const auto& r : find_inline_scripts(html)) out.push_back(script_hash_source(html.substr(r.begin, r.end - r.begin)));
  return out;
}

}  // namespace corvl
