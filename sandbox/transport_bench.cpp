// Transport overhead over the sandbox with zero mix delay: the round trip of 1000 pings and the
// throughput of a 1 MiB chunked upload, each beside the delay floor its timing imposes.
#include <chrono>
#include <cstdio>

#include "nym/test_app.hpp"
#include "nym/chunked_transfer.hpp"
#include "nym/mixnet_connect.hpp"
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

}  // namespace

int main(int argc, char** argv) {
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
