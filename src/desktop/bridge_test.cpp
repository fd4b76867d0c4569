// The automation hooks answer only in automation mode, and only the exact argument turns it on.
#include <gtest/gtest.h>

#include <optional>

#include "desktop/bridge_scripts.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/reader_views.hpp"
#include "runtime/dispatch.hpp"

namespace corvl {
namespace {

// Works only for commands answered before handle_message returns: the callback writes to a local
// variable, so a later answer would find it gone.
Result<Json> send(DesktopShell& shell, const std::string& cmd) {
  std::optional<Result<Json>> got;
  handle_message(shell, Json{{"cmd", cmd}, {"args", Json::object()}}, [&](Result<Json> r) { got = std::move(r); });
  return got ? *got : err("no answer");
}

// A reader's token ends up in its page's address: only plain hex of a sane length opens one.
TEST(ReaderViews, ABadTokenOpensNoReaderAndClosingAnUnknownOneIsNothing) {
  DesktopShell shell;
  // In turn: too short, too long, capitals, a path, a letter past f, a fragment sign, and two
  // values that are not strings. handle_message turns the last two into an empty token, so they
  // fail with the same error.
  for (const Json& token : {Json("abc"), Json(std::string(65, 'a')), Json("0123456789ABCDEF"), Json("01234567/../x"),
                            Json("0123456789abcdeg"), Json("01234567#"), Json(12345678), Json(nullptr)}) {
    std::optional<Result<Json>> got;
    handle_message(shell, Json{{"op", "reader-open"}, {"token", token}}, [&](Result<Json> r) { got = std::move(r); });
    ASSERT_TRUE(got) << token.dump();
    ASSERT_FALSE(*got) << token.dump();
    EXPECT_EQ(got->error_text(), "bad reader token") << token.dump();
  }
  // A refused token must leave no entry behind.
  EXPECT_TRUE(shell.readers.empty());
  // Tokens of 16 and of 64 lowercase hex digits are accepted; 64 is the longest, as 65 was refused
  // above.
  EXPECT_TRUE(reader_token_valid("0123456789abcdef"));
  EXPECT_TRUE(reader_token_valid(std::string(64, 'f')));
  std::optional<Result<Json>> closed;
  handle_message(shell, Json{{"op", "reader-close"}, {"token", "0123456789abcdef"}}, [&](Result<Json> r) { closed = std::move(r); });
  // The first half checks that an answer came, the second that it was a success.
  ASSERT_TRUE(closed && *closed);
}

TEST(AutomationHooks, OnlyTheExactArgumentTurnsAutomationOn) {
  struct Case {
    std::vector<const char*> args;
    bool automation;
  } cases[] = {
      {{"corvelline"}, false},
      {{"corvelline", "--Automation"}, false},
      {{"corvelline", "--automation=1"}, false},
      {{"corvelline", "automation"}, false},
      {{"corvelline", "--automation "}, false},
      {{"--automation"}, false},  // the program's own name is no argument
      {{"corvelline", "--automation"}, true},
      {{"corvelline", "x", "--automation"}, true},
  };
  for (const auto& c : cases) {
    // The argument array has no null pointer at its end, unlike that of main, so the count alone
    // bounds the reading.
    EXPECT_EQ(desktop_options(static_cast<int>(c.args.size()), c.args.data()).automation, c.automation)
        << c.args.back();
  }
}

TEST(AutomationHooks, TestCallsAndTheNameLogAreOffOutsideAutomation) {
  DesktopShell off;
  // Outside automation these names go to the ordinary dispatch and get the same error as a command
  // that does not exist, so the page cannot tell that the hooks are there.
  for (const char* cmd : {"e2e_calls", "e2e_echo", "e2e_purge_webdata", "e2e_close_window", "e2e_requests", "e2e_hold",
                          "e2e_release"})
    EXPECT_EQ(send(off, cmd).error_text(), not_found_text(cmd)) << cmd;
  EXPECT_TRUE(off.calls.empty());

  DesktopShell on;
  on.options.automation = true;
  // The hooks do not take this name, so it is logged before dispatch refuses it: the log holds
  // what was called, not what succeeded.
  EXPECT_EQ(send(on, "no_such_command").error_text(), not_found_text("no_such_command"));
  auto calls = send(on, "e2e_calls");
  ASSERT_TRUE(calls) << calls.error_text();
  // The e2e_calls request itself is missing from the list, because a call the hooks handle returns
  // before the name is logged.
  EXPECT_EQ(*calls, Json::array({"no_such_command"}));
}

TEST(AutomationHooks, TheScanLimitSettingIsAWholeNumberOfMilliseconds) {
  EXPECT_EQ(automation_limits_script("600000"), "window.__corvlLimits = Object.freeze({ scanMs: 600000 });");
  EXPECT_EQ(automation_limits_script("1"), "window.__corvlLimits = Object.freeze({ scanMs: 1 });");
  EXPECT_EQ(automation_limits_script("86400000"), "window.__corvlLimits = Object.freeze({ scanMs: 86400000 });");
  // The cases fail at different checks: empty, leading zero, over the limit with eight digits,
  // more than eight characters, and a character that is no digit. The last one would add code to
  // the script if it were copied in.
  for (const char* bad : {"", "0", "012", "86400001", "999999999", "1e6", "-5", "5 ", "5;alert(1)"})
    EXPECT_EQ(automation_limits_script(bad), "") << bad;
  EXPECT_EQ(automation_limits_script(nullptr), "");
}

}  // namespace
}  // namespace corvl
