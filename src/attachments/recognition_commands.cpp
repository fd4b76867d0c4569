// The native OCR, page rendering and entity detection commands. None of the engines is built on
// this platform, so each work step refuses; decoding, tasks and logging stay as they would be.
#include <string>

#include "attachments/pdf_text.hpp"
#include "attachments/smart_guard.hpp"
#include "common/base64.hpp"
#include "runtime/commands.hpp"
#include "runtime/log.hpp"

namespace corvl {

namespace {

inline constexpr const char* kOcrUnsupported = "ocr-unsupported-platform";

// The texts in which the three OCR commands differ; run_ocr_command holds the steps they share.
struct OcrTexts {
  const char* decode;   // prefix of a base64 failure
  const char* task;     // prefix of a failed blocking task
  const char* warning;  // prefix of the work-step failure line; nullptr: none
  std::string (*success)(const Json& reply, std::size_t image_bytes);  // the information line
};

std::string ocr_scan_line(const Json& lines, std::size_t bytes) {
  return "[ocr] on-device OCR read " + std::to_string(lines.size()) + " text lines from " + std::to_string(bytes) +
         "-byte image";
}
// The byte count is not needed here, but the parameter must stay to match the success pointer in
// OcrTexts. A reply that is not a string counts as 0 characters.
std::string pdf_ocr_line(const Json& text, std::size_t) {
  return "[pdf] rendered+OCR read " + std::to_string(text.is_string() ? utf8_length(text.get<std::string>()) : 0) +
         " chars";
}
std::string pdf_pages_line(const Json& pages, std::size_t) {
  return "[pdf] rendered " + std::to_string(pages.size()) + " page(s) for redaction";
}

// Refuses whatever the bytes are, so input that decodes ends in the failure branch of
// run_ocr_command.
Result<Json> ocr_work_step(std::vector<std::uint8_t>) { return err(kOcrUnsupported); }

// ctx and args refer into the frame of the calling coroutine. That works because each caller
// awaits this task at once; a task left running after its caller ended would hold dangling
// references. texts is copied into this task's own frame.
Task<Result<Json>> run_ocr_command(CommandContext& ctx, const Args& args, OcrTexts texts) {
  auto bytes = base64_decode(args.text("image"));
  if (!bytes) co_return err(texts.decode + bytes.error_text());
  // Read before the vector is moved into the task below, since the success line needs the original
  // size.
  const std::size_t size = bytes->size();
  // A placeholder that the task's result replaces; the catch branches return without using it.
  Result<Json> out = err("");
  try {
    out = co_await run_blocking(ctx.app->runtime(),
                                [data = std::move(*bytes)]() mutable { return ocr_work_step(std::move(data)); });
  } catch (const std::exception& e) {
    // An exception out of the blocking task becomes an error reply with the command's task prefix,
    // and no log line is written.
    co_return err(texts.task + std::string(e.what()));
  } catch (...) {
    co_return err(texts.task + std::string("unknown failure"));
  }
  if (!out) {
    // The null check comes first because a command without a warning passes nullptr, which must
    // not be joined to a string.
    if (texts.warning) log_warn(kLogApp, texts.warning + out.error_text());
    co_return out;
  }
  log_info(kLogApp, texts.success(*out, size));
  co_return out;
}

}  // namespace

Task<Result<Json>> cmd_ocr_scan(CommandContext ctx, Args args) {
  co_return co_await run_ocr_command(ctx, args,
                                     {"bad image data: ", "ocr task failed: ", "[ocr] recognition failed: ", &ocr_scan_line});
}

Task<Result<Json>> cmd_pdf_ocr(CommandContext ctx, Args args) {
  co_return co_await run_ocr_command(ctx, args, {"bad pdf data: ", "pdf-ocr task failed: ", "[pdf] render/OCR failed: ", &pdf_ocr_line});
}

Task<Result<Json>> cmd_pdf_pages(CommandContext ctx, Args args) {
  // The nullptr makes a refused page rendering silent: the caller gets the error, the log gets
  // nothing.
  co_return co_await run_ocr_command(ctx, args, {"bad pdf data: ", "pdf-pages task failed: ", nullptr, &pdf_pages_line});
}

Task<Result<Json>> cmd_smart_detect(CommandContext ctx, Args args) {
  // The lookup comes before any task or logging, so missing model files give a quiet, fixed
  // answer.
  auto files = find_smart_model_files(smart_model_bases());
  if (!files) co_return err(kSmartModelMissing);
  Result<Json> out = err("");
  try {
    // Texts, labels and file paths are captured by value, so the task owns what it works on. The
    // lambda is mutable because it moves the two lists on to the detector.
    out = co_await run_blocking(ctx.app->runtime(),
                                [texts = args.texts("texts"), labels = args.texts("labels"), files = *files]() mutable {
                                  return run_smart_detector(std::move(texts), std::move(labels), files);
                                });
  } catch (const std::exception& e) {
    co_return err(std::string("detect task failed: ") + e.what());
  } catch (...) {
    co_return err("detect task failed: unknown failure");
  }
  if (!out) {
    log_warn(kLogApp, "[detect] semantic scan failed: " + out.error_text());
    co_return out;
  }
  // Counts texts with at least one match, not the matches themselves. A reply of three entries,
  // two empty arrays and one with four hits, is logged as 3 text(s) and 1 with matches.
  std::size_t with_hits = 0;
  for (const auto& hits : *out)
    if (hits.is_array() && !hits.empty()) ++with_hits;
  log_info(kLogApp, "[detect] semantic scan of " + std::to_string(out->size()) + " text(s): " +
                        std::to_string(with_hits) + " with matches");
  co_return out;
}

}  // namespace corvl
