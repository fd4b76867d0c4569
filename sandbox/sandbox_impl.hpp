// Inside the sandbox: one io thread runs every service; `mu` guards the shared state.
#pragma once
#include <boost/asio/ssl.hpp>
#include <deque>
#include <mutex>
#include <thread>

#include "common/asio.hpp"
#include "credential_issuer.hpp"
#include "sandbox.hpp"
#include "relay_state.hpp"

namespace corvl::sandbox {

using asio::ip::tcp;

struct TestCa {
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;  // in memory only
};
TestCa make_test_ca();

// The published network: live gateways first (their ports are filled in at start).
std::vector<Node> make_nodes();
std::string described_body(const std::vector<Node>& nodes);
std::string entry_list_body(const std::vector<Node>& nodes);
std::string topology_body(const std::vector<Node>& nodes);
// Relay address i: identity and encryption keys fixed by the seed, on live gateway i.
std::string make_relay_address(std::size_t i, const std::vector<Node>& nodes, const std::string& relay_seed);

// A client link to a gateway.
struct Session {
  explicit Session(tcp::socket s) : sock(std::move(s)) {}
  tcp::socket sock;
  std::uint64_t id = 0;
  std::size_t record = 0;  // index into counters.clients
  std::string address;
  ClientTiming timing;
  Clock::time_point next_departure{};
  // Messages by the time their last packet leaves the client, with the timer that routes them.
  std::deque<std::pair<Clock::time_point, std::shared_ptr<asio::steady_timer>>> departing;
  std::deque<std::string> out;
  bool writing = false;
  bool close_when_flushed = false;
  bool closed = false;
};

// The reply blocks one request carried; they die with the client that made them.
struct ReplyBlocks {
  std::uint64_t client = 0;
  std::size_t left = 0;
  ClientTiming timing;
};

struct Impl;
// A handler answers one request kind; nothing means no answer.
using RelayHandler = std::function<std::optional<Json>(Impl&, const Json& request)>;
void add_transport_handlers(std::map<std::string, RelayHandler>& table);
void add_credential_handlers(std::map<std::string, RelayHandler>& table);
void add_invoice_handlers(std::map<std::string, RelayHandler>& table);
void add_state_handlers(std::map<std::string, RelayHandler>& table);
void add_chat_handlers(std::map<std::string, RelayHandler>& table);
void add_redeem_handlers(std::map<std::string, RelayHandler>& table);
// {"v":1,"kind":kind,"id":<the request's id>}
Json reply_to(const Json& request, std::string kind);
// reply_to(request, "error") carrying "error": text.
Json error_reply(const Json& request, std::string text);
// `chars` random lower-case hex digits.
std::string random_hex(std::size_t chars);

struct Impl {
  explicit Impl(Options o);
  void start();
  void stop();

  Options opt;
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
  std::thread thread;

  mutable std::mutex mu;
  Faults faults;
  Counters counters;
  std::vector<RelayBehaviour> relay_behaviour;
  std::vector<Node> nodes;
  std::vector<std::string> relay_addresses;
  std::map<std::string, std::shared_ptr<Session>> session_by_address;
  std::map<std::uint64_t, std::shared_ptr<Session>> sessions;
  std::uint64_t next_session = 1;
  std::map<std::string, RelayHandler> handlers;

  // The relay server's own state.
  std::map<std::string, SandboxUpload> uploads;
  UploadFaults upload_faults;
  std::map<std::string, std::vector<std::string>> pictures;
  CredentialIssuer credentials;
  InvoiceBook invoice_book;
  RelayState state;

  struct Held {
    std::shared_ptr<ReplyBlocks> blocks;
    std::vector<std::string> batch;
    milliseconds extra{0};
  };
  std::vector<Held> held_reverse, held_batch;
  // Kinds on hold, with the relay requests of each waiting for their release.
  struct HeldRequest {
    std::size_t relay = 0;
    std::string raw;
    std::shared_ptr<ReplyBlocks> blocks;
  };
  std::map<std::string, std::vector<HeldRequest>> on_hold;
  // Held requests that look for their release themselves (directory routes, gateway handshakes).
  std::map<std::string, std::size_t> polled_holds;

  TestCa ca;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  std::string ca_dir, ca_path;
  std::uint16_t directory_port = 0, status_port = 0, relay_port = 0;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;

  // Called with `mu` held.
  void record_connection(std::string endpoint) { counters.connections.push_back(std::move(endpoint)); }
  milliseconds scaled(milliseconds d) const;
  void write(const std::shared_ptr<Session>& s, std::string bytes);
  void end_session(const std::shared_ptr<Session>& s, bool orderly);
  // Hands messages to a client over its link, and records the delivery.
  void deliver(const std::shared_ptr<Session>& s, std::vector<std::string> messages);

  // Routing, on the io thread with `mu` held.
  void route(const std::string& to, std::string payload, std::shared_ptr<ReplyBlocks> blocks);
  void relay_receive(std::size_t relay, std::string raw, std::shared_ptr<ReplyBlocks> blocks);
  void relay_answer(std::size_t relay, const std::string& raw, std::shared_ptr<ReplyBlocks> blocks);
  void send_reply(std::shared_ptr<ReplyBlocks> blocks, Json reply, milliseconds extra);
  void deliver_later(std::vector<Held> plan);
};

// Waits while `kind` is on hold (counted in polled_holds meanwhile).
Task<void> wait_while_held(Impl& impl, const std::string& kind);

// Accepts connections until the acceptor closes: each one is recorded as `endpoint` and handed to
// `serve` (none: closed at once).
using ConnectionHandler = std::function<Task<void>(tcp::socket)>;
void accept_connections(Impl& impl, std::shared_ptr<tcp::acceptor> acceptor, std::string endpoint,
                        ConnectionHandler serve);

void start_https_service(Impl& impl, std::shared_ptr<tcp::acceptor> acceptor, std::string endpoint);
void start_gateway(Impl& impl, std::shared_ptr<tcp::acceptor> acceptor, std::size_t node);
void start_relay_endpoint(Impl& impl, std::shared_ptr<tcp::acceptor> acceptor);

}  // namespace corvl::sandbox
