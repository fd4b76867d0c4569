// A cancelled pipelined upload gives the link back at once: what it had queued never leaves.
#include <gtest/gtest.h>

#include <future>

#include "account/account_test_support.hpp"
#include "attachments/upload_commands.hpp"
#include "common/base64.hpp"
#include "nym/chunked_transfer.hpp"
#include "nym/sandbox_test_support.hpp"

namespace corvl {
namespace {

using testing_support::call_command;
using testing_support::ScopedDataHome;
using testing_support::TempDir;

// Slow enough pacing that most of the file is still queued in the client when the cancel comes.
constexpr double kScale = 0.2;
constexpr std::size_t kChunks = 16;

struct UploadCancel : ::testing::Test {
  TempDir home;
  ScopedDataHome scoped{home.path()};
  SandboxedApp s{kScale};
  Transport& t = s.transport();
  UploadCancel() {
    auto connect = t.timing.connect_limit, directory = t.timing.directory_request_limit;
    t.timing = TimingProfile{}.scaled(kScale);
    t.timing.pacing_scale = kScale;
    t.timing.connect_limit = connect;
    t.timing.directory_request_limit = directory;
  }
  std::string begin(std::uint64_t total) {
    auto r = call_command(s.app, "upload_begin", {{"mimeType", "application/pdf"}, {"totalBytes", total}});
    EXPECT_TRUE(r) << r.error_text();
    return r ? (*r)["uploadId"].get<std::string>() : "";
  }
  std::size_t chunks_held(const std::string& id) {
    auto all = s.sb.uploads();
    auto it = all.find(id);
    return it == all.end() ? 0 : it->second.chunk_bytes.size();
  }
};

TEST_F(UploadCancel, TheNextSendAfterACancelledPipelineIsNotQueuedBehindItsChunks) {
  const std::uint64_t total = kChunks * 524288;
  const std::string first = begin(total);
  ASSERT_FALSE(first.empty());
  Json chunks = Json::array();
  for (std::size_t i = 0; i < kChunks; ++i) chunks.push_back(base64_encode(std::string(524288, 'p')));
  const std::string client = s.client_address();

  std::promise<Result<Json>> p;
  auto fut = p.get_future();
  ASSERT_TRUE(invoke_dispatch(s.app.context(), "upload_pipeline", {{"uploadId", first}, {"chunks", chunks}},
                              [&p](Result<Json> r) { p.set_value(std::move(r)); }));
  // The first chunk has reached the relay: every chunk is handed to the client, most still queued.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (chunks_held(first) == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GT(chunks_held(first), 0u);
  ASSERT_LT(chunks_held(first), kChunks);
  // Raised again until the transfer ends, as the page does: a signal reaches only a waiting task.
  while (fut.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit);
    t.cancel.notify_all();
  }
  auto cancelled = fut.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error_text(), kTransferCancelled);

  // The same file again: its begin is answered while the relay still lacks the cancelled chunks,
  // so it did not wait for them to leave first; they never come.
  const std::string second = begin(600000);
  ASSERT_FALSE(second.empty());
  EXPECT_LT(chunks_held(first), kChunks);
  auto again = call_command(s.app, "upload_pipeline",
                            {{"uploadId", second}, {"chunks", {base64_encode(std::string(524288, 'q')),
                                                               base64_encode(std::string(75712, 'q'))}}});
  ASSERT_TRUE(again) << again.error_text();
  EXPECT_EQ(s.sb.uploads().at(second).received(), 600000u);
  EXPECT_LT(chunks_held(first), kChunks);
  EXPECT_EQ(s.client_address(), client);
}

}  // namespace
}  // namespace corvl
