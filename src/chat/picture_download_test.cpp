/*
 * Runs picture downloads against a sandboxed relay that can spoil, withhold or refuse chunks, and
 * checks the final reply, the progress events and the requests the relay counted. A test starts a
 * download from a reply with references; if it is interrupted, the test takes the kept state out
 * of the Transport's resume slot by key and hands it to download_image to continue. The key ties
 * these steps together: another key neither finds the kept download nor removes it. Fault
 * settings, events and request counts build up within one test, so a second phase has to reset
 * them or remember where it began.
 */
#include "chat/picture_download.hpp"

#include <gtest/gtest.h>

#include <any>
#include <future>

#include "nym/chunked_transfer.hpp"
#include "nym/sandbox_test_support.hpp"

namespace corvl {
namespace {

using std::chrono::milliseconds;

// Picture a has three chunks and b has two, each of two characters, so their full lengths are 6
// and 4. The "bytes" values in the replies below are measured against these joined lengths.
struct PictureDownloads : ::testing::Test {
  SandboxedApp s;
  Transport& t = s.transport();

  void SetUp() override {
    s.sb.add_picture("a", {"AA", "BB", "CC"});
    s.sb.add_picture("b", {"DD", "EE"});
  }
  // Blocks until the download ends. A test that has to act while chunks are still travelling must
  // spawn the coroutine itself. The default key is "free", which is the one to use when checking
  // whether a plain download was kept.
  Result<Json> download(Json reply, std::string key = "free") {
    return s.run(download_reply_images(std::move(reply), std::move(key), t, s.relay(), s.app.app));
  }
  // Events stay in the order they were emitted, and those of an earlier download remain until the
  // test clears the list.
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (auto& e : s.app.app->events_named("image-progress")) out.push_back(e.second.dump());
    return out;
  }
  // (ref, seq) of every chunk request from `from` on.
  std::vector<std::pair<std::string, std::uint64_t>> chunk_requests(std::size_t from = 0) {
    // The starting index counts requests of every kind, so it can be taken from the size of the
    // whole request list. Sorting makes the result independent of the order in which chunks were
    // sent, and repeats are kept, so a chunk asked for twice counts twice.
    std::vector<std::pair<std::string, std::uint64_t>> out;
    auto c = s.sb.counters();
    for (std::size_t i = from; i < c.requests.size(); ++i) {
      if (c.requests[i].kind != "image.chunk") continue;
      auto r = Json::parse(c.requests[i].raw);
      out.emplace_back(r["ref"], r["seq"]);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Four shapes that name no picture: no "images" member, one that is not an array, entries without
// a reference or that are not objects, and a reply that is not an object at all.
TEST_F(PictureDownloads, RepliesWithoutPictureReferencesComeBackUnchanged) {
  for (const char* reply : {R"({"text":"hi"})", R"({"images":"no"})", R"({"images":[{"data":"x"},3]})", R"([1])"}) {
    auto r = download(Json::parse(reply));
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(r->dump(), Json::parse(reply).dump());
  }
  // With nothing to fetch, not even an opening 0 of 0 progress event is sent.
  EXPECT_TRUE(s.sb.counters().requests.empty());
  EXPECT_TRUE(progress().empty());
}

TEST_F(PictureDownloads, PicturesAreJoinedInPlaceWithRunningProgress) {
  // The entry with a reference but no chunk count is left as it is and adds nothing to the total,
  // which is 3 + 2 = 5.
  auto r = download(Json::parse(R"({"text":"two","images":[
      {"ref":"a","chunks":3,"bytes":6,"mimeType":"image/png","extra":1},
      {"ref":"x"},
      {"ref":"b","chunks":2}]})"));
  ASSERT_TRUE(r) << r.error_text();
  // A fetched entry is replaced as a whole: "extra" is gone, and the picture without a mimeType
  // gets image/jpeg. Comparing dumps also fixes the order of the keys.
  EXPECT_EQ(r->dump(), Json::parse(R"({"text":"two","images":[{"mimeType":"image/png","data":"AABBCC"},{"ref":"x"},
                                       {"mimeType":"image/jpeg","data":"DDEE"}]})")
                           .dump());
  // Each picture opens with an event that repeats the count so far, so 3 appears twice: once for
  // the last chunk of a and once for the start of b.
  EXPECT_EQ(progress(), (std::vector<std::string>{
                            R"({"done":0,"total":5})", R"({"done":1,"total":5})", R"({"done":2,"total":5})",
                            R"({"done":3,"total":5})", R"({"done":3,"total":5})", R"({"done":4,"total":5})",
                            R"({"done":5,"total":5})"}));
  auto c = s.sb.counters();
  ASSERT_EQ(c.requests.size(), 5u);
  auto first = Json::parse(c.requests[0].raw);
  // The key order of the request is part of the check, not just the set of keys.
  std::vector<std::string> keys;
  for (auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "kind", "id", "ref", "seq", "app"}));
  EXPECT_EQ(first["id"].get<std::string>().size(), 32u);
  EXPECT_EQ(c.requests[0].reply_blocks, kImageChunkReplyBlocks);
}

TEST_F(PictureDownloads, LengthChecksAndEmptyPictures) {
  // Zero chunks is a valid announcement and gives empty data, provided no other length was
  // announced.
  auto r = download(Json::parse(R"({"images":[{"ref":"z","chunks":0}]})"));
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ((*r)["images"][0].dump(), R"({"mimeType":"image/jpeg","data":""})");
  EXPECT_EQ(download(Json::parse(R"({"images":[{"ref":"z","chunks":0,"bytes":4}]})")).error_text(),
            "image download incomplete (0 of 4 bytes)");
  // All three chunks arrive, but AABBCC is 6 characters and 7 were announced. The length can only
  // be compared after joining.
  EXPECT_EQ(download(Json::parse(R"({"images":[{"ref":"a","chunks":3,"bytes":7}]})")).error_text(),
            "image download incomplete (6 of 7 bytes)");
  // A wrong length is a final failure: nothing stays in the slot, since a Retry would join the
  // same chunks again.
  EXPECT_FALSE(s.run(take_kept_download(t, "free")));
}

TEST_F(PictureDownloads, ChunkRepliesWithoutDataOrWithAStraySeqAreAskedAgain) {
  // Of the three first replies one lacks its data and one carries a wrong number. Neither may fill
  // a slot, so one chunk is stored and two are still open for the next round.
  s.sb.set_chunk_faults([](auto& f) {
    f.without_data = 1;
    f.misnumbered = 1;
  });
  t.timing.resend_passes = 0;  // only the spoiled chunks are asked again, however slow the machine
  auto r = download(Json::parse(R"({"images":[{"ref":"a","chunks":3,"bytes":6}]})"));
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ((*r)["images"][0]["data"], "AABBCC");
  EXPECT_EQ(chunk_requests().size(), 5u);  // three, then the two spoiled ones again
}

TEST_F(PictureDownloads, CancelKeepsTheDownloadAndRetryFetchesOnlyWhatIsMissing) {
  s.sb.add_picture("c", {"11", "22", "33"});
  s.sb.set_chunk_faults([](auto& f) { f.withheld["c"] = {1, 2}; });
  Json reply = Json::parse(R"({"images":[{"ref":"b","chunks":2},{"ref":"c","chunks":3,"bytes":6}]})");
  // Spawned instead of run through download(), because the test thread has to cancel while the
  // transfer is waiting.
  auto fut = asio::co_spawn(s.app.rt.executor(), download_reply_images(reply, "session-1", t, s.relay(), s.app.app),
                            asio::use_future);
  // Chunk 0 of the second picture has arrived; the other two never will.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // 3 of 5 means both chunks of b and chunk 0 of c are in, the exact state the later checks rely
  // on. The deadline keeps a lost chunk from hanging the test.
  while (progress().empty() || progress().back() != R"({"done":3,"total":5})") {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(milliseconds(2));
  }
  while (fut.wait_for(milliseconds(20)) != std::future_status::ready) t.cancel.notify_all();
  auto r = fut.get();
  EXPECT_EQ(r.error_text(), std::string("image download interrupted: ") + kTransferCancelled + " — Retry resumes it");

  EXPECT_FALSE(s.run(take_kept_download(t, "free")));  // another key leaves it in place
  auto kept = s.run(take_kept_download(t, "session-1"));
  ASSERT_TRUE(kept);
  // The kept reply still holds its references, not the joined pictures, so download_image can walk
  // it again from the start.
  EXPECT_EQ(kept->reply, reply);
  EXPECT_FALSE(s.run(take_kept_download(t, "session-1")));  // taken out

  s.sb.set_chunk_faults([](auto& f) { f.withheld.clear(); });
  // Marks where the resumed run's requests begin; clearing the events does the same for its
  // progress.
  auto before = s.sb.counters().requests.size();
  s.app.app->events.clear();
  auto done = s.run(download_image(std::move(*kept), t, s.relay(), s.app.app));
  ASSERT_TRUE(done) << done.error_text();
  EXPECT_EQ((*done)["images"][0]["data"], "DDEE");
  EXPECT_EQ((*done)["images"][1]["data"], "112233");
  using Req = std::vector<std::pair<std::string, std::uint64_t>>;
  // Both chunks of b are requested again although b had been completed before the cancel. Of c
  // only 1 and 2 are requested, since chunk 0 comes from the kept store.
  EXPECT_EQ(chunk_requests(before), (Req{{"b", 0}, {"b", 1}, {"c", 1}, {"c", 2}}));
  auto events = progress();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], R"({"done":0,"total":5})");
  // Events 0 to 2 belong to b. The opening event of c then reports 2 + 1 = 3, counting the kept
  // chunk before anything new arrives.
  EXPECT_EQ(events[3], R"({"done":3,"total":5})");  // the resumed picture starts with its kept chunk
}

TEST_F(PictureDownloads, AForgottenPictureIsNotKeptButOtherRejectionsAre) {
  // Fills the slot under another key first, so the test can tell "not kept" from "overwrote what
  // was there".
  PictureDownload earlier{"k", Json::object(), {}};
  s.run(stash_download(t, "k", std::any(earlier)));
  // An unknown chunk will not appear on a Retry, so this rejection reads "failed" instead of
  // "interrupted" and never touches the slot.
  EXPECT_EQ(download(Json::parse(R"({"images":[{"ref":"gone","chunks":2}]})"), "k2").error_text(),
            "image download failed: request rejected: unknown image chunk");
  EXPECT_FALSE(s.run(take_kept_download(t, "k2")));
  EXPECT_TRUE(s.run(take_kept_download(t, "k")));  // the slot was left as it was

  // A general refusal may pass, so the download is kept even though no chunk arrived.
  s.sb.set_relay(0, {sandbox::RelayMode::Error});
  EXPECT_EQ(download(Json::parse(R"({"images":[{"ref":"a","chunks":3}]})"), "k3").error_text(),
            "image download interrupted: request rejected: sandbox refused the request — Retry resumes it");
  auto kept = s.run(take_kept_download(t, "k3"));
  ASSERT_TRUE(kept);
  // The slots are laid out for the announced count before any of them is filled.
  EXPECT_EQ(kept->chunk_store.at("a").size(), 3u);
}

TEST_F(PictureDownloads, AnAbsurdChunkCountIsRefusedBeforeAnyRequest) {
  struct Case {
    const char* reply;
    const char* error;
  };
  // A bad announcement anywhere in the reply ends it before the first chunk of any picture.
  for (const Case& c : {
           Case{R"({"images":[{"ref":"a","chunks":1000000000000}]})",
                "image download failed: the server announced 1000000000000 chunks for one picture"},
           Case{R"({"images":[{"ref":"a","chunks":3,"bytes":134217729}]})",
                "image download failed: the server announced 134217729 bytes for one picture"},
           Case{R"({"images":[{"ref":"a","chunks":60000,"bytes":6}]})",
                "image download failed: the server announced 60000 chunks for 6 bytes"},
           Case{R"({"images":[{"ref":"a","chunks":3,"bytes":6},{"ref":"b","chunks":60000,"bytes":4}]})",
                "image download failed: the server announced 60000 chunks for 4 bytes"},
       }) {
    EXPECT_EQ(download(Json::parse(c.reply)).error_text(), c.error) << c.reply;
  }
  // Checked after all the cases together, so none of them may have sent a request or reported
  // progress.
  EXPECT_TRUE(s.sb.counters().requests.empty());
  EXPECT_TRUE(progress().empty());
  EXPECT_FALSE(s.run(take_kept_download(t, "free")));
  // As many chunks as bytes is allowed.
  EXPECT_TRUE(download(Json::parse(R"({"images":[{"ref":"a","chunks":3,"bytes":3}]})")).error_text().find("announced") ==
              std::string::npos);
}

TEST_F(PictureDownloads, RoundsThatBringNothingNewStopAndRetryGoesOn) {
  t.timing.resend_gap = std::chrono::seconds(60);  // no re-sends within a round: the counts stay exact
  // Far more empty replies than the test can use up, so no round brings a chunk and the stall
  // limit is what ends the download.
  s.sb.set_chunk_faults([](auto& f) { f.without_data = 1000; });
  auto r = download(Json::parse(R"({"images":[{"ref":"a","chunks":3,"bytes":6}]})"), "k");
  EXPECT_EQ(r.error_text(), "image download interrupted: no new chunk in 3 rounds — Retry resumes it");
  EXPECT_EQ(chunk_requests().size(), 9u);  // three rounds of three

  s.sb.set_chunk_faults([](auto& f) { f.without_data = 0; });
  auto kept = s.run(take_kept_download(t, "k"));
  ASSERT_TRUE(kept);
  // The stall count is not part of PictureDownload, so the resumed run starts with its full number
  // of rounds.
  auto done = s.run(download_image(std::move(*kept), t, s.relay(), s.app.app));
  ASSERT_TRUE(done) << done.error_text();
  EXPECT_EQ((*done)["images"][0]["data"], "AABBCC");
}

}  // namespace
}  // namespace corvl
