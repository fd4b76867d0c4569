/*
 * Sets up a mixnet client in two steps. build() makes fresh keys, fetches the topology and picks
 * the entry gateway; connect_to_mixnet() then opens the TCP link, exchanges hello and welcome
 * frames, and hands the socket to the running client. Failures come back as error texts, except a
 * cancelled read, which is thrown on.
 */
#include "nym/standin/mixnet_builder.hpp"

#include <openssl/rand.h>

#include "nym/standin/wire.hpp"

namespace corvl {

std::unique_ptr<MixnetClient> make_standin_client(asio::ip::tcp::socket sock, BuiltMixnetClient built);

MixnetClientBuilder MixnetClientBuilder::new_ephemeral() { return MixnetClientBuilder(); }

// The text is stored as given; build() parses it and reports a bad one.
MixnetClientBuilder& MixnetClientBuilder::request_gateway(std::string identity) {
  gateway_ = std::move(identity);
  return *this;
}

MixnetClientBuilder& MixnetClientBuilder::with_timing(ClientTiming t) {
  timing_ = t;
  return *this;
}

MixnetClientBuilder& MixnetClientBuilder::with_network(NetworkSettings n) {
  network_ = std::move(n);
  return *this;
}

// Leaves the builder unchanged, and each call generates new keys.
Task<Result<BuiltMixnetClient>> MixnetClientBuilder::build() const {
  std::optional<Key32> wanted;
  if (gateway_) {
    // Parsed first, so a malformed identity fails before the topology is fetched.
    auto k = parse_identity_key(*gateway_);
    if (!k) co_return err("invalid entry gateway '" + *gateway_ + "': " + k.error_text());
    wanted = *k;
  }
  auto id = fresh_key_pair(KeyKind::Ed25519);
  auto enc = fresh_key_pair(KeyKind::X25519);
  if (!id || !enc) co_return err("could not generate client keys");
  auto topology = co_await fetch_topology(network_);
  if (!topology) co_return topology.error();
  // Also keeps the modulo below from dividing by zero.
  if (topology->empty()) co_return err("the network topology has no entry gateway");
  BuiltMixnetClient b{std::move(*id), std::move(*enc), {}, timing_};
  if (wanted) {
    auto it = std::find_if(topology->begin(), topology->end(), [&](auto& g) { return g.identity == *wanted; });
    if (it == topology->end()) co_return err("entry gateway " + *gateway_ + " is not in the network topology");
    b.gateway = *it;
  } else {
    std::uint32_t r = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r);
    // With three gateways, r = 7 picks index 1.
    b.gateway = (*topology)[r % topology->size()];
  }
  co_return b;
}

Task<Result<std::unique_ptr<MixnetClient>>> connect_to_mixnet(BuiltMixnetClient built) {
  namespace ip = asio::ip;
  boost::system::error_code ec;
  // Accepts a literal IP address; host names are not looked up.
  auto addr = ip::make_address(built.gateway.ip, ec);
  if (ec) co_return err("gateway address " + built.gateway.ip + " is not usable");
  // The socket's handlers run on this strand, one at a time.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  ip::tcp::socket sock(strand);
  co_await sock.async_connect({addr, built.gateway.port}, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return err("gateway unreachable: " + ec.message());
  sock.set_option(ip::tcp::no_delay(true), ec);  // small frames must not wait for acknowledgements
  WireFrame hello;
  // Announces the public keys, the chosen gateway and the timing; the private keys stay in
  // `built`.
  hello.head = Json{{"t", "hello"},
                    {"identity", key_text(built.identity.public_key)},
                    {"encryption", key_text(built.encryption.public_key)},
                    {"gateway", key_text(built.gateway.identity)},
                    {"timing", client_timing_json(built.timing)}};
  // The encoded frame is a temporary that lives until the whole co_await expression ends, so the
  // buffer stays valid while the write is suspended. Making the buffer in a statement of its own
  // would leave it dangling.
  co_await asio::async_write(sock, asio::buffer(encode_frame(hello)), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return err("gateway link failed: " + ec.message());
  WireFrame answer;
  try {
    answer = co_await read_frame(sock);
  } catch (const boost::system::system_error& e) {
    // Cancellation must reach the caller as such and not be reported as a closed link.
    if (e.code() == asio::error::operation_aborted) throw;
    co_return err("gateway closed the link during the handshake");
  }
  // A missing "t" reads as empty and falls through to the error for unexpected answers.
  auto t = answer.head.value("t", "");
  if (t == "refused") co_return err("gateway refused the client: " + answer.head.value("reason", "no reason given"));
  if (t != "welcome") co_return err("gateway answered the handshake with '" + t + "'");
  co_return make_standin_client(std::move(sock), std::move(built));
}

}  // namespace corvl
