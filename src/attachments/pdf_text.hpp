// Reading the text layer of a PDF file, in memory.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace corvl {

inline constexpr const char* kPdfUnreadable = "not a readable PDF document";
inline constexpr const char* kPdfLocked = "the PDF document is password-protected";
inline constexpr const char* kPdfReaderMissing = "the PDF reader could not be loaded";

// The text of every page in order, pages separated by a line break. Blocking.
Result<std::string> extract_pdf_text(const std::vector<std::uint8_t>& bytes);
// Unicode scalar values in UTF-8 text.
std::size_t utf8_length(std::string_view text);

}  // namespace corvl
