#include "nym/chunked_transfer.hpp"

#include <gtest/gtest.h>

#include <set>

#include "nym/mixnet_connect.hpp"
#include "nym/sandbox_test_support.hpp"
#include "nym/server_request.hpp"

namespace corvl {
namespace {

using std::chrono::milliseconds;

Json chunk_request(const std::string& kind, int n) {
  Json r = Json::object();
  r["v"] = 1;
  r["kind"] = kind;
  char id[33];
  std::snprintf(id, sizeof id, "%032x", n + 1);
  r["id"] = id;
  return r;
}

std::vector<Json> image_chunks(const std::string& ref, int n) {
  std::vector<Json> out;
  for (int i = 0; i < n; ++i) {
    Json r = chunk_request("image.chunk", i);
    r["ref"] = ref;
    r["seq"] = i;
    out.push_back(r);
  }
  return out;
}

// The sender's own record: when each request was handed to the mixnet client, by request id.
using SendTimes = std::map<std::string, std::vector<std::chrono::steady_clock::time_point>>;
struct RecordedSends : MixnetClient {
  RecordedSends(std::unique_ptr<MixnetClient> c, std::shared_ptr<SendTimes> log) : inner(std::move(c)), at(std::move(log)) {}
  std::unique_ptr<MixnetClient> inner;
  std::shared_ptr<SendTimes> at;
  std::string own_address() const override { return inner->own_address(); }
  Task<Result<void>> send(std::string recipient, std::string message, std::size_t reply_blocks) override {
    Json m = Json::parse(message, nullptr, false);
    if (m.is_object() && m.contains("id") && m["id"].is_string()) (*at)[m["id"].get<std::string>()].push_back(std::chrono::steady_clock::now());
    co_return co_await inner->send(std::move(recipient), std::move(message), reply_blocks);
  }
  Task<Result<std::vector<std::string>>> receive() override { return inner->receive(); }
  void put_back(std::vector<std::string> batch) override { inner->put_back(std::move(batch)); }
  Task<void> disconnect() override { return inner->disconnect(); }
};

struct Transfer : ::testing::Test {
  explicit Transfer(double delay_scale = 0.05) : s(delay_scale) {}
  SandboxedApp s;
  Transport& t = s.transport();
  void SetUp() override {
    std::vector<std::string> parts;
    for (int i = 0; i < 6; ++i) parts.push_back("part" + std::to_string(i));
    s.sb.add_picture("pic", parts);
    ASSERT_TRUE(s.run(ensure_connected(t)));
  }
  Result<std::map<std::string, Json>> transfer(std::vector<Json> chunks, std::uint64_t timeout_ms = 5000,
                                               ReplyHook hook = {}) {
    return s.run(transfer_chunks(t, s.relay(), std::move(chunks), timeout_ms, 64, std::move(hook)));
  }
  // From here on, the client's own time of every send, by message id.
  std::shared_ptr<SendTimes> record_sends() {
    auto sends = std::make_shared<SendTimes>();
    s.run([&]() -> Task<void> {
      auto slot = co_await t.mixnet_client.lock();
      *slot = std::make_unique<RecordedSends>(std::move(*slot), sends);
    }());
    return sends;
  }
};

TEST_F(Transfer, AllChunksLeaveBeforeAnyReplyAndReversedRepliesAreAllTaken) {
  s.sb.set_faults([](auto& f) { f.reverse_window = 6; });
  // The relay holds every reply until all six are in; a slow moment must not make a re-send pass
  // count as one of the six sends.
  t.timing.resend_passes = 0;
  std::vector<std::uint64_t> seqs;
  auto r = transfer(image_chunks("pic", 6), 5000, [&](const Json& reply) { seqs.push_back(reply["seq"]); });
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(r->size(), 6u);
  EXPECT_EQ(seqs, (std::vector<std::uint64_t>{5, 4, 3, 2, 1, 0}));
  auto c = s.sb.counters();
  ASSERT_EQ(c.clients[0].sent_at.size(), 6u);
  ASSERT_FALSE(c.deliveries.empty());
  EXPECT_LT(c.clients[0].sent_at.back(), c.deliveries.front().at);
}

TEST_F(Transfer, NoRepliesMeansFourResendPassesThenTheTimeout) {
  s.sb.set_relay(0, {sandbox::RelayMode::Silent});
  auto sends = record_sends();
  // A deadline far past the four gaps, so a slow moment of this machine cannot cut a pass off.
  const auto timeout = t.timing.resend_gap * 30;
  auto start = std::chrono::steady_clock::now();
  auto r = transfer(image_chunks("pic", 2), timeout.count());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), kTransferTimedOut);
  EXPECT_EQ(std::string(kTransferTimedOut).size(), 53u);
  EXPECT_GE(took, timeout);
  EXPECT_FALSE(s.client_address().size());
  EXPECT_FALSE(t.connected.load());
  // Every send reached the relay; the gaps are the sender's, which a slow receiver cannot shorten.
  ASSERT_EQ(sends->size(), 2u);
  EXPECT_TRUE(s.sb.wait_until([&](const sandbox::Counters& c) { return c.requests.size() == 10; }, std::chrono::seconds(60)));
  std::map<std::string, std::size_t> received;
  for (auto& req : s.sb.counters().requests) ++received[req.id];
  for (auto& [id, at] : *sends) {
    ASSERT_EQ(at.size(), 5u) << id;  // the first pass and four re-sends
    EXPECT_EQ(received[id], 5u) << id;
    for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], t.timing.resend_gap);
  }
}

TEST_F(Transfer, DuplicatesAndStrangersAreSkipped) {
  s.sb.set_faults([](auto& f) {
    f.duplicate_replies = true;
    f.junk_before_reply = {sandbox::Junk::WrongId, sandbox::Junk::NonJson};
  });
  int calls = 0;
  auto r = transfer(image_chunks("pic", 4), 5000, [&](const Json&) { ++calls; });
  ASSERT_TRUE(r);
  EXPECT_EQ(calls, 4);
}

TEST_F(Transfer, ATextErrorRejectsTheTransfer) {
  auto chunks = image_chunks("pic", 3);
  chunks[1]["seq"] = 99;  // the peer answers "unknown image chunk"
  auto r = transfer(chunks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), "request rejected: unknown image chunk");
  EXPECT_TRUE(t.connected.load());
}

TEST_F(Transfer, CancelKeepsTheClient) {
  s.sb.set_relay(0, {sandbox::RelayMode::Silent});
  std::string before = s.client_address();
  auto fut = asio::co_spawn(s.app.rt.executor(), transfer_chunks(t, s.relay(), image_chunks("pic", 2), 10000, 8, {}),
                            asio::use_future);
  while (t.cancel.waiting() == 0) std::this_thread::sleep_for(milliseconds(1));
  t.cancel.notify_all();
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), kTransferCancelled);
  EXPECT_EQ(s.client_address(), before);
}

TEST_F(Transfer, EmptyAndIdlessListsSucceedAtOnce) {
  auto r = transfer({});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  Json idless = Json::object();
  idless["v"] = 1;
  idless["kind"] = "ping";
  r = transfer({idless, idless});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(s.sb.wait_until([](auto& c) { return c.requests.size() == 2; }));
}

TEST_F(Transfer, StreamEndDropsTheClient) {
  s.sb.set_faults([](auto& f) { f.close_after_send = true; });
  auto r = transfer(image_chunks("pic", 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), kStreamEnded);
  EXPECT_FALSE(t.connected.load());
}

TEST_F(Transfer, UploadReportsTheBytesTheServerHolds) {
  Json begin = chunk_request("upload.begin", 100);
  begin["mimeType"] = "image/png";
  begin["totalBytes"] = 9;
  auto opened = s.run(request_boxed(t, s.relay(), begin, 3000, 8));
  ASSERT_TRUE(opened) << opened.error_text();
  std::vector<Json> chunks;
  for (int i = 0; i < 3; ++i) {
    Json c = chunk_request("upload.chunk", i);
    c["uploadId"] = (*opened)["uploadId"];
    c["seq"] = i;
    c["data"] = "QUJD";  // three bytes each
    chunks.push_back(c);
  }
  auto r = transfer(chunks, 5000, upload_progress_hook(s.app.app));
  ASSERT_TRUE(r) << r.error_text();
  auto events = s.app.app->events_named("upload-progress");
  ASSERT_EQ(events.size(), 3u);
  std::set<std::uint64_t> seen;
  for (auto& e : events) seen.insert(e.second.get<std::uint64_t>());
  EXPECT_EQ(seen, (std::set<std::uint64_t>{3, 6, 9}));
}

// The sandbox's network at its real pace: an upload chunk of 64 KiB takes about 850 ms to leave
// the client, longer than the re-send gap and the reply deadline given here, with little work for
// the machine, so the replies come at the pace even when a loaded checked build runs the test.
struct PacedTransfer : Transfer {
  PacedTransfer() : Transfer(1.0) {}
  std::vector<Json> paced_chunks(int count) {
    Json begin = chunk_request("upload.begin", 100);
    auto opened = s.run(request_boxed(t, s.relay(), begin, 3000, 8));
    EXPECT_TRUE(opened) << opened.error_text();
    std::vector<Json> out;
    for (int i = 0; i < count; ++i) {
      Json c = chunk_request("upload.chunk", i);
      c["uploadId"] = opened ? (*opened)["uploadId"] : Json();
      c["seq"] = i;
      c["data"] = std::string(65536 / 3 * 4, 'A');
      out.push_back(c);
    }
    return out;
  }
};

TEST_F(PacedTransfer, ChunksStillLeavingAreNotSentAgainAndTheDeadlineFollowsProgress) {
  t.timing.resend_gap = milliseconds(700);  // shorter than one chunk's departure
  // The reply deadline is shorter than the whole departure (about 3.4 s), so the transfer only
  // finishes because the deadline follows progress.
  auto r = transfer(paced_chunks(4), 1500);
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(r->size(), 4u);

  // No replies at all: a chunk is sent again a gap after it has left, not after it was queued. The
  // last of four waits behind three that each take longer than the gap to leave. The times are
  // the sender's own, which a slow machine can only make later.
  auto chunks = paced_chunks(4);
  auto sends = record_sends();
  const std::string last = chunks.back()["id"].get<std::string>();
  s.sb.hold("upload.chunk");
  auto unanswered = transfer(chunks, 3000);
  s.sb.release("upload.chunk");
  ASSERT_FALSE(unanswered);
  std::vector<std::chrono::steady_clock::time_point> firsts;
  for (auto& [id, at] : *sends) firsts.push_back(at.front());
  ASSERT_EQ(firsts.size(), 4u);
  const auto& again = (*sends)[last];
  ASSERT_GE(again.size(), 2u) << "the last chunk was sent again once it had left";
  EXPECT_GE(again[1] - *std::min_element(firsts.begin(), firsts.end()), 4 * t.timing.resend_gap);
}

TEST_F(PacedTransfer, TheCapEndsATransferThatKeepsProgressing) {
  // The last of 8 chunks cannot leave before about 6.8 s; the first replies come back after about
  // 1 s, well inside the cap; the reply deadline is long, so only the cap can end the transfer.
  t.timing.transfer_cap = milliseconds(5000);
  int replies = 0;
  auto r = transfer(paced_chunks(8), 30000, [&](const Json&) { ++replies; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), kTransferTimedOut);
  EXPECT_GE(replies, 1);
  EXPECT_LT(replies, 8);
  EXPECT_FALSE(t.connected.load());
}

TEST(ProgressHooks, PictureSlotsAndEvents) {
  Runtime rt{1, 1};
  auto app = std::make_shared<FakeApp>(rt);
  auto slots = std::make_shared<ChunkSlots>(PictureChunks(std::vector<std::optional<std::string>>(3)));
  auto hook = picture_progress_hook(app, slots, 10, 20);
  hook(Json{{"seq", 1}, {"data", "b"}});
  hook(Json{{"seq", 7}, {"data", "x"}});  // beyond the slots: stored nowhere, still reported
  hook(Json{{"seq", 2}});                 // no data: nothing at all
  hook(Json{{"seq", -1}, {"data", "y"}});
  auto events = app->events_named("image-progress");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second.dump(), R"({"done":11,"total":20})");
  EXPECT_EQ(events[1].second.dump(), R"({"done":11,"total":20})");
  EXPECT_EQ(slots->get().slots[1], "b");
  // A chunk that would take the picture past its limit is refused; a smaller replacement is not.
  slots->with([](PictureChunks& p) { p.byte_limit = 4; });
  hook(Json{{"seq", 0}, {"data", "aaaa"}});
  EXPECT_TRUE(slots->get().over_limit);
  EXPECT_FALSE(slots->get().slots[0]);
  hook(Json{{"seq", 0}, {"data", "aaa"}});
  hook(Json{{"seq", 1}, {"data", ""}});  // replaces "b"
  auto p = slots->get();
  EXPECT_EQ(p.slots[0], "aaa");
  EXPECT_EQ(p.bytes, 3u);
  EXPECT_EQ(p.filled, 2u);
  auto upload = upload_progress_hook(app);
  upload(Json{{"received", 5}});
  upload(Json{{"received", "5"}});
  upload(Json::object());
  EXPECT_EQ(app->events_named("upload-progress").size(), 1u);
}

}  // namespace
}  // namespace corvl
