// The refusing commands of this platform: phone-only commands, OCR and the entity detector.
#include <gtest/gtest.h>

#include "account/account_test_support.hpp"
#include "attachments/smart_guard.hpp"
#include "common/base64.hpp"

namespace corvl {
namespace {

using testing_support::call_command;
using testing_support::ScopedDataHome;
using testing_support::TempDir;
using testing_support::write_bytes;

// What a command answered together with what it printed to stdout while it ran.
struct Outcome {
  Result<Json> result;
  std::string log;
};

Outcome run(TestApp& app, std::string_view name, const Json& args) {
  ::testing::internal::CaptureStdout();
  auto r = call_command(app, name, args);
  // Braced initialisers run left to right, so the reply is moved first and the capture ends last.
  return {std::move(r), ::testing::internal::GetCapturedStdout()};
}

TEST(PhoneOnlyCommands, RefuseWithTheirTextsAfterTheArgumentsAreRead) {
  TestApp app;
  const std::string share = "share_text is the iOS export path — desktop saves via the browser download";
  const std::string pick = "the native picker is only available on iOS";
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  // Empty and filled arguments, and different sources, must all get the same text: the refusal
  // does not depend on the values.
  for (const auto& c : std::vector<Case>{
           {"share_text", {{"filename", ""}, {"text", ""}}, share},
           {"share_text", {{"filename", "handover.md"}, {"text", "# notes"}}, share},
           {"pick_image", {{"source", "library"}}, pick},
           {"pick_image", {{"source", "scanner"}}, pick},
       }) {
    auto r = call_command(app, c.name, c.args);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error_text(), c.error);
  }
  // Without its "text" argument the command must fail with another error that names the argument,
  // which shows that arguments are read before the refusal.
  auto missing = call_command(app, "share_text", {{"filename", "a.md"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error_text(), share);
  EXPECT_NE(missing.error_text().find("text"), std::string::npos);
}

TEST(OcrCommands, DecodeFirstThenRefuseWithTheirLogLines) {
  TestApp app;
  // The eight-byte PNG signature serves all three commands, the PDF ones too, because the work
  // step refuses without looking at the bytes.
  const std::string image = base64_encode(std::string("\x89PNG\r\n\x1a\n", 8));
  struct Case {
    const char* name;
    std::string bad_data_prefix;
    std::string warning;  // empty: the command logs nothing
  };
  for (const auto& c : std::vector<Case>{
           {"ocr_scan", "bad image data: ", "[ocr] recognition failed: ocr-unsupported-platform"},
           {"pdf_ocr", "bad pdf data: ", "[pdf] render/OCR failed: ocr-unsupported-platform"},
           {"pdf_pages", "bad pdf data: ", ""},
       }) {
    auto refused = run(app, c.name, {{"image", image}});
    ASSERT_FALSE(refused.result) << c.name;
    EXPECT_EQ(refused.result.error_text(), "ocr-unsupported-platform");
    // pdf_pages has no warning prefix, so its refusal must leave the log empty; the other two must
    // print prefix and reason.
    if (c.warning.empty())
      EXPECT_EQ(refused.log, "") << c.name;
    else
      EXPECT_NE(refused.log.find(c.warning), std::string::npos) << c.name << ": " << refused.log;

    // Padding in the middle makes this invalid base64. The command ends at decoding, before the
    // work step, so even the commands with a warning log nothing.
    auto bad = run(app, c.name, {{"image", "QU=D"}});
    ASSERT_FALSE(bad.result);
    EXPECT_TRUE(bad.result.error_text().starts_with(c.bad_data_prefix)) << bad.result.error_text();
    // The decoder's own reason has to follow the prefix.
    EXPECT_GT(bad.result.error_text().size(), c.bad_data_prefix.size());
    EXPECT_EQ(bad.log, "") << c.name;
  }
}

TEST(SmartModelFiles, BothFilesInOneFolderAndTheFirstFolderWins) {
  TempDir a, b;
  auto put = [](const std::filesystem::path& base, const char* name) {
    std::filesystem::create_directories(base / "models/gliner");
    write_bytes(base / "models/gliner" / name, "x");
  };
  // The first base is an error, as when a folder cannot be determined. The search must pass over
  // it and go on to the next.
  std::vector<Result<std::filesystem::path>> bases{err("unknown path"), a.path(), b.path()};
  EXPECT_FALSE(find_smart_model_files(bases));
  put(a.path(), "model.onnx");
  put(b.path(), "tokenizer.json");
  EXPECT_FALSE(find_smart_model_files(bases));  // one file per folder is not a pair
  // Now b holds the pair while a still has only the model, so b is found although a comes earlier.
  put(b.path(), "model.onnx");
  auto found = find_smart_model_files(bases);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->model, b.path() / "models/gliner/model.onnx");
  // With its second file a is complete too, and being earlier in the list it now wins over b.
  put(a.path(), "tokenizer.json");
  found = find_smart_model_files(bases);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->tokenizer, a.path() / "models/gliner/tokenizer.json");
}

TEST(SmartDetect, MissingModelsThenNotBuiltWhileAvailabilityStaysFalse) {
  TempDir home;
  ScopedDataHome scoped(home.path());
  TestApp app;
  const Json args = {{"texts", {"Ann Smith lives at 4 Elm Road"}}, {"labels", {"person", "address"}}};
  // No model files exist yet, so the command stops at the lookup, before any blocking task starts,
  // and logs nothing.
  auto missing = run(app, "smart_detect", args);
  ASSERT_FALSE(missing.result);
  EXPECT_EQ(missing.result.error_text(), "smart-guard model not installed");
  EXPECT_EQ(missing.log, "");

  auto models = home.path() / "com.corvelline.app/models/gliner";
  std::filesystem::create_directories(models);
  // Placeholder contents are enough: the lookup succeeds once both files exist, and the refusal
  // then comes from the detector step, which is logged.
  write_bytes(models / "model.onnx", "onnx");
  write_bytes(models / "tokenizer.json", "{}");
  auto refused = run(app, "smart_detect", args);
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error_text(), "smart-guard feature not built");
  EXPECT_NE(refused.log.find("[detect] semantic scan failed: smart-guard feature not built"), std::string::npos)
      << refused.log;
  // Both model files are still in place here, so their presence alone must not make the feature
  // count as available.
  EXPECT_EQ(*call_command(app, "smart_available", Json::object()), Json(false));
}

}  // namespace
}  // namespace corvl
