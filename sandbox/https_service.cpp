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

std::optional<std::string> route_of(const std::string& endpoint, std::string_view target) {
  auto q = target.find('?');
  if (q != std::string_view::npos) target = target.substr(0, q);
  if (endpoint == "directory-api" && target == "/api/v1/nym-nodes/described") return "described";
  if (endpoint == "directory-api" && target == "/api/v1/nym-nodes/skimmed") return "topology";
  if (endpoint == "node-status-api" && target == "/dvpn/v1/directory/gateways/entry") return "entry";
  return std::nullopt;
}

Task<void> serve(Impl& impl, tcp::socket sock, std::string endpoint) {
  beast::ssl_stream<beast::tcp_stream> stream(std::move(sock), impl.ssl);
  try {
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    co_await http::async_read(stream, buf, req, asio::use_awaitable);
    auto route = route_of(endpoint, std::string_view(req.target().data(), req.target().size()));
    DirectoryFault fault;
    std::string body;
    {
      std::lock_guard l(impl.mu);
      if (route) {
        ++impl.counters.directory_requests[*route];
        if (auto it = impl.faults.directory.find(*route); it != impl.faults.directory.end()) fault = it->second;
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
      s.set_option(asio::socket_base::linger(true, 0));
      s.close();
      co_return;
    }
    http::response<http::string_body> res;
    res.version(11);
    res.keep_alive(false);
    if (!route) {
      res.result(http::status::not_found);
      res.set(http::field::content_type, "text/plain");
      res.body() = "not found";
    } else {
      res.result(static_cast<http::status>(fault.status));
      res.set(http::field::content_type, fault.body ? "text/plain" : "application/json");
      res.body() = fault.body ? *fault.body : body;
    }
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::use_awaitable);
    beast::error_code ec;
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  } catch (const std::exception&) {
  }
}

Task<void> accept_loop(Impl& impl, std::shared_ptr<tcp::acceptor> acceptor, std::string endpoint) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket sock = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!acceptor->is_open()) co_return;
      continue;
    }
    {
      std::lock_guard l(impl.mu);
      impl.record_connection(endpoint);
    }
    asio::co_spawn(acceptor->get_executor(), serve(impl, std::move(sock), endpoint), asio::detached);
  }
}

}  // namespace

void start_https_service(Impl& impl, std::shared_ptr<tcp::acceptor> acceptor, std::string endpoint) {
  asio::co_spawn(acceptor->get_executor(), accept_loop(impl, acceptor, std::move(endpoint)), asio::detached);
}

void start_relay_endpoint(Impl& impl, std::shared_ptr<tcp::acceptor> acceptor) {
  asio::co_spawn(
      acceptor->get_executor(),
      [&impl, acceptor]() -> Task<void> {
        for (;;) {
          boost::system::error_code ec;
          tcp::socket sock = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
          if (ec) {
            if (!acceptor->is_open()) co_return;
            continue;
          }
          std::lock_guard l(impl.mu);
          impl.record_connection("relay-endpoint");
        }
      },
      asio::detached);
}

}  // namespace corvl::sandbox
