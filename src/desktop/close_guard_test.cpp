/*
 * Checks both halves of the close warning: which entries of the page's list are kept, and the
 * exact wording made from them.
 */
#include "desktop/close_guard.hpp"

#include <gtest/gtest.h>

namespace corvl {
namespace {

TEST(CloseGuard, ThePagesListKeepsEntriesWithTextTitleAndReason) {
  const Json list = Json::parse(R"([{"title":"Trip plans","why":"No space left on device"},{"title":"x"},
    {"title":3,"why":"w"},"text",null,{"title":"","why":""}])");
  const auto got = unsaved_from_page(list);
  // Only the first and last entries have both texts; an empty string counts as text.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].title, "Trip plans");
  EXPECT_EQ(got[0].why, "No space left on device");
  EXPECT_EQ(got[1].title, "");
  // A single object is not taken as a list of one.
  for (const char* other : {"null", "{}", R"({"title":"a","why":"b"})", "7"})
    EXPECT_TRUE(unsaved_from_page(Json::parse(other)).empty()) << other;
}

TEST(CloseGuard, TheMessageNamesEachConversationAndWhy) {
  const auto one = unsaved_message({{"Trip plans", "No space left on device"}});
  EXPECT_EQ(one.heading, "A conversation is not saved");
  EXPECT_EQ(one.body,
            "“Trip plans” — No space left on device\n\nIf the window closes now, it is lost. Keep the window open to "
            "fix the cause (for example, free some disk space): it is saved again within a minute, and again when "
            "you close the window.");
  std::vector<UnsavedConversation> many{{"", ""}};
  // Eleven named conversations follow the untitled one, twelve in all.
  for (int i = 1; i < 12; ++i) many.push_back({"c" + std::to_string(i), "the system keyring is locked"});
  const auto m = unsaved_message(many);
  EXPECT_EQ(m.heading, "12 conversations are not saved");
  EXPECT_TRUE(m.body.starts_with("“untitled” — not stored yet\n“c1” — the system keyring is locked\n")) << m.body;
  // The untitled one and c1 to c9 fill the ten lines.
  EXPECT_NE(m.body.find("“c9” — the system keyring is locked\nand 2 more\n\nIf the window closes now, they are lost."),
            std::string::npos)
      << m.body;
  // c10 and c11 appear only in the count.
  EXPECT_EQ(m.body.find("c10"), std::string::npos);
}

}  // namespace
}  // namespace corvl
