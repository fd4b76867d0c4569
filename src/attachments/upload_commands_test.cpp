/*
 * Checks the upload messages by themselves, then drives the upload commands against a sandboxed
 * relay whose faults, silence and recorded requests the tests control. Fixtures put the data
 * folder in a temporary place and adjust the transport's timing; the tests then compare three
 * views of a transfer: the command's answer, the requests the relay recorded, and the progress
 * events the fake app received. Tests that count sends first measure a round trip, so that a slow
 * machine does not add re-sends of its own.
 */
#include "attachments/upload_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "account/account_test_support.hpp"
#include "common/base64.hpp"
#include "nym/chunked_transfer.hpp"
#include "nym/mixnet_connect.hpp"
#include "nym/sandbox_test_support.hpp"
#include "nym/send_pacing.hpp"
#include "nym/server_request.hpp"
#include "common/json_test_support.hpp"

namespace corvl {
namespace {

using namespace testing_support;

using testing_support::call_command;
using testing_support::ScopedDataHome;
using testing_support::TempDir;

TEST(UploadMessages, ChunksAreNumberedInOrderWithFreshIds) {
  auto begin = build_upload_begin_message("image/png", 1234);
  EXPECT_EQ(keys_of(begin), (std::vector<std::string>{"v", "kind", "id", "mimeType", "totalBytes"}));
  EXPECT_EQ(begin["kind"], "upload.begin");
  EXPECT_EQ(begin["totalBytes"], 1234u);

  auto chunks = build_upload_chunk_messages("up-1", {"QUJD", "REVG", "R0g="});
  ASSERT_EQ(chunks.size(), 3u);
  std::set<std::string> ids;
  // The loop index doubles as the expected seq, which pins numbering from 0 in the order of the
  // texts.
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(keys_of(chunks[i]), (std::vector<std::string>{"v", "kind", "id", "uploadId", "seq", "data"}));
    EXPECT_EQ(chunks[i]["kind"], "upload.chunk");
    EXPECT_EQ(chunks[i]["uploadId"], "up-1");
    EXPECT_EQ(chunks[i]["seq"], i);
    EXPECT_EQ(chunks[i]["id"].get<std::string>().size(), 32u);
    ids.insert(chunks[i]["id"]);
  }
  // A set drops duplicates, so three entries mean three different ids.
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(chunks[2]["data"], "R0g=");
  EXPECT_TRUE(build_upload_chunk_messages("up-1", {}).empty());
}

TEST(UploadMessages, ReplyFieldsPassThroughOrBecomeNull) {
  struct Case {
    Json reply;
    std::string answer;
  };
  // The member's type must survive as well as its value: the number 7 and the text "7" stay
  // distinct. A reply without the member and a reply that is no object both end as null.
  for (const auto& c : std::vector<Case>{
           {Json::parse(R"({"kind":"upload.chunk","received":7})"), R"({"received":7})"},
           {Json::parse(R"({"kind":"upload.chunk","received":"7"})"), R"({"received":"7"})"},
           {Json::parse(R"({"kind":"upload.chunk","received":-2.5})"), R"({"received":-2.5})"},
           {Json::parse(R"({"kind":"upload.chunk"})"), R"({"received":null})"},
           {Json::parse(R"([1,2])"), R"({"received":null})"},
       })
    EXPECT_EQ(reply_field(c.reply, "received").dump(), c.answer) << c.reply.dump();
}

// Members are built in declaration order, so the temporary data folder is in force before the
// sandboxed app starts. The transport reference points into that app and must stay declared after
// it.
struct UploadCommands : ::testing::Test {
  TempDir home;
  ScopedDataHome scoped{home.path()};
  SandboxedApp s;
  Transport& t = s.transport();

  Result<Json> call(std::string_view name, const Json& args) { return call_command(s.app, name, args); }
  // Opens an upload declared as 9 bytes. A failure is recorded without stopping the test and gives
  // an empty id, which a caller has to check for itself if it cannot go on.
  std::string begin() {
    auto r = call("upload_begin", {{"mimeType", "image/png"}, {"totalBytes", 9}});
    EXPECT_TRUE(r) << r.error_text();
    return r ? (*r)["uploadId"].get<std::string>() : "";
  }
  // Waits no loaded machine reaches: a chunk's reply, a transfer from its last progress and its
  // cap. The tests of silence keep the scaled ones.
  void generous_waits() {
    t.timing.chunk_transfer_timeout = std::chrono::seconds(120);
    t.timing.transfer_cap = std::chrono::seconds(600);
  }
  // A re-send gap far above one round trip as this machine makes it now, so that only a chunk
  // whose acknowledgement is withheld is sent again.
  void resend_gap_from_pace() {
    const auto start = std::chrono::steady_clock::now();
    auto pong = s.run(request_boxed(t, s.relay(), ping_request("0123456789abcdef"), 120000, 8));
    ASSERT_TRUE(pong) << pong.error_text();
    const auto round_trip = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Twenty round trips, but at least one second: a measured 30 ms would give 600 ms and is
    // raised to 1000 ms, while 80 ms gives 1600 ms.
    t.timing.resend_gap = std::max<std::chrono::milliseconds>(std::chrono::seconds(1), round_trip * 20);
  }
  // Returns the recorded requests of one kind as parsed JSON. A chunk sent twice appears twice,
  // which the re-send tests count on.
  std::vector<Json> sent(std::string_view kind) {
    std::vector<Json> out;
    for (auto& req : s.sb.counters().requests)
      if (req.kind == kind) out.push_back(Json::parse(req.raw));
    return out;
  }
};

TEST_F(UploadCommands, BeginThenSingleChunksReportWhatTheServerHolds) {
  generous_waits();
  std::string id = begin();
  ASSERT_FALSE(id.empty());
  auto wire = sent("upload.begin");
  ASSERT_EQ(wire.size(), 1u);
  // The recorded request carries an "app" member that build_upload_begin_message does not set, so
  // this list is one longer than the one in the message test.
  EXPECT_EQ(keys_of(wire[0]), (std::vector<std::string>{"v", "kind", "id", "mimeType", "totalBytes", "app"}));
  EXPECT_EQ(wire[0]["mimeType"], "image/png");
  EXPECT_EQ(wire[0]["totalBytes"], 9);

  auto one = call("upload_chunk", {{"uploadId", id}, {"seq", 0}, {"data", "QUJD"}});
  ASSERT_TRUE(one) << one.error_text();
  EXPECT_EQ(one->dump(), R"({"received":3})");
  // Seq jumps from 0 to 5, yet the answer goes from 3 to 6: what comes back is the number of
  // decoded bytes held, 3 for each text, and not a position in the sequence.
  auto two = call("upload_chunk", {{"uploadId", id}, {"seq", 5}, {"data", "REVG"}});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->dump(), R"({"received":6})");
  EXPECT_EQ(sent("upload.chunk").back()["seq"], 5);
  for (auto& req : s.sb.counters().requests) EXPECT_EQ(req.reply_blocks, kUploadReplyBlocks);

  // An upload id the relay does not know fails the command with the relay's own text but leaves
  // the connection up.
  auto unknown = call("upload_chunk", {{"uploadId", "nope"}, {"seq", 0}, {"data", "QUJD"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error_text(), "unknown upload");
  EXPECT_TRUE(t.connected.load());
  // Single chunks raise no progress events; those belong to the pipeline.
  EXPECT_TRUE(s.app.app->events_named("upload-progress").empty());
}

// Does not call generous_waits, since the silent case has to run into the scaled reply timeout.
TEST_F(UploadCommands, ServerErrorsAndSilenceGiveTheTransportTexts) {
  s.sb.set_relay(0, {sandbox::RelayMode::Error, std::nullopt});
  auto r = call("upload_begin", {{"mimeType", "text/plain"}, {"totalBytes", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), "server error");
  s.sb.set_relay(0, {sandbox::RelayMode::Silent});
  r = call("upload_chunk", {{"uploadId", "u"}, {"seq", 0}, {"data", ""}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), kNoReplyInTime);
  // send_one asks for the client to be dropped on a timeout, so silence ends the connection as
  // well as the request.
  EXPECT_FALSE(t.connected.load());
}

TEST_F(UploadCommands, PipelineSendsEveryChunkAndReportsEachAcknowledgementOnce) {
  generous_waits();
  std::string id = begin();
  resend_gap_from_pace();
  // With each reply delivered twice, a transfer that counted replies rather than chunks would
  // report too many bytes.
  s.sb.set_faults([](auto& f) { f.duplicate_replies = true; });
  auto r = call("upload_pipeline", {{"uploadId", id}, {"chunks", {"QUJD", "REVG", "R0g="}}});
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(r->dump(), R"({"uploaded":3})");
  auto wire = sent("upload.chunk");
  // Exactly three requests also shows that nothing was sent again, which is why the re-send gap
  // was set from the measured pace.
  ASSERT_EQ(wire.size(), 3u);
  std::set<std::uint64_t> seqs;
  for (auto& m : wire) seqs.insert(m["seq"].get<std::uint64_t>());
  EXPECT_EQ(seqs, (std::set<std::uint64_t>{0, 1, 2}));
  auto events = s.app.app->events_named("upload-progress");
  std::multiset<std::uint64_t> progress;
  for (auto& e : events) progress.insert(e.second.get<std::uint64_t>());
  // The running totals of the decoded sizes 3, 3 and 2. A multiset ignores the order of events but
  // still shows a total reported twice, which a set would hide.
  EXPECT_EQ(progress, (std::multiset<std::uint64_t>{3, 6, 8}));
}

TEST_F(UploadCommands, PipelineTellsTheChunksThatLeftBeforeAnyAcknowledgement) {
  // A silent relay acknowledges nothing, so the counts seen below can only come from chunks
  // leaving the client.
  s.sb.set_relay(0, {sandbox::RelayMode::Silent});
  std::promise<Result<Json>> p;
  auto fut = p.get_future();
  ASSERT_TRUE(invoke_dispatch(s.app.context(), "upload_pipeline", {{"uploadId", "u"}, {"chunks", {"QUJD", "REVG", "R0g="}}},
                              [&p](Result<Json> r) { p.set_value(std::move(r)); }));
  auto left = [&] {
    std::vector<std::uint64_t> out;
    for (auto& e : s.app.app->events_named("upload-left")) out.push_back(e.second.get<std::uint64_t>());
    return out;
  };
  // The wait has a limit, so a count that never reaches 3 fails the checks below instead of
  // hanging the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((left().empty() || left().back() < 3) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto told = left();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), 3u);
  // Sorted with no equal neighbours means strictly rising. Steps may be skipped: 1, 3 passes,
  // while 1, 1, 3 does not.
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  EXPECT_EQ(std::adjacent_find(told.begin(), told.end()), told.end()) << "each count told once";
  EXPECT_TRUE(s.app.app->events_named("upload-progress").empty());
  while (t.cancel.waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The signal reaches only a task that is already waiting, hence the loop before it. The transfer
  // could not succeed here, as no acknowledgement is coming.
  t.cancel.notify_all();
  EXPECT_EQ(fut.get().error_text(), kTransferCancelled);
}

TEST_F(UploadCommands, PipelineRejectionEmptyListAndCancel) {
  generous_waits();
  auto rejected = call("upload_pipeline", {{"uploadId", "nope"}, {"chunks", {"QUJD", "REVG"}}});
  ASSERT_FALSE(rejected);
  // The pipeline puts "request rejected: " before the relay's text, whereas a single chunk returns
  // that text bare.
  EXPECT_EQ(rejected.error_text(), "request rejected: unknown upload");
  EXPECT_TRUE(t.connected.load());

  // With no chunks the pipeline succeeds at once, even for an upload id that was never opened.
  auto empty = call("upload_pipeline", {{"uploadId", "any"}, {"chunks", Json::array()}});
  ASSERT_TRUE(empty) << empty.error_text();
  EXPECT_EQ(empty->dump(), R"({"uploaded":0})");
  EXPECT_TRUE(t.connected.load());

  s.sb.set_relay(0, {sandbox::RelayMode::Silent});
  // Compared after the cancel: a cancelled pipeline must keep the same client address and not
  // reconnect under a new one.
  std::string before = s.client_address();
  std::promise<Result<Json>> p;
  auto fut = p.get_future();
  ASSERT_TRUE(invoke_dispatch(s.app.context(), "upload_pipeline", {{"uploadId", "u"}, {"chunks", {"QUJD"}}},
                              [&p](Result<Json> r) { p.set_value(std::move(r)); }));
  while (t.cancel.waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  t.cancel.notify_all();
  auto cancelled = fut.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error_text(), kTransferCancelled);
  EXPECT_EQ(s.client_address(), before);
  // The lock was let go: another pipeline runs.
  EXPECT_TRUE(call("upload_pipeline", {{"uploadId", "u"}, {"chunks", Json::array()}}));
}

TEST_F(UploadCommands, PipelineWaitsForTheExclusiveLockButSingleChunksDoNot) {
  generous_waits();
  std::string id = begin();
  resend_gap_from_pace();
  // The test itself holds the lock, so the pipeline started below stops at its first await.
  auto held = s.run(lock_exclusive_use(t));
  std::promise<Result<Json>> p;
  auto fut = p.get_future();
  ASSERT_TRUE(invoke_dispatch(s.app.context(), "upload_pipeline", {{"uploadId", id}, {"chunks", {"QUJD"}}},
                              [&p](Result<Json> r) { p.set_value(std::move(r)); }));
  // A single chunk goes out while the pipeline waits.
  auto single = call("upload_chunk", {{"uploadId", id}, {"seq", 0}, {"data", "QUJD"}});
  ASSERT_TRUE(single) << single.error_text();
  // A zero wait only asks for the state; timeout means that the pipeline has not finished.
  EXPECT_EQ(fut.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // The one recorded chunk is the single one, so the waiting pipeline has sent nothing yet.
  EXPECT_EQ(sent("upload.chunk").size(), 1u);
  // Assigning an empty guard gives up the held lock and lets the pipeline go on. Without it
  // fut.get() would block for good.
  held = AsyncMutex::Guard();
  auto r = fut.get();
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(r->dump(), R"({"uploaded":1})");
  EXPECT_EQ(sent("upload.chunk").size(), 2u);
}

// The page's pipelined cut: 512 KiB slices of the file, each as base64 text.
Json pipelined_chunks(std::size_t total) {
  // A total of 600000 gives slices of 524288 and 75712 bytes; a total of 0 never enters the loop
  // and gives an empty array.
  Json out = Json::array();
  for (std::size_t at = 0; at < total; at += 524288)
    out.push_back(base64_encode(std::string(std::min<std::size_t>(524288, total - at), 'z')));
  return out;
}

// The "upload-progress" payloads, in order.
std::vector<std::uint64_t> progress_of(FakeApp& app) {
  std::vector<std::uint64_t> out;
  for (auto& e : app.events_named("upload-progress")) out.push_back(e.second.get<std::uint64_t>());
  return out;
}

TEST_F(UploadCommands, PipelinedFileArrivesAsThePagesSlicesAndAnEmptyFileAsABeginAlone) {
  generous_waits();
  auto opened = call("upload_begin", {{"mimeType", "application/pdf"}, {"totalBytes", 600000}});
  ASSERT_TRUE(opened) << opened.error_text();
  std::string id = (*opened)["uploadId"];
  resend_gap_from_pace();
  auto r = call("upload_pipeline", {{"uploadId", id}, {"chunks", pipelined_chunks(600000)}});
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(r->dump(), R"({"uploaded":2})");
  // Keyed by seq with decoded sizes as values, so this checks both the numbering and where the
  // file was cut.
  EXPECT_EQ(s.sb.uploads().at(id).chunk_bytes, (std::map<std::uint64_t, std::uint64_t>{{0, 524288}, {1, 75712}}));
  auto progress = progress_of(*s.app.app);
  ASSERT_EQ(progress.size(), 2u);
  // Takes the larger of the two totals, so the check does not depend on which event came first.
  EXPECT_EQ(std::max(progress[0], progress[1]), 600000u);

  auto empty = call("upload_begin", {{"mimeType", "text/plain"}, {"totalBytes", 0}});
  ASSERT_TRUE(empty);
  std::string empty_id = (*empty)["uploadId"];
  EXPECT_EQ(call("upload_pipeline", {{"uploadId", empty_id}, {"chunks", pipelined_chunks(0)}})->dump(),
            R"({"uploaded":0})");
  // The begin alone is enough for the relay to hold an upload of size 0 with no chunks.
  EXPECT_EQ(s.sb.uploads().at(empty_id).total_bytes, 0);
  EXPECT_TRUE(s.sb.uploads().at(empty_id).chunk_bytes.empty());
  // No chunk names the empty upload (a loaded machine may still be re-sending the first file's).
  for (const auto& c : sent("upload.chunk")) EXPECT_NE(c.value("uploadId", Json()), Json(empty_id));
}

TEST_F(UploadCommands, AWithheldAcknowledgementIsSentAgainAndCountedOnce) {
  generous_waits();
  std::string id = begin();
  resend_gap_from_pace();
  // Withholds one acknowledgement of the chunk with seq 1; its second sending is answered.
  s.sb.set_upload_faults([](sandbox::UploadFaults& f) { f.withheld[1] = 1; });
  const std::vector<std::string> chunks = {"QUJD", "REVG", "R0hJ", "SktM"};
  auto r = call("upload_pipeline", {{"uploadId", id}, {"chunks", chunks}});
  ASSERT_TRUE(r) << r.error_text();
  std::map<std::uint64_t, int> sends;
  for (auto& m : sent("upload.chunk")) ++sends[m["seq"].get<std::uint64_t>()];
  // Only seq 1 goes out twice. A gap shorter than a real round trip would raise the other counts
  // too.
  EXPECT_EQ(sends, (std::map<std::uint64_t, int>{{0, 1}, {1, 2}, {2, 1}, {3, 1}}));
  // One event per chunk; the chunk sent twice is counted once, so the bytes held end at the size.
  auto progress = progress_of(*s.app.app);
  EXPECT_EQ(progress.size(), 4u);
  // Each of the four texts decodes to 3 bytes, so the total ends at 12; counting the repeated
  // chunk again would give 15.
  EXPECT_EQ(*std::max_element(progress.begin(), progress.end()), 12u);
  EXPECT_EQ(s.sb.uploads().at(id).received(), 12u);
}

// The default timing profile, with the sandbox and the program scaled alike.
struct UploadAtDefaultTiming : ::testing::Test {
  // Handing the 14 MB to the client takes time of its own, which a smaller scale would hide.
  static constexpr double kScale = 0.05;
  TempDir home;
  ScopedDataHome scoped{home.path()};
  SandboxedApp s{kScale};
  UploadAtDefaultTiming() {
    auto& t = s.transport();
    // These two limits are saved and put back because the assignment below replaces the whole
    // profile, including the values the sandboxed app had set for connecting.
    auto connect = t.timing.connect_limit, directory = t.timing.directory_request_limit;
    t.timing = TimingProfile{}.scaled(kScale);
    t.timing.pacing_scale = kScale;
    t.timing.connect_limit = connect;
    t.timing.directory_request_limit = directory;
  }
};

// 20 slices take longer to leave the client than the deadline counted from the first send.
TEST_F(UploadAtDefaultTiming, TenMebibytesPipelinedFinish) {
  // 10485760 bytes in slices of 524288 make exactly 20 chunks, which is the count expected in the
  // answer and in the events.
  constexpr std::size_t kTotal = 10 * 1048576;
  auto opened = call_command(s.app, "upload_begin", {{"mimeType", "image/png"}, {"totalBytes", kTotal}});
  ASSERT_TRUE(opened) << opened.error_text();
  std::string id = (*opened)["uploadId"];
  auto r = call_command(s.app, "upload_pipeline", {{"uploadId", id}, {"chunks", pipelined_chunks(kTotal)}});
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(r->dump(), R"({"uploaded":20})");
  EXPECT_EQ(s.sb.uploads().at(id).received(), kTotal);
  auto progress = progress_of(*s.app.app);
  EXPECT_EQ(progress.size(), 20u);
  EXPECT_EQ(*std::max_element(progress.begin(), progress.end()), kTotal);
}

// The page's pipelined chunk (512 KiB) must leave the client within the re-send gap at the
// default timing, or its re-send would queue behind it.
TEST(UploadChunkSize, ThePipelinedChunkLeavesWithinTheResendGapAtTheDefaultTiming) {
  // The amount of data the client can send in one re-send gap, from the unscaled defaults, so a
  // change to either default is caught here.
  const auto window = bytes_sent_within(TimingProfile{}.resend_gap, std::chrono::milliseconds(MixPerf{}.send_ms));
  EXPECT_EQ(window, 500 * kMixPacketBytes);
  // Measures the whole encoded request, not the raw slice: base64 turns 524288 bytes into 699052
  // characters, and the JSON members around them, with a 32-character upload id and a two-digit
  // seq, are counted too.
  auto message_bytes = [](std::size_t decoded) {
    Json m = build_upload_chunk_message(std::string(32, 'f'), 99, base64_encode(std::string(decoded, 'x')));
    return encode_request(m)->size();
  };
  EXPECT_LE(message_bytes(524288), window);
  // The upper side of the bound: a slice of 1 MiB becomes 1398104 characters and no longer fits,
  // so the page's slice cannot simply be doubled.
  EXPECT_GT(message_bytes(1048576), window);
}

}  // namespace
}  // namespace corvl
