/*
 * Writes the timing settings as JSON and reads them back. Reading starts from the defaults and
 * replaces a setting only when its value is usable, so it has no error result.
 */
#include "nym/standin/client_timing.hpp"

#include "common/strict_json.hpp"

namespace corvl {

Json client_timing_json(const ClientTiming& t) {
  return Json{{"packet_delay_ms", t.average_packet_delay.count()},
              {"sending_delay_ms", t.message_sending_delay.count()},
              {"cover_delay_ms", t.loop_cover_delay.count()},
              {"disable_cover", t.disable_loop_cover}};
}

ClientTiming client_timing_from_json(const Json& j) {
  ClientTiming t;
  // Returns `d` when the key is missing, is not an unsigned integer, or exceeds what milliseconds
  // can hold; without that bound the cast could turn negative.
  auto ms = [&](const char* k, std::chrono::milliseconds d) {
    auto it = j.find(k);
    if (it == j.end()) return d;
    auto n = json_u64(*it, k);
    return n && *n <= static_cast<std::uint64_t>(std::chrono::milliseconds::max().count())
               ? std::chrono::milliseconds(static_cast<std::int64_t>(*n))
               : d;
  };
  if (!j.is_object()) return t;
  t.average_packet_delay = ms("packet_delay_ms", t.average_packet_delay);
  t.message_sending_delay = ms("sending_delay_ms", t.message_sending_delay);
  t.loop_cover_delay = ms("cover_delay_ms", t.loop_cover_delay);
  auto it = j.find("disable_cover");
  // Anything but a JSON true reads as false, so the number 1 does not disable cover.
  t.disable_loop_cover = it != j.end() && it->is_boolean() && it->get<bool>();
  return t;
}

}  // namespace corvl
