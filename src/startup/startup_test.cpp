/*
 * Checks two parts of start-up: the JSON the phase callback emits, and the size limit of the log
 * files.
 */
#include "startup/startup.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/log.hpp"
#include "nym/test_app.hpp"
#include "runtime/version_cell.hpp"

namespace corvl {
namespace {

TEST(Startup, PhaseEmitterSendsStepThenDetail) {
  TestApp app;
  auto emit = mixnet_phase_emitter(app.app);
  emit("gateway", "");
  auto ev = app.app->events_named("mixnet-phase");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].second.dump(), R"({"step":"gateway","detail":""})");
}

TEST(Startup, LogFileNeverExceedsItsLimit) {
  // The process id in the name keeps test runs side by side out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("corvl-log-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(init_log(dir / "logs").ok());
  std::string filler(300, 'x');
  // Each warning carries 300 filler bytes, so the loop offers more than 600,000 bytes to the log.
  for (int i = 0; i < 2000; ++i) {
    log_warn(kLogApp, "[test] flood " + filler);
    log_info(kLogApp, "[test] filtered");
  }
  log_warn(kLogApp, std::string(100000, 'y'));  // a single oversized line is cut
  // Looks at every file in the folder, not just the current log.
  for (auto& e : std::filesystem::directory_iterator(dir / "logs"))
    EXPECT_LE(std::filesystem::file_size(e.path()), kLogFileLimit) << e.path();
  EXPECT_TRUE(std::filesystem::exists(dir / "logs" / "corvelline.log"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvl
