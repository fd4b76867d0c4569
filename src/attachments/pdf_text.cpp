/*
 * Extracts PDF text through a separately loaded reader module and offers it as a command. The
 * command decodes the base64 input, runs the extraction as a blocking task and logs either a
 * warning or the character count. All extractions share one reader, loaded on the first call; if
 * loading fails, the stored reason is returned by each later call as well.
 */
#include "attachments/pdf_text.hpp"

#include <dlfcn.h>

#include <filesystem>

#include "common/base64.hpp"
#include "runtime/commands.hpp"
#include "runtime/log.hpp"

namespace corvl {

namespace {

using PdfTextFn = int (*)(const unsigned char*, std::size_t, char**, std::size_t*);
using PdfFreeFn = void (*)(char*);

struct PdfReader {
  PdfTextFn text = nullptr;
  PdfFreeFn free = nullptr;
  std::string error;  // why the module could not be loaded
};

// The reader module beside the executable, loaded once and kept.
const PdfReader& pdf_reader() {
  static const PdfReader reader = [] {
    PdfReader r;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, only the bare file name remains and dlopen looks for it on its
    // usual search path.
    const auto path = (ec ? std::filesystem::path() : exe.parent_path()) / "libcorvl_pdf_reader.so";
    // RTLD_NOW resolves symbols here, so an unresolved function is reported as a load error and
    // not in the middle of an extraction.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* why = dlerror();
      r.error = why ? why : path.string();
      return r;
    }
    r.text = reinterpret_cast<PdfTextFn>(dlsym(module, "corvl_pdf_text"));
    r.free = reinterpret_cast<PdfFreeFn>(dlsym(module, "corvl_pdf_free"));
    if (!r.text || !r.free) r.error = path.string() + " is not the PDF reader";
    return r;
  }();
  return reader;
}

}  // namespace

Result<std::string> extract_pdf_text(const std::vector<std::uint8_t>& bytes) {
  const PdfReader& reader = pdf_reader();
  if (!reader.error.empty()) return err(std::string(kPdfReaderMissing) + ": " + reader.error);
  char* out = nullptr;
  std::size_t size = 0;
  const int rc = reader.text(bytes.data(), bytes.size(), &out, &size);
  if (rc == 2) return err(kPdfLocked);
  if (rc != 0 || !out) return err(kPdfUnreadable);
  std::string text(out, size);
  // The module allocated the buffer, so its own function must release it, after the copy above.
  reader.free(out);
  return text;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped: é is C3 A9, and only C3 counts.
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
