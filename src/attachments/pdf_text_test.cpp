/*
 * Builds small PDF documents in memory and sends them through the extraction function and through
 * the command. The builder writes real cross-reference offsets, so the documents are well formed
 * and a refusal in the tests comes from the inputs that are broken on purpose.
 */
#include "attachments/pdf_text.hpp"

#include <gtest/gtest.h>

#include "account/account_test_support.hpp"
#include "common/base64.hpp"

namespace corvl {
namespace {

using testing_support::call_command;

// A small PDF with one page per entry; an empty entry is a page without a text layer.
std::string make_pdf(const std::vector<std::string>& pages) {
  std::vector<std::string> objects;
  std::string kids;
  const std::size_t n = pages.size();
  // 1 catalog, 2 page tree, 3 font, then a page and its content stream per page.
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  // Page i is object 4 + 2i and its content stream 5 + 2i. Two pages give the kids 4 and 6 with
  // the streams 5 and 7. The order of the push_back calls must keep to this numbering.
  for (std::size_t i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < n; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    // The entry goes into a PDF literal string without escaping, so it must not contain
    // backslashes or unbalanced parentheses.
    std::string stream = pages[i].empty() ? "" : "BT /F1 12 Tf 20 100 Td (" + pages[i] + ") Tj ET";
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, because a cross-reference entry points at the first
    // byte of its object.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  // The table starts with the free entry 0, so its count is one more than the number of objects.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char line[24];
    // The format requires entries of exactly 20 bytes: 10 digits, a space, 5 digits, a space, the
    // letter n, a space and the line break. With the final NUL that is 21 of the 24 bytes.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(PdfText, ReadsEveryPageInOrderAndScansGiveNoText) {
  auto text = extract_pdf_text(bytes_of(make_pdf({"Invoice 4711", "Total 19.99 EUR"})));
  ASSERT_TRUE(text) << text.error_text();
  auto first = text->find("Invoice 4711"), second = text->find("Total 19.99 EUR");
  ASSERT_NE(first, std::string::npos) << *text;
  ASSERT_NE(second, std::string::npos) << *text;
  EXPECT_LT(first, second);

  auto scanned = extract_pdf_text(bytes_of(make_pdf({""})));
  ASSERT_TRUE(scanned) << scanned.error_text();
  // A page without text is a success, not an error; the reader may still return whitespace for it.
  EXPECT_EQ(scanned->find_first_not_of(" \n\r\t\f"), std::string::npos);
}

TEST(PdfText, NonPdfBytesAreRefused) {
  // Zero bytes are turned down by the module's size check before the parser runs. The last input
  // has a PDF header and end marker but no objects between them.
  for (std::string bytes : {std::string(), std::string("hello, not a pdf"), std::string("%PDF-1.4\n%%EOF\n")}) {
    auto text = extract_pdf_text(bytes_of(bytes));
    ASSERT_FALSE(text) << bytes;
    EXPECT_EQ(text.error_text(), kPdfUnreadable);
  }
}

TEST(PdfText, Utf8LengthCountsScalarValues) {
  EXPECT_EQ(utf8_length(""), 0u);
  EXPECT_EQ(utf8_length("abc"), 3u);
  // Seven scalar values from 14 bytes: 2 + 1 + 2 + 1 + 3 + 1 + 4.
  EXPECT_EQ(utf8_length("\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x84"), 7u);  // été € and an emoji
}

TEST(PdfTextCommand, AnswersTextRejectsBadDataAndLogsOnlyExtractionFailures) {
  TestApp app;
  auto r = call_command(app, "pdf_text", {{"image", base64_encode(make_pdf({"Hello Corvelline"}))}});
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_NE(r->get<std::string>().find("Hello Corvelline"), std::string::npos);

  struct Case {
    std::string image, error;
    bool warns;
  };
  // The first two images decode and then fail in the reader, which is logged. The last three fail
  // in the decoder, for missing padding, a length of 5 and the symbol "!" with code 33, so
  // extraction never starts.
  for (const auto& c : std::vector<Case>{
           {"", kPdfUnreadable, true},
           {base64_encode(std::string("plain text file")), kPdfUnreadable, true},
           {"abc", "bad pdf data: Invalid padding", false},
           {"Zm9vY", "bad pdf data: Invalid input length: 5", false},
           {"ab!d", "bad pdf data: Invalid symbol 33, offset 2.", false},
       }) {
    ::testing::internal::CaptureStdout();
    auto bad = call_command(app, "pdf_text", {{"image", c.image}});
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(bad) << c.image;
    EXPECT_EQ(bad.error_text(), c.error);
    // Comparing the two truth values checks both directions: the warning must be there when
    // expected and absent otherwise.
    EXPECT_EQ(out.find("[pdf] extraction failed: " + c.error) != std::string::npos, c.warns) << out;
  }
}

}  // namespace
}  // namespace corvl
