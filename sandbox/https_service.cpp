// The two directory services over HTTPS: the validator API (described nodes and the
// clients' topology) and the node-status API (entry gateways), with their fault switches.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "sandbox_impl.hpp"

namespace corvl::sandbox {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// Both the endpoint and the exact path must match, with the query ignored:
// "/api/v1/nym-nodes/skimmed?page=1" is "topology" on directory-api and nothing on
// node-status-api.
std::optional<std::string> route_of(const std::string& endpoint, std::string_view target) {
  auto q = target.find('?');
  if (q != std::string_view::npos) target = target.substr(0, q);
  if (endpoint == "directory-api" && target == "/api/v1/nym-nodes/described") return "described";
  if (endpoint == "directory-api" && target == "/api/v1/nym-nodes/skimmed") return "topology";
  if (endpoint == "node-status-api" && target == "/dvpn/v1/directory/gateways/entry") return "entry";
  return std::nullopt;
}

// Keep-alive is off because serve answers one request per connection. prepare_payload sets the
// length from the body, so it has to come after the body is assigned.
http::response<http::string_body> response(http::status status, const char* content_type, std::string body) {
  http::response<http::string_body> res;
  res.version(11);
  res.keep_alive(false);
  res.result(status);
  res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// Answers one request and ends. Faults and body are copied out under the lock, so the delay and
// the network writes run without it.
Task<void> serve(Impl& impl, tcp::socket sock, std::string endpoint) {
  beast::ssl_stream<beast::tcp_stream> stream(std::move(sock), impl.ssl);
  try {
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    co_await http::async_read(stream, buf, req, asio::use_awaitable);
    auto route = route_of(endpoint, std::string_view(req.target().data(), req.target().size()));
    if (route) {
      std::lock_guard l(impl.mu);
      // Counted before the wait, so a held request already shows in the counter.
      ++impl.counters.directory_requests[*route];
    }
    // A held route answers once released, with the faults as they are then.
    if (route) co_await wait_while_held(impl, *route);
    DirectoryFault fault;
    std::string body;
    {
      std::lock_guard l(impl.mu);
      if (route) {
        if (auto it = impl.faults.directory.find(*route); it != impl.faults.directory.end()) fault = it->second;
        // Replaces the status and body of a directory fault but leaves its delay and reset in
        // force. The topology switch comes last and changes the status alone, so with both set the
        // answer is 503 with this text.
        if (auto f = impl.faults.failing.find(*route); f != impl.faults.failing.end()) {
          fault.status = 500;
          fault.body = f->second;
        }
        if (*route == "topology" && impl.faults.topology_unavailable) fault.status = 503;
        body = *route == "described" ? described_body(impl.nodes)
               : *route == "entry"   ? entry_list_body(impl.nodes)
                                     : topology_body(impl.nodes);
      }
    }
    if (fault.delay.count() > 0) {
      asio::steady_timer t(co_await asio::this_coro::executor, fault.delay);
      co_await t.async_wait(asio::use_awaitable);
    }
    if (fault.reset) {
      auto& s = beast::get_lowest_layer(stream).socket();
      // Lingering for zero seconds makes close abort the connection, so the client sees a reset
      // instead of an orderly end. It must be set before the close.
      s.set_option(asio::socket_base::linger(true, 0));
      s.close();
      co_return;
    }
    // An unknown path is a 404 whatever the faults. A fault that brings its own text goes out as
    // plain text; otherwise the real JSON body is sent, even under a fault status.
    auto res = !route     ? response(http::status::not_found, "text/plain", "not found")
               : fault.body ? response(static_cast<http::status>(fault.status), "text/plain", *fault.body)
                            : response(static_cast<http::status>(fault.status), "application/json", std::move(body));
    co_await http::async_write(stream, res, asio::use_awaitable);
    beast::error_code ec;
    // The answer is already written, so an error while closing TLS goes into ec and is dropped
    // instead of being thrown.
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  } catch (const std::exception&) {
  }
}

}  // namespace

// Each connection gets its own copy of the endpoint name, since the serve coroutine goes on after
// the lambda has returned. impl is held by reference and must outlive every connection.
void start_https_service(Impl& impl, std::shared_ptr<tcp::acceptor> acceptor, std::string endpoint) {
  accept_connections(impl, std::move(acceptor), endpoint,
                     [&impl, endpoint](tcp::socket sock) { return serve(impl, std::move(sock), endpoint); });
}

void start_relay_endpoint(Impl& impl, std::shared_ptr<tcp::acceptor> acceptor) {
  accept_connections(impl, std::move(acceptor), "relay-endpoint", nullptr);
}

}  // namespace corvl::sandbox
