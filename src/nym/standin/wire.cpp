/*
 * Converts frames to and from the bytes on the gateway link. encode_frame() derives the "sizes"
 * list from the payloads, and read_frame() uses that list to cut the byte stream back into parts.
 */
#include "nym/standin/wire.hpp"

#include "common/strict_json.hpp"

namespace corvl {

namespace {
[[noreturn]] void malformed() {
  throw boost::system::system_error(asio::error::invalid_argument, "malformed frame");
}
}  // namespace

std::string encode_frame(const WireFrame& f) {
  // Works on a copy so that "sizes" can be set, replacing one the caller may have put there.
  Json head = f.head;
  Json sizes = Json::array();
  for (auto& p : f.parts) sizes.push_back(p.size());
  head["sizes"] = std::move(sizes);
  std::string h = head.dump();
  std::string out;
  std::size_t total = 4 + h.size();
  for (auto& p : f.parts) total += p.size();
  out.reserve(total);
  // Written high byte first: a head of 300 bytes gives 0, 0, 1, 44.
  auto n = static_cast<std::uint32_t>(h.size());
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out += h;
  for (auto& p : f.parts) out += p;
  return out;
}

Task<WireFrame> read_frame(asio::ip::tcp::socket& s) {
  unsigned char len[4];
  co_await asio::async_read(s, asio::buffer(len), asio::use_awaitable);
  std::size_t n = (std::size_t(len[0]) << 24) | (std::size_t(len[1]) << 16) | (std::size_t(len[2]) << 8) | len[3];
  // Checked before the head is allocated, as the length comes from the peer.
  if (n == 0 || n > kMaxWireHead) malformed();
  std::string h(n, '\0');
  co_await asio::async_read(s, asio::buffer(h), asio::use_awaitable);
  WireFrame f;
  auto head = parse_json(h);
  if (!head || !head->is_object()) malformed();
  f.head = std::move(*head);
  // A head without "sizes" counts as a frame with no payloads.
  auto sizes = f.head.value("sizes", Json::array());
  if (!sizes.is_array()) malformed();
  std::size_t total = 0;
  for (auto& sz : sizes) {
    // Negative and fractional numbers are refused here, before the conversion to size_t.
    if (!sz.is_number_unsigned()) malformed();
    total += sz.get<std::size_t>();
    if (total > kMaxWirePayload) malformed();
  }
  std::string body(total, '\0');
  if (total) co_await asio::async_read(s, asio::buffer(body), asio::use_awaitable);
  std::size_t at = 0;
  for (auto& sz : sizes) {
    auto k = sz.get<std::size_t>();
    // Sizes [3, 0, 2] over "abcde" give "abc", "" and "de", so empty payloads keep their place.
    f.parts.push_back(body.substr(at, k));
    at += k;
  }
  co_return f;
}

}  // namespace corvl
