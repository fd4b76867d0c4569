// The stand-in client's link to its gateway: length-prefixed frames over TCP.
// A frame is a JSON head (its "t" names the frame) and zero or more raw payloads.
//   u32 big-endian head length | head JSON (with "sizes": [payload lengths]) | payloads
#pragma once
#include <string>
#include <vector>

#include "common/asio.hpp"
#include "common/json.hpp"

namespace corvl {

struct WireFrame {
  Json head = Json::object();
  std::vector<std::string> parts;
};

inline constexpr std::size_t kMaxWireHead = 64 * 1024;
inline constexpr std::size_t kMaxWirePayload = 64 * 1024 * 1024;

std::string encode_frame(const WireFrame& f);
// Throws boost::system::system_error on a broken link or a malformed frame.
Task<WireFrame> read_frame(asio::ip::tcp::socket& s);

}  // namespace corvl
