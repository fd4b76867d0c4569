/*
 * Checks name cleaning, the choice of a free target and the event's payload from tables of cases,
 * without touching the disk.
 */
#include "desktop/downloads.hpp"

#include <gtest/gtest.h>

#include <set>

namespace corvl {
namespace {

TEST(Downloads, BaseNameOnly) {
  struct Case {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"handover.md", "handover.md"},
      {"../../.ssh/authorized_keys", "authorized_keys"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"dir/", "download"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"  spaced name.md  ", "spaced name.md"},
      {"bad\nname\t.md", "badname.md"},
  };
  // Covers both kinds of slash, names that end up empty or as dots, outer spaces, and control
  // characters, which are removed and not replaced by anything.
  for (const auto& c : cases) EXPECT_EQ(download_base_name(c.suggested), c.name) << c.suggested;
}

TEST(Downloads, NeverOverAnExistingFile) {
  std::set<std::filesystem::path> taken = {"/d/chat.md", "/d/chat (1).md", "/d/.profile", "/d/README"};
  // Stands in for the file system: a path exists exactly when it is in `taken`.
  auto exists = [&](const std::filesystem::path& p) { return taken.count(p) > 0; };
  struct Case {
    const char* suggested;
    const char* target;
  } cases[] = {
      {"new.md", "/d/new.md"},
      {"x/chat.md", "/d/chat (2).md"},
      {".profile", "/d/.profile (1)"},
      {"README", "/d/README (1)"},
  };
  for (const auto& c : cases) {
    // "x/chat.md" loses its folder first, then finds "chat.md" and "chat (1).md" taken and gets
    // number 2.
    auto t = download_target("/d", c.suggested, exists);
    ASSERT_TRUE(t) << c.suggested;
    EXPECT_EQ(*t, c.target) << c.suggested;
  }
  // With every name taken the search must end in an error and not loop on or return a used path.
  EXPECT_FALSE(download_target("/d", "full.md", [](const std::filesystem::path&) { return true; }));
}

TEST(Downloads, DoneEventNamesTheFileAndTheNameThePageAskedFor) {
  struct Case {
    bool ok;
    const char* name;
    const char* suggested;
    const char* error;
    const char* payload;
  } cases[] = {
      {true, "chat (1).md", "chat.md", "", R"({"ok":true,"name":"chat (1).md","suggested":"chat.md"})"},
      {true, "x.md", "../x.md", "ignored", R"({"ok":true,"name":"x.md","suggested":"../x.md"})"},
      {false, "chat.md", "chat.md", "Permission denied",
       R"({"ok":false,"name":"chat.md","suggested":"chat.md","error":"Permission denied"})"},
      {false, "", "", "", R"({"ok":false,"name":"","suggested":"","error":""})"},
  };
  // Compares the serialized text, so key order counts as well. An error passed with ok true is
  // left out, while a failure keeps its "error" key even when the text is empty.
  for (const auto& c : cases)
    EXPECT_EQ(download_done_payload(c.ok, c.name, c.suggested, c.error).dump(), c.payload) << c.payload;
}

}  // namespace
}  // namespace corvl
