/*
 * Works on UTF-8 text one sequence at a time. decode_at judges the bytes at one position, and walk
 * steps through the text with it, handing a callback either a code point or the extent of an
 * invalid run. Trimming, splitting and lower-casing are such callbacks, and treat invalid bytes as
 * ordinary non-space content. check_utf8 calls decode_at itself because it stops at the first bad
 * sequence and must tell a cut-off one from a wrong one.
 */
#include "common/unicode_text.hpp"

#include <locale.h>
#include <wctype.h>

#include <optional>

namespace corvl {

namespace {

// One decoded code point and its length in bytes; nullopt for an invalid sequence.
struct Decoded {
  char32_t c;
  std::size_t len;
};

// Length of the invalid prefix at `s[i]` (1..3), or 0 with `out` set for a valid sequence;
// `incomplete` tells a sequence cut off by the end of the text.
std::size_t decode_at(std::string_view s, std::size_t i, Decoded& out, bool& incomplete) {
  incomplete = false;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // `i` must lie inside the text; both loops that call this test it first.
  unsigned char c0 = b(i);
  if (c0 < 0x80) {
    out = {c0, 1};
    return 0;
  }
  std::size_t need;
  // Bounds for the second byte, narrowed for four lead bytes: e0 and f0 raise the lower bound to
  // refuse overlong forms, ed lowers the upper one to refuse surrogates, and f4 lowers it to stop
  // at 0x10ffff.
  unsigned char lo = 0x80, hi = 0xbf;
  if (c0 >= 0xc2 && c0 <= 0xdf) {
    need = 2;
  } else if (c0 >= 0xe0 && c0 <= 0xef) {
    need = 3;
    if (c0 == 0xe0) lo = 0xa0;
    if (c0 == 0xed) hi = 0x9f;
  } else if (c0 >= 0xf0 && c0 <= 0xf4) {
    need = 4;
    if (c0 == 0xf0) lo = 0x90;
    if (c0 == 0xf4) hi = 0x8f;
  } else {
    // A stray continuation byte, or a byte that cannot start a sequence, is invalid on its own;
    // decoding can resume at the next byte.
    return 1;
  }
  // Keeps the payload bits of the lead byte; each later byte adds six. For e2 84 aa: 0x2, then
  // 0x84, then 0x212a.
  char32_t cp = c0 & (need == 2 ? 0x1f : need == 3 ? 0x0f : 0x07);
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) {
      incomplete = true;
      return k;
    }
    unsigned char ck = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xbf;
    // The offending byte is not counted, since it may start a valid character: in e2 41 one byte
    // is invalid and "A" is decoded next.
    if (ck < l || ck > h) return k;
    cp = (cp << 6) | (ck & 0x3f);
  }
  out = {cp, need};
  return 0;
}

// Inverse of decode_at, without a range check, so `c` must be a valid code point. 0xe9 becomes c3
// a9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// Created on the first call and kept for the life of the process, independent of the global
// locale. A failure gives a null locale, which is kept as well.
locale_t unicode_ctype() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// Walks the text calling f(code point or nullopt, start, length).
template <class F>
void walk(std::string_view s, F&& f) {
  // Both branches advance by at least one byte, so the loop ends on any input.
  for (std::size_t i = 0; i < s.size();) {
    Decoded d{};
    bool incomplete = false;
    std::size_t bad = decode_at(s, i, d, incomplete);
    if (bad) {
      f(std::optional<char32_t>{}, i, bad);
      i += bad;
    } else {
      f(std::optional<char32_t>{d.c}, i, d.len);
      i += d.len;
    }
  }
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The result points into `s` and is valid as long as its bytes are. For "  a b " `first` is 2 and
// `end` finishes at 5, giving "a b": an inner space leaves `end` alone until a later non-space
// moves it.
std::string_view trim_unicode(std::string_view s) {
  std::size_t first = std::string_view::npos, end = 0;
  walk(s, [&](std::optional<char32_t> c, std::size_t at, std::size_t len) {
    if (c && is_unicode_space(*c)) return;
    if (first == std::string_view::npos) first = at;
    end = at + len;
  });
  if (first == std::string_view::npos) return s.substr(s.size());
  return s.substr(first, end - first);
}

std::vector<std::string> split_unicode_space(std::string_view s) {
  std::vector<std::string> parts;
  std::string cur;
  bool in_word = false;
  walk(s, [&](std::optional<char32_t> c, std::size_t at, std::size_t len) {
    if (c && is_unicode_space(*c)) {
      if (in_word) parts.push_back(std::move(cur));
      // A moved-from string has unspecified content, so it is cleared before the next word.
      cur.clear();
      in_word = false;
      return;
    }
    cur.append(s.substr(at, len));
    in_word = true;
  });
  // The last word has no space after it to push it.
  if (in_word) parts.push_back(std::move(cur));
  return parts;
}

std::string to_lower_unicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  locale_t loc = unicode_ctype();
  walk(s, [&](std::optional<char32_t> c, std::size_t at, std::size_t len) {
    if (!c) {
      out.append(s.substr(at, len));
    } else if (*c < 0x80) {
      out.push_back(static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c + 32 : *c));
    } else if (*c == 0x130) {
      out += "i\xcc\x87";  // capital I with dot above lowers to two code points
    } else if (*c == 0x212a) {
      out.push_back('k');  // Kelvin sign
    } else {
      // towlower_l maps one code point to one, so a two-code-point result needs its own branch
      // above. Without a locale, non-ASCII characters stay as they are.
      char32_t l = loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(*c), loc)) : *c;
      append_utf8(out, l);
    }
  });
  return out;
}

Result<void> check_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Decoded d{};
    bool incomplete = false;
    std::size_t bad = decode_at(s, i, d, incomplete);
    if (bad) {
      // For "a" followed by e2 84 this reports index 1: the bytes present are right, but the third
      // is missing.
      if (incomplete) return err("incomplete utf-8 byte sequence from index " + std::to_string(i));
      return err("invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(i));
    }
    i += d.len;
  }
  return ok();
}

}  // namespace corvl
