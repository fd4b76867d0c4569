#include "desktop/save_dialog.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace corvl {
namespace {

// The dialog's answer waits for the dialog: while its work sits unrun on the GTK queue nothing is
// answered; only a queue that drops the work (the event loop ended) answers "cancelled".
TEST(SaveDialog, AnswersOnlyOnceTheDialogIsGone) {
  auto queue = MainQueue::create();
  asio::io_context io;
  std::atomic<int> answers{0};
  std::optional<std::filesystem::path> chosen = std::filesystem::path("unset");
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        auto r = co_await run_save_dialog(queue, "corvl-image-1.png", nullptr);
        chosen = r ? *r : std::nullopt;
        ++answers;
      },
      asio::detached);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    io.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(answers, 0) << "answered while the dialog was still to be shown";
  queue->close();
  for (int i = 0; i < 100000 && answers == 0; ++i) {
    io.restart();
    io.poll();
  }
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(chosen, std::nullopt);
}

TEST(SaveDialog, TheSuggestedNameReachesGtkAsValidText) {
  EXPECT_EQ(dialog_name_text("corvl-image-1.png"), "corvl-image-1.png");
  EXPECT_EQ(dialog_name_text("caf\xc3\xa9 a<b>:c?.png"), "caf\xc3\xa9 a<b>:c?.png");
  EXPECT_EQ(dialog_name_text("a\xff" "b\xc3.png"), "a\xef\xbf\xbd" "b\xef\xbf\xbd.png");
}

}  // namespace
}  // namespace corvl
