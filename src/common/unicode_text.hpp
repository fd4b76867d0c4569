// Small Unicode helpers on UTF-8 text: white space (the White_Space property), trimming,
// lower-casing and the UTF-8 validity check with its error text.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace corvl {

bool is_unicode_space(char32_t c);
// Removes leading and trailing white space. Invalid UTF-8 sequences count as non-space.
std::string_view trim_unicode(std::string_view s);
// Splits at every run of white space; no empty parts.
std::vector<std::string> split_unicode_space(std::string_view s);
// Full lower-casing of valid UTF-8 (invalid sequences are copied unchanged).
std::string to_lower_unicode(std::string_view s);
// ok, or "invalid utf-8 sequence of N bytes from index I" / "incomplete utf-8 byte sequence from index I".
Result<void> check_utf8(std::string_view s);

}  // namespace corvl
