/*
 * Opens the shared mixnet client when the slot is empty and reports each stage through emit_phase.
 * connect_with_timeout keeps the slot locked for the whole attempt and races connect_mixnet_client
 * against a timer. Only a successful connect fills the slot and publishes the gateway and the
 * connected flag.
 */
#include "nym/mixnet_connect.hpp"

#include <arpa/inet.h>
#include <openssl/rand.h>

#include "common/first_of.hpp"
#include "nym/gateway_directory.hpp"
#include "nym/standin/mixnet_builder.hpp"
#include "nym/standin/recipient.hpp"

namespace corvl {

namespace {


bool is_ip_literal(const std::string& host) {
  // 16 bytes hold an IPv6 address, the larger of the two forms.
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The first n Unicode scalar values of UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  // Each round takes a lead byte and its continuation bytes (10xxxxxx): with n = 8, ten two-byte
  // letters give 16 bytes.
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

// The base58 identity of the gateway named in a client's own address.
std::string gateway_of(const std::string& own_address) {
  auto r = parse_recipient(own_address);
  return r ? key_text(r->gateway) : std::string();
}

}  // namespace

bool is_gateway_candidate(const GatewayInfo& g) {
  return g.entry && !g.country.empty() && !g.host.empty() && !is_ip_literal(g.host);
}

std::optional<std::string> pick_entry_gateway(const GatewayDirectory& dir) {
  std::vector<const GatewayInfo*> candidates;
  for (auto& [id, g] : dir)
    if (is_gateway_candidate(g)) candidates.push_back(&g);
  // Also keeps the modulo below from dividing by zero.
  if (candidates.empty()) return std::nullopt;
  std::uint64_t r = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r);
  return candidates[r % candidates.size()]->id;
}

std::string gateway_label(const std::optional<std::string>& chosen, const std::optional<GatewayInfo>& found) {
  if (!chosen) return "gateway picked by the SDK";
  if (!found) return first_chars(*chosen, 12);
  std::string a = found->host.empty() ? first_chars(*chosen, 8) : found->host;
  return found->country.empty() ? a : found->country + " \u00b7 " + a;
}

ClientTiming mixnet_timing(const MixPerf& perf) {
  auto floor1 = [](std::uint64_t v) { return std::chrono::milliseconds(std::max<std::uint64_t>(v, 1)); };
  // The last field is the inverse of `continuous`: true there gives false here.
  return ClientTiming{floor1(perf.mix_ms), floor1(perf.send_ms), floor1(perf.cover_ms), !perf.continuous};
}

Task<Result<std::unique_ptr<MixnetClient>>> connect_mixnet_client(Transport& t, std::optional<std::string> gateway) {
  std::optional<std::string> chosen = gateway;
  if (!chosen) {
    auto dir = co_await fetch_gateway_directory(t);
    // A failed directory fetch is no error: the choice stays empty and is left to the client.
    if (dir) chosen = pick_entry_gateway(*dir);
  }
  t.emit_phase("keys", "");
  t.emit_phase("client", "");
  std::optional<GatewayInfo> found;
  if (chosen) found = co_await route_gateway_info(t, *chosen);
  t.emit_phase("gateway", gateway_label(chosen, found));
  MixPerf perf = t.perf.get();
  auto builder = MixnetClientBuilder::new_ephemeral();
  if (chosen) builder.request_gateway(*chosen);
  builder.with_timing(mixnet_timing(perf));
  auto built = co_await builder.build();
  if (!built) co_return err("mixnet build failed: " + built.error_text());
  auto client = co_await connect_to_mixnet(std::move(*built));
  if (!client) co_return err("mixnet connect failed: " + client.error_text());
  co_return std::move(*client);
}

Task<Result<void>> connect_with_timeout(Transport& t) {
  // Held until return, so a second caller waits here and then finds the slot filled.
  auto slot = co_await t.mixnet_client.lock();
  if (*slot) co_return ok();
  std::optional<std::string> gateway;
  {
    // The inner scope frees this lock before the long connect, so the setting stays accessible
    // meanwhile.
    auto g = co_await t.entry_gateway.lock();
    gateway = *g;
  }
  asio::steady_timer limit(co_await asio::this_coro::executor, t.timing.connect_limit);
  // Index 1 means the timer won. The limit covers the directory download as well as the handshake.
  auto outcome = co_await first_of(connect_mixnet_client(t, gateway), limit.async_wait(asio::use_awaitable));
  if (outcome.index() == 1) {
    t.emit_phase("failed", kConnectTimedOut);
    co_return err(kConnectTimedOut);
  }
  auto client = std::move(std::get<0>(outcome));
  if (!client) {
    t.emit_phase("failed", client.error_text());
    co_return client.error();
  }
  // Asked of the client itself, which may have picked the gateway on its own, and before the move
  // below empties `client`.
  t.connected_gateway.set(gateway_of((*client)->own_address()));
  t.connected.store(true, std::memory_order_relaxed);
  *slot = std::move(*client);
  t.emit_phase("cover", "");
  t.emit_phase("ready", "");
  co_return ok();
}

Task<Result<void>> ensure_connected(Transport& t) { co_return co_await connect_with_timeout(t); }

}  // namespace corvl
