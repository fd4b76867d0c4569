/*
 * Tests the dispatcher through the real command table, plus read_args directly for optional
 * values. The helper turns the reply callback into a blocking call, so synchronous and
 * asynchronous commands are checked the same way. An Answer keeps two outcomes apart: whether the
 * name was known, and whether the command succeeded.
 */
#include "runtime/dispatch.hpp"

#include <gtest/gtest.h>

#include <future>

#include "runtime/commands.hpp"
#include "nym/test_app.hpp"

namespace corvl {
namespace {

struct Answer {
  bool handled;
  Result<Json> result;
};

// Blocks until the reply arrives, so an asynchronous command must be answered by a runtime thread.
// For an unknown name no reply ever comes, so it returns without waiting on the future.
Answer call(TestApp& app, std::string_view name, Json args) {
  std::promise<Result<Json>> p;
  auto fut = p.get_future();
  bool handled = invoke_dispatch(app.context(), name, args, [&p](Result<Json> r) { p.set_value(std::move(r)); });
  if (!handled) return {false, err("")};
  return {true, fut.get()};
}

TEST(Dispatch, TableHasAllCommandsWithTheirKinds) {
  const auto& t = command_table();
  EXPECT_EQ(t.size(), 45u);
  std::vector<std::string_view> sync;
  for (const auto& c : t)
    if (c.sync) sync.push_back(c.name);
  // The commands that read the wallet run on the blocking pool: its key may need the credential store.
  EXPECT_EQ(sync, (std::vector<std::string_view>{"smart_available", "cancel_chat", "open_external",
                                                 "open_account_security"}));
}

TEST(Dispatch, UnknownAndCaseChangedNamesAreNotHandled) {
  TestApp app;
  EXPECT_FALSE(call(app, "no_such", Json::object()).handled);
  // Only the capital C differs from a real command.
  EXPECT_FALSE(call(app, "Cancel_chat", Json::object()).handled);
  EXPECT_EQ(not_found_text("x"), "Command x not found");
}

// Each case has one bad argument and names the key to be blamed: missing, of the wrong type, a
// fraction, a negative number, or a list with one element that isn't a string.
TEST(Dispatch, ArgumentErrorsNameKeyAndCommand) {
  struct Case {
    const char* cmd;
    Json args;
    const char* key;
  } cases[] = {
      {"open_external", Json::object(), "url"},
      {"open_external", {{"url", 5}}, "url"},
      {"account_restore", Json::object(), "mnemonic"},
      {"chat", {{"model", "m"}, {"messages", Json::array()}, {"maxTokens", 1.5}}, "maxTokens"},
      {"chat", {{"model", "m"}, {"messages", Json::array()}, {"maxTokens", -1}}, "maxTokens"},
      {"chat", {{"model", "m"}}, "messages"},
      {"set_mixnet_perf", {{"coverMs", 1}, {"mixMs", 1}, {"sendMs", 1}}, "continuous"},
      {"smart_detect", {{"texts", {"a", 1}}, {"labels", Json::array()}}, "texts"},
  };
  TestApp app;
  for (const auto& c : cases) {
    auto a = call(app, c.cmd, c.args);
    ASSERT_TRUE(a.handled) << c.cmd;
    ASSERT_FALSE(a.result.ok()) << c.cmd;
    // The backticks make sure the key is matched where the message quotes it, not as part of
    // another word.
    EXPECT_NE(a.result.error_text().find(std::string("`") + c.key + "`"), std::string::npos) << a.result.error_text();
    EXPECT_NE(a.result.error_text().find(c.cmd), std::string::npos) << a.result.error_text();
  }
}

// One key is an explicit null and two are absent; both forms must pass the check and read as none.
TEST(Dispatch, NullAndMissingOptionalArgumentsAreNone) {
  auto r = read_args("chat",
                     {{"maxTokens", ArgKind::OptWhole}, {"free", ArgKind::OptBool}, {"imageSize", ArgKind::OptText}},
                     {{"maxTokens", nullptr}});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->opt_whole("maxTokens"));
  EXPECT_FALSE(r->flag("free"));
  EXPECT_FALSE(r->opt_text("imageSize"));
}

TEST(Dispatch, OpenExternalChecksThePrefixExactly) {
  TestApp app;
  // The first two differ from an accepted URL only by letter case and a leading space, so they
  // show that the input is neither lowercased nor trimmed.
  for (const char* bad : {"HTTPS://x", " https://x", "file:///etc/passwd", "javascript:alert(1)", ""}) {
    auto a = call(app, "open_external", {{"url", bad}});
    ASSERT_FALSE(a.result.ok()) << bad;
    EXPECT_EQ(a.result.error_text(), "only http(s) urls are allowed");
  }
  // None of the refused texts got as far as being opened.
  EXPECT_TRUE(app.opened.empty());
  // A bare prefix is accepted: no host is demanded.
  auto a = call(app, "open_external", {{"url", "http://"}});
  EXPECT_TRUE(a.result.ok());
  EXPECT_EQ(app.opened, std::vector<std::string>{"http://"});
}

TEST(Dispatch, SmartAvailableIsFalseAndCancelChatIsNull) {
  TestApp app;
  EXPECT_EQ(*call(app, "smart_available", Json::object()).result, Json(false));
  // Success with a JSON null, which is different from an error or an unhandled name.
  EXPECT_EQ(*call(app, "cancel_chat", Json::object()).result, Json(nullptr));
}

TEST(Dispatch, AsyncCommandsAnswerFromTheRuntime) {
  TestApp app;
  auto a1 = call(app, "share_text", Json{{"filename", "a.md"}, {"text", "x"}});
  ASSERT_TRUE(a1.handled);
  // Handled but failed: the error text travels back through the spawned coroutine and its
  // completion handler.
  ASSERT_FALSE(a1.result);
  EXPECT_EQ(a1.result.error_text(), "share_text is the iOS export path — desktop saves via the browser download");
}

}  // namespace
}  // namespace corvl
