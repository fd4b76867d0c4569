// The stand-in link's frame reader, fed over a loopback connection exactly as a gateway's bytes
// arrive. A frame that reads has the parts its head announces, and encodes to bytes that read
// as the same frame; anything else is the reader's own error, never another exception.
#include <boost/system/system_error.hpp>

#include "fuzz_support.hpp"
#include "nym/standin/wire.hpp"

using namespace corvl;
using asio::ip::tcp;

namespace {

struct Link {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

Link& link() {
  static Link l;
  return l;
}

// Sends `bytes` and closes the sending side; the frame read on the other end, or nothing when the
// reader failed with its own error.
std::optional<WireFrame> read_over_link(std::string_view bytes) {
  Link& l = link();
  // libFuzzer's timer signal can interrupt the blocking calls: the connect goes on in the kernel,
  // the accept is asked again.
  boost::system::error_code ec;
  tcp::socket client(l.io);
  client.connect(l.acceptor.local_endpoint(), ec);
  while (ec == asio::error::interrupted) client.wait(tcp::socket::wait_write, ec);
  if (ec) throw boost::system::system_error(ec);
  tcp::socket server(l.io);
  do l.acceptor.accept(server, ec);
  while (ec == asio::error::interrupted);
  if (ec) throw boost::system::system_error(ec);
  std::optional<WireFrame> got;
  std::exception_ptr failure;
  asio::co_spawn(l.io, read_frame(server), [&](std::exception_ptr e, WireFrame f) {
    if (e)
      failure = e;
    else
      got = std::move(f);
  });
  asio::async_write(client, asio::buffer(bytes.data(), bytes.size()), [&](boost::system::error_code, std::size_t) {
    boost::system::error_code ignored;
    client.shutdown(tcp::socket::shutdown_send, ignored);
  });
  l.io.restart();
  l.io.run();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const boost::system::system_error&) {
      return std::nullopt;  // a broken link or a malformed frame
    }
  }
  return got;
}

Json without_sizes(Json head) {
  head.erase("sizes");
  return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = fuzz::as_text(data, size);
  auto frame = read_over_link(bytes);
  if (!frame) return 0;
  std::size_t announced = 0, carried = 0;
  for (const auto& s : frame->head.value("sizes", Json::array())) announced += s.get<std::size_t>();
  for (const auto& p : frame->parts) carried += p.size();
  fuzz::require(announced == carried, "the parts do not add up to the announced sizes");
  std::string encoded = encode_frame(*frame);
  // Written afresh, a head can outgrow the limit ("1e5" becomes "100000.0"); such a frame is not sent.
  if (encoded.size() - carried - 4 > kMaxWireHead) return 0;
  auto again = read_over_link(encoded);
  fuzz::require(again.has_value(), "an encoded frame does not read");
  fuzz::require(without_sizes(again->head) == without_sizes(frame->head) && again->parts == frame->parts,
                "an encoded frame reads as another frame");
  return 0;
}
