// The stand-in client's timing settings, with the client's own defaults.
#pragma once
#include <chrono>

#include "common/json.hpp"

namespace corvl {

struct ClientTiming {
  std::chrono::milliseconds average_packet_delay{15};   // mean delay added at each mix hop
  std::chrono::milliseconds message_sending_delay{20};  // mean gap between packets sent
  std::chrono::milliseconds loop_cover_delay{200};      // mean gap between loop cover packets
  bool disable_loop_cover = false;
  bool operator==(const ClientTiming&) const = default;
};

Json client_timing_json(const ClientTiming& t);
ClientTiming client_timing_from_json(const Json& j);

}  // namespace corvl
