/*
 * Checks the fair price estimate and the character count beneath it. A table of conversations pins
 * either a price or the absence of one, and further cases add a thinking budget and count UTF-8
 * directly. The expected prices are fixed numbers resting on the embedded price table, so a change
 * of rates or of the price factor changes them too.
 */
#include "credits/fair_price.hpp"

#include <gtest/gtest.h>

namespace corvl {
namespace {

Json texts(std::initializer_list<const char*> contents) {
  Json m = Json::array();
  for (const char* c : contents) m.push_back({{"role", "user"}, {"content", c}});
  return m;
}

TEST(FairPrice, Estimates) {
  const std::string reply400(400, 'x');
  // `fair` holds nothing where no estimate is possible, which is distinct from 0, the price of an
  // empty conversation with an empty answer.
  struct Case {
    const char* what;
    std::string model;
    Json messages;
    std::string reply;
    std::optional<std::uint64_t> fair;
  };
  // In the worked example the input is 5 + 1 + 12 + 1 = 19 characters, or 5 tokens, and "Fine." is
  // 2 tokens. At 1.5 and 9 that is 25.5, times 1.4 is 35.7, and a tenth of that, rounded up, gives
  // 4. The "not bytes" row tells the two counts apart: 4 characters make 1 token and a price of 2,
  // while 5 would make 2 tokens and a price of 3.
  const Case cases[] = {
      {"worked example", "gemini-3.5-flash", texts({"Hello", "How are you?"}), "Fine.", 4},
      {"every role counts", "gemini-3.5-flash",
       Json::array({{{"role", "system"}, {"content", "Hello"}}, {{"role", "assistant"}, {"content", "How are you?"}}}),
       "Fine.", 4},
      {"empty conversation, empty answer", "gemini-3.5-flash", Json::array(), "", 0},
      {"empty conversation, short answer", "gemini-3.5-flash", Json::array(), "ok", 2},
      {"no reply text: the input only", "gemini-3.5-flash", texts({"Hello"}), "", 1},
      {"free row with text", "pollinations-512", texts({"a cat"}), "done", 1},
      {"text of a picture model at out_text", "gemini-3.1-flash-image", Json::array(), reply400, 42},
      {"characters, not bytes", "gemini-3.5-flash", Json::array(), "h\xc3\xa9ll", 2},  // 4 scalars, 5 bytes
      {"unlisted model", "some-new-model", texts({"Hello"}), "Fine.", std::nullopt},
      {"listed model in other case", "Gemini-3.5-Flash", texts({"Hello"}), "Fine.", std::nullopt},
      {"messages as an object", "gemini-3.5-flash", Json{{"content", "Hello"}}, "", std::nullopt},
      {"messages as a text", "gemini-3.5-flash", Json("Hello"), "", std::nullopt},
      {"content as parts", "gemini-3.5-flash",
       Json::array({{{"role", "user"}, {"content", "Hello"}},
                    {{"role", "user"}, {"content", Json::array({{{"type", "text"}, {"text", "hi"}}})}}}),
       "", std::nullopt},
      {"content null", "gemini-3.5-flash", Json::array({{{"role", "user"}, {"content", nullptr}}}), "", std::nullopt},
      {"no content", "gemini-3.5-flash", Json::array({{{"role", "user"}}}), "", std::nullopt},
      {"element not an object", "gemini-3.5-flash", Json::array({"Hello"}), "", std::nullopt},
      {"a file beside the text", "gemini-3.5-flash",
       Json::array({{{"role", "user"}, {"content", "Hello"}},
                    {{"role", "user"},
                     {"content", "Summarise this"},
                     {"attachments", Json::array({{{"name", "report.pdf"}, {"data", "JVBERi0="}}})}}}),
       "Fine.", std::nullopt},
      {"an empty attachment list", "gemini-3.5-flash",
       Json::array({{{"role", "user"}, {"content", "Hello"}, {"attachments", Json::array()}},
                    {{"role", "user"}, {"content", "How are you?"}, {"attachments", nullptr}}}),
       "Fine.", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_fair_price(c.model, c.messages, c.reply), c.fair) << c.what;
}

TEST(FairPrice, AThinkingBudgetIsPricedLikeReplyText) {
  // gemini-3.5-flash: 5 input tokens at 1.5 and 2 + 24576 output tokens at 9, times 1.4.
  EXPECT_EQ(estimate_fair_price("gemini-3.5-flash", texts({"Hello", "How are you?"}), "Fine.", 24576), 30970u);
  // A picture model's thinking goes at its text rate, not its picture rate.
  EXPECT_EQ(estimate_fair_price("gemini-3.1-flash-image", Json::array(), "", 1000), 420u);
  // The reply has no tokens, so the output sum is exactly UINT64_MAX; the price must stay at the
  // maximum instead of wrapping round.
  EXPECT_EQ(estimate_fair_price("gemini-3.5-flash", Json::array(), "", UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(estimate_fair_price("not-in-the-table", Json::array(), "", 1000), std::nullopt);
}

TEST(FairPrice, CountsUnicodeScalarValues) {
  EXPECT_EQ(count_chars(""), 0u);
  // 0xC3 counts and 0xA9 does not, as its top two bits are 10, so six bytes give 5.
  EXPECT_EQ(count_chars("h\xc3\xa9llo"), 5u);        // héllo
  EXPECT_EQ(count_chars("\xf0\x9f\x98\x80"), 1u);    // one emoji, four bytes
  // A carriage return and a line feed count as one each; line endings are not folded.
  EXPECT_EQ(count_chars("a\nb\r\n"), 5u);
}

}  // namespace
}  // namespace corvl
