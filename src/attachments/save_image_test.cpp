/*
 * Runs the save_image command against a temporary folder and a fake app: save_choice stands for
 * the user's pick and save_dialog_names records the names the dialog was offered. The cases follow
 * the command's exits in turn: written, refused before the dialog, cancelled, and failed by the
 * system.
 */
#include "attachments/save_image.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "account/account_test_support.hpp"

namespace corvl {
namespace {

using testing_support::call_command;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

struct SaveImage : ::testing::Test {
  TempDir tmp;
  TestApp app;
  void choose(std::optional<std::filesystem::path> p) { app.app->save_choice = std::move(p); }
  Result<Json> save(const std::string& data, const std::string& name = "corvl-image-1.png") {
    return call_command(app, "save_image", {{"data", data}, {"filename", name}});
  }
};

TEST_F(SaveImage, WritesTheDecodedBytesOverAnyEarlierContent) {
  auto target = tmp.path() / "picture.png";
  // The 1000 old bytes outnumber the 8 new ones, so a write without truncation would leave a tail.
  write_bytes(target, std::string(1000, 'x'));
  choose(target);
  auto r = save("iVBORw0KGgo=", "a<b>:c?.png");
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(*r, Json(target.string()));
  EXPECT_EQ(read_bytes(target), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(app.app->save_dialog_names, (std::vector<std::string>{"a<b>:c?.png"}));

  auto empty = tmp.path() / "empty.png";
  choose(empty);
  // Empty data decodes to zero bytes: the write loop never runs, yet opening the file already
  // creates it.
  ASSERT_TRUE(save(""));
  EXPECT_TRUE(std::filesystem::exists(empty));
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

TEST_F(SaveImage, BadDataOpensNoDialogAndCancelWritesNothing) {
  // In the last case the newline is byte 10, found after the four good characters at offsets 0 to
  // 3.
  for (auto [data, text] : std::vector<std::pair<std::string, std::string>>{
           {"abc", "bad image data: Invalid padding"},
           {"Zm9vY", "bad image data: Invalid input length: 5"},
           {"QUJD\n", "bad image data: Invalid symbol 10, offset 4."},
       }) {
    auto r = save(data);
    ASSERT_FALSE(r) << data;
    EXPECT_EQ(r.error_text(), text);
  }
  EXPECT_TRUE(app.app->save_dialog_names.empty());

  choose(std::nullopt);
  auto r = save("QUJD");
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(app.app->save_dialog_names.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST_F(SaveImage, AnUnwritablePlaceGivesTheSystemText) {
  // Opening creates the file but not its missing parent folder.
  choose(tmp.path() / "gone" / "picture.png");
  auto r = save("QUJD");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), "No such file or directory");
  choose(tmp.path());  // a folder
  r = save("QUJD");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), "Is a directory");
}

TEST(SavePathText, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(path_display_text("/home/ann/caf\xc3\xa9.png"), "/home/ann/caf\xc3\xa9.png");
  // The literal is split so that the hex escape ends before the letter b, itself a hex digit.
  EXPECT_EQ(path_display_text("/tmp/a\xff" "b.png"), "/tmp/a\xef\xbf\xbd" "b.png");
}

}  // namespace
}  // namespace corvl
