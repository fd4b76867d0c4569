#include "attachments/pdf_text.hpp"

#include <poppler-document.h>
#include <poppler-page.h>

#include <climits>
#include <memory>

#include "common/base64.hpp"
#include "runtime/commands.hpp"
#include "runtime/log.hpp"

namespace corvl {

Result<std::string> extract_pdf_text(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return err(kPdfUnreadable);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
  if (!doc) return err(kPdfUnreadable);
  if (doc->is_locked()) return err(kPdfLocked);
  std::string text;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (i > 0) text.push_back('\n');
    if (!page) continue;
    auto utf8 = page->text().to_utf8();
    text.append(utf8.begin(), utf8.end());
  }
  return text;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

Task<Result<Json>> cmd_pdf_text(CommandContext ctx, Args args) {
  auto bytes = base64_decode(args.text("image"));
  if (!bytes) co_return err("bad pdf data: " + bytes.error_text());
  Result<std::string> text = err("");
  try {
    text = co_await run_blocking(ctx.app->runtime(), [data = std::move(*bytes)] { return extract_pdf_text(data); });
  } catch (const std::exception& e) {
    co_return err(std::string("pdf task failed: ") + e.what());
  } catch (...) {
    co_return err("pdf task failed: unknown failure");
  }
  if (!text) {
    log_warn(kLogApp, "[pdf] extraction failed: " + text.error_text());
    co_return text.error();
  }
  log_info(kLogApp, "[pdf] extracted " + std::to_string(utf8_length(*text)) + " chars of text layer");
  co_return Json(std::move(*text));
}

}  // namespace corvl
