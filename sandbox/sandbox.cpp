/*
 * Builds the sandbox network on loopback ports, runs it on one background io thread and gives
 * tests the controls to steer and watch it. Construction calls Impl::start, which fills the
 * handler table, writes the test certificate, opens the listeners and starts the thread last;
 * destruction calls Impl::stop, which ends the thread before taking the rest apart. Test threads
 * and the io thread share the faults, holds, uploads and counters in Impl under its mutex. Work on
 * live links and queued requests is posted to the io thread instead of being done by the caller.
 */
#include "sandbox.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "sandbox_impl.hpp"

namespace corvl::sandbox {

namespace {
std::shared_ptr<tcp::acceptor> listen_loopback(asio::io_context& io) {
  auto a = std::make_shared<tcp::acceptor>(io);
  // Port 0 lets the system pick a free port, so several sandboxes can run at once; callers read
  // the real one from local_endpoint().
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  a->open(ep.protocol());
  a->bind(ep);
  a->listen();
  return a;
}
}  // namespace

Impl::Impl(Options o) : opt(o) {}

// Starts a detached accept loop and returns at once. The loop keeps a reference to impl, so impl
// must outlive it; the acceptor is kept alive by its shared pointer.
void accept_connections(Impl& impl, std::shared_ptr<tcp::acceptor> acceptor, std::string endpoint,
                        ConnectionHandler serve) {
  // The lambda captures nothing and takes all it needs as parameters, which are kept in the
  // coroutine's frame. Captures would live in the lambda object, which is gone once
  // accept_connections returns.
  auto loop = [](Impl& impl, std::shared_ptr<tcp::acceptor> acceptor, std::string endpoint,
                 ConnectionHandler serve) -> Task<void> {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket sock = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        // A closed acceptor ends the loop; after any other error it goes on accepting.
        if (!acceptor->is_open()) co_return;
        continue;
      }
      {
        std::lock_guard l(impl.mu);
        impl.record_connection(endpoint);
      }
      // With an empty handler the connection is only recorded, then closed as sock goes out of
      // scope.
      if (serve) asio::co_spawn(acceptor->get_executor(), serve(std::move(sock)), asio::detached);
    }
  };
  // Fetched first because the arguments below may be evaluated in any order, and the move could
  // empty acceptor before it is read.
  auto executor = acceptor->get_executor();
  asio::co_spawn(executor, loop(impl, std::move(acceptor), std::move(endpoint), std::move(serve)), asio::detached);
}

// Suspends the calling coroutine until `kind` is no longer held, looking again every 20 ms. `kind`
// is a reference, so the caller's string must last through the wait.
Task<void> wait_while_held(Impl& impl, const std::string& kind) {
  for (bool waiting = false;;) {
    {
      std::lock_guard l(impl.mu);
      const bool held = impl.on_hold.count(kind) > 0;
      // Counts this waiter once, on the first look that finds the hold, and takes it off on the
      // look that finds it gone. A request that never met a hold changes nothing.
      if (held && !waiting) ++impl.polled_holds[kind];
      if (!held && waiting) --impl.polled_holds[kind];
      waiting = held;
      if (!held) co_return;
    }
    // The lock is released by now; holding it over the suspension would block the io thread's
    // other work.
    asio::steady_timer t(co_await asio::this_coro::executor, milliseconds(20));
    co_await t.async_wait(asio::use_awaitable);
  }
}

void Impl::start() {
  nodes = make_nodes();
  add_transport_handlers(handlers);
  add_credential_handlers(handlers);
  add_invoice_handlers(handlers);
  add_state_handlers(handlers);
  add_chat_handlers(handlers);
  add_redeem_handlers(handlers);
  ca = make_test_ca();
  ssl.use_certificate_chain(asio::buffer(ca.cert_pem));
  ssl.use_private_key(asio::buffer(ca.key_pem), asio::ssl::context::pem);
  // An array, not a literal pointer, because mkdtemp writes the chosen name over the X's.
  char tmpl[] = "/tmp/corvl-sandbox-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("sandbox: no temporary folder");
  ca_dir = tmpl;
  ca_path = ca_dir + "/ca.pem";
  std::ofstream(ca_path) << ca.ca_pem;

  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i].live) continue;
    auto a = listen_loopback(*io);
    nodes[i].port = a->local_endpoint().port();
    acceptors.push_back(a);
    start_gateway(*this, a, i);
  }
  for (std::size_t i = 0; i < 4; ++i) relay_addresses.push_back(make_relay_address(i, nodes, opt.relay_seed));
  // One entry per address, so set_relay accepts the same indexes as relay_address.
  relay_behaviour.assign(relay_addresses.size(), RelayBehaviour{});

  auto dir = listen_loopback(*io), status = listen_loopback(*io), relay = listen_loopback(*io);
  directory_port = dir->local_endpoint().port();
  status_port = status->local_endpoint().port();
  relay_port = relay->local_endpoint().port();
  acceptors.insert(acceptors.end(), {dir, status, relay});
  start_https_service(*this, dir, "directory-api");
  start_https_service(*this, status, "node-status-api");
  start_relay_endpoint(*this, relay);
  // Started last: no coroutine spawned on io runs before this, so the setup above needs no lock.
  thread = std::thread([this] { io->run(); });
}

void Impl::stop() {
  // The thread is stopped and joined first, so no handler is running while sessions and acceptors
  // go. Those hold sockets tied to the io_context and therefore go before io.reset().
  io->stop();
  if (thread.joinable()) thread.join();
  {
    std::lock_guard l(mu);
    sessions.clear();
    session_by_address.clear();
  }
  acceptors.clear();
  io.reset();
  std::error_code ec;
  // Reached from the destructor, so a failed removal is put in ec instead of being thrown.
  if (!ca_dir.empty()) std::filesystem::remove_all(ca_dir, ec);
}

Sandbox::Sandbox(Options o) : impl_(std::make_unique<Impl>(o)) { impl_->start(); }
Sandbox::~Sandbox() { impl_->stop(); }

std::string Sandbox::directory_api() const { return "https://127.0.0.1:" + std::to_string(impl_->directory_port); }
std::string Sandbox::node_status_api() const { return "https://127.0.0.1:" + std::to_string(impl_->status_port); }
std::string Sandbox::ca_file() const { return impl_->ca_path; }
std::string Sandbox::relay_address(std::size_t i) const { return impl_->relay_addresses.at(i); }
std::size_t Sandbox::relay_count() const { return impl_->relay_addresses.size(); }
std::string Sandbox::relay_endpoint() const { return "127.0.0.1:" + std::to_string(impl_->relay_port); }
const std::vector<Node>& Sandbox::nodes() const { return impl_->nodes; }
std::string Sandbox::gateway_endpoint(const std::string& id) const { return "gateway:" + id; }

std::vector<std::pair<std::string, std::string>> Sandbox::environment() const {
  return {{"CORVL_DIRECTORY_API", directory_api()},
          {"CORVL_NODE_STATUS_API", node_status_api()},
          {"CORVL_CA_FILE", ca_file()},
          {"CORVL_SERVER_ADDRESS", relay_address(0)}};
}

void Sandbox::apply_environment() const {
  // The 1 makes setenv replace values already set.
  for (auto& [k, v] : environment()) setenv(k.c_str(), v.c_str(), 1);
}

void Sandbox::set_faults(const std::function<void(Faults&)>& change) {
  std::lock_guard l(impl_->mu);
  change(impl_->faults);
}

void Sandbox::set_relay(std::size_t i, RelayBehaviour b) {
  std::lock_guard l(impl_->mu);
  impl_->relay_behaviour.at(i) = std::move(b);
}

void Sandbox::add_picture(std::string ref, std::vector<std::string> chunks) {
  std::lock_guard l(impl_->mu);
  impl_->pictures[std::move(ref)] = std::move(chunks);
}

void Sandbox::close_all_links() {
  // Posted because the links are used on the io thread. The call returns before they are closed; a
  // test can wait for gateway_closes to rise.
  asio::post(*impl_->io, [impl = impl_.get()] {
    std::lock_guard l(impl->mu);
    for (auto& [id, s] : impl->sessions) {
      s->close_when_flushed = true;
      ++impl->counters.gateway_closes;
      boost::system::error_code ignored;
      s->sock.shutdown(tcp::socket::shutdown_both, ignored);
    }
  });
}

void Sandbox::hold(const std::string& kind) {
  std::lock_guard l(impl_->mu);
  // The key's presence is what marks a kind as held. Indexing adds an empty queue, or leaves an
  // existing one with its waiting requests.
  impl_->on_hold[kind];
}

namespace {

// On the io thread, where requests arrive: a request routed meanwhile is either held and
// answered here, or not held at all.
void answer_waiting(Impl* impl, const std::string& kind, bool keep_holding) {
  asio::post(*impl->io, [impl, kind, keep_holding] {
    std::lock_guard l(impl->mu);
    auto it = impl->on_hold.find(kind);
    if (it == impl->on_hold.end()) return;
    // Takes the whole queue out before the entry may be erased, so the loop below does not depend
    // on `it`. With keep_holding the kind stays held with an empty queue.
    auto waiting = std::exchange(it->second, {});
    if (!keep_holding) impl->on_hold.erase(it);
    for (auto& r : waiting) impl->relay_answer(r.relay, r.raw, std::move(r.blocks));
  });
}

}  // namespace

// Dropping the entry also frees coroutines in wait_while_held, at their next look.
void Sandbox::release(const std::string& kind) { answer_waiting(impl_.get(), kind, false); }

// The entry stays, so coroutines in wait_while_held go on waiting; only queued requests are
// answered.
void Sandbox::answer_held(const std::string& kind) { answer_waiting(impl_.get(), kind, true); }

std::map<std::string, std::size_t> Sandbox::held() const {
  std::lock_guard l(impl_->mu);
  std::map<std::string, std::size_t> out;
  for (auto& [kind, waiting] : impl_->on_hold) {
    auto d = impl_->polled_holds.find(kind);
    // Requests wait in two ways: queued in on_hold or polling in wait_while_held. Two queued and
    // one polling read as 3.
    out[kind] = waiting.size() + (d == impl_->polled_holds.end() ? 0 : d->second);
  }
  return out;
}

Counters Sandbox::counters() const {
  std::lock_guard l(impl_->mu);
  return impl_->counters;
}

bool Sandbox::wait_until(const std::function<bool(const Counters&)>& pred, milliseconds limit) const {
  auto end = Clock::now() + limit;
  for (;;) {
    // Runs on a copy with the lock released, and before the deadline is checked, so even a limit
    // of 0 tests it once.
    if (pred(counters())) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
}

}  // namespace corvl::sandbox
