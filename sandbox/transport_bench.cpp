// Transport overhead over the sandbox with zero mix delay: the round trip of 1000 pings and the
// throughput of a 1 MiB chunked upload, each beside the delay floor its timing imposes.
// With --uploads: pipelined uploads at the default timing (pacing, limits, re-sends), as the
// program runs them: 10 MiB in 512 KiB chunks, and 4 MiB in 1 MiB chunks. Takes minutes.
#include <chrono>
#include <cstdio>

#include "nym/test_app.hpp"
#include "attachments/upload_commands.hpp"
#include "common/base64.hpp"
#include "nym/chunked_transfer.hpp"
#include "nym/mixnet_connect.hpp"
#include "nym/send_pacing.hpp"
#include "nym/server_request.hpp"
#include "sandbox.hpp"

using namespace corvl;
using Clock = std::chrono::steady_clock;

namespace {

Json request(const char* kind, std::uint64_t n) {
  Json r = Json::object();
  r["v"] = 1;
  r["kind"] = kind;
  char id[33];
  std::snprintf(id, sizeof id, std::string(kind) == "ping" ? "%016llx" : "%032llx", static_cast<unsigned long long>(n));
  r["id"] = id;
  return r;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One pipelined upload of `total` bytes in `chunk` byte slices over a fresh sandbox and client at
// the default timing; prints its time, its progress and the chunks sent more than once.
bool default_timing_upload(std::size_t total, std::size_t chunk) {
  sandbox::Sandbox sb(sandbox::Options{1.0});
  sb.apply_environment();
  TestApp app;
  Transport& t = *app.transport;  // default MixPerf and TimingProfile
  std::string relay = sb.relay_address(0);
  if (auto c = app.run(ensure_connected(t)); !c) {
    std::fprintf(stderr, "connect failed: %s\n", c.error_text().c_str());
    return false;
  }
  Json begin = build_upload_begin_message("application/octet-stream", total);
  auto opened = app.run(request_boxed(t, relay, begin, 120000, kUploadReplyBlocks));
  if (!opened) return false;
  std::vector<std::string> texts;
  for (std::size_t at = 0; at < total; at += chunk)
    texts.push_back(base64_encode(std::string(std::min(chunk, total - at), 'x')));
  auto messages = build_upload_chunk_messages((*opened)["uploadId"].get<std::string>(), texts);
  auto start = Clock::now();
  auto r = app.run(transfer_chunks(t, relay, std::move(messages),
                                   static_cast<std::uint64_t>(t.timing.chunk_transfer_timeout.count()),
                                   kUploadReplyBlocks, upload_progress_hook(app.app)));
  double took = ms(Clock::now() - start);
  auto counters = sb.counters();
  std::uint64_t sent = counters.clients.back().messages_sent - 1;  // the gateway took them; less upload.begin
  auto ping_start = Clock::now();
  auto pong = app.run(request_boxed(t, relay, request("ping", 7), 120000, 8));
  double ping_after = ms(Clock::now() - ping_start);
  std::uint64_t last = 0;
  for (auto& e : app.app->events_named("upload-progress"))
    last = std::max<std::uint64_t>(last, e.second.get<std::uint64_t>());
  std::printf("%.1f MiB in %zu chunks of %zu KiB at the default timing: %s after %.1f s, progress %llu of %zu bytes, "
              "%llu re-sends; a ping after it: %s in %.1f s\n",
              total / 1048576.0, texts.size(), chunk / 1024, r ? "done" : r.error_text().c_str(), took / 1000,
              static_cast<unsigned long long>(last), total, static_cast<unsigned long long>(sent - texts.size()),
              pong ? "answered" : pong.error_text().c_str(), ping_after / 1000);
  return r.ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--uploads") {
    // The largest chunk whose message leaves the client within one re-send gap at the default timing.
    TimingProfile profile;
    auto window = bytes_sent_within(profile.resend_gap, std::chrono::milliseconds(MixPerf{}.send_ms));
    auto overhead = encode_request(build_upload_chunk_message(std::string(32, 'f'), 999, ""))->size();
    std::size_t largest = (window - overhead) / 4 * 3;
    std::printf("largest chunk leaving within the %lld ms re-send gap: %zu bytes (%zu bytes of message)\n",
                static_cast<long long>(profile.resend_gap.count()), largest, window);
    bool big = default_timing_upload(10 * 1048576, 524288);
    bool wide = default_timing_upload(4 * 1048576, 1048576);
    return big && wide ? 0 : 1;
  }
  int pings = argc > 1 ? std::atoi(argv[1]) : 1000;
  sandbox::Sandbox sb(sandbox::Options{1.0});
  sb.apply_environment();
  TestApp app;
  Transport& t = *app.transport;
  MixPerf perf{200, 0, 0, true};
  t.perf.set(perf);
  ClientTiming timing = mixnet_timing(perf);
  std::string relay = sb.relay_address(0);
  if (auto c = app.run(ensure_connected(t)); !c) {
    std::fprintf(stderr, "connect failed: %s\n", c.error_text().c_str());
    return 1;
  }

  // Pings, one after the other.
  auto ping_bytes = encode_request(request("ping", 0))->size();
  auto pong_bytes = Json{{"v", 1}, {"kind", "pong"}, {"id", "0000000000000000"}}.dump().size();
  double ping_floor = ms(sandbox::forward_delay_floor(ping_bytes, timing) +
                         sandbox::reply_delay_floor(pong_bytes, timing, std::chrono::milliseconds(0)));
  auto start = Clock::now();
  for (int i = 0; i < pings; ++i) {
    auto r = app.run(request_boxed(t, relay, request("ping", i + 1), 120000, 8));
    if (!r) {
      std::fprintf(stderr, "ping %d failed: %s\n", i, r.error_text().c_str());
      return 1;
    }
  }
  double per_ping = ms(Clock::now() - start) / pings;
  std::printf("ping round trip: %.2f ms mean over %d, floor %.2f ms, ratio %.2f\n", per_ping, pings, ping_floor,
              per_ping / ping_floor);

  // 1 MiB upload in 16 chunks of 64 KiB, pipelined.
  auto opened = app.run(request_boxed(t, relay, request("upload.begin", 1), 120000, 8));
  if (!opened) return 1;
  constexpr std::size_t kChunk = 64 * 1024, kChunks = 16;
  std::string data(kChunk / 3 * 4 + 4, 'A');  // base64 text of a little over 64 KiB
  std::vector<Json> chunks;
  std::chrono::milliseconds floor{0};
  for (std::size_t i = 0; i < kChunks; ++i) {
    Json c = request("upload.chunk", 100 + i);
    c["uploadId"] = (*opened)["uploadId"];
    c["seq"] = i;
    c["data"] = data;
    floor += sandbox::forward_delay_floor(encode_request(c)->size(), timing) - 3 * timing.average_packet_delay;
    chunks.push_back(std::move(c));
  }
  floor += 3 * timing.average_packet_delay + sandbox::reply_delay_floor(128, timing, std::chrono::milliseconds(0));
  start = Clock::now();
  auto r = app.run(transfer_chunks(t, relay, std::move(chunks), 120000, 8, {}));
  double took = ms(Clock::now() - start);
  if (!r) {
    std::fprintf(stderr, "transfer failed: %s\n", r.error_text().c_str());
    return 1;
  }
  double mib = kChunks * kChunk / 1048576.0;
  std::printf("1 MiB chunked upload: %.1f ms (%.2f MiB/s), floor %.1f ms, ratio %.2f\n", took, mib / (took / 1000),
              ms(floor), took / ms(floor));
  return 0;
}
