// Every time limit of the transport in one place. Tests scale it down.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace corvl {

struct TimingProfile {
  using ms = std::chrono::milliseconds;
  ms connect_limit{180000};           // one whole connect, directory included
  ms directory_request_limit{30000};  // each directory download
  ms transfer_slice{5000};            // longest single wait of a chunked transfer
  ms resend_gap{10000};               // no progress for this long: re-send the pending chunks
  std::uint32_t resend_passes = 4;
  ms chunk_transfer_timeout{120000};  // uploads and picture downloads
  ms chat_timeout_floor{120000};      // a chat reply's wait, unless the catalogue allows longer
  ms ping_timeout{120000};            // mixnet_ping
  ms models_timeout{30000};           // the state command's catalogue request
  ms session_status_timeout{120000};  // session balance and counter
  ms redeem_timeout{120000};          // one payment into the session
  ms probe_timeout{15000};            // each ping of a route check
  ms liveness_timeout{10000};         // the resume liveness ping
  ms check_flag_wait{250};            // between tries for the route-check flag
  std::uint32_t check_flag_waits = 40;

  // Every duration times `f` (at least 1 ms); counts stay.
  TimingProfile scaled(double f) const {
    auto s = [f](ms d) { return std::max(ms(1), ms(static_cast<std::int64_t>(d.count() * f))); };
    TimingProfile p = *this;
    p.connect_limit = s(connect_limit);
    p.directory_request_limit = s(directory_request_limit);
    p.transfer_slice = s(transfer_slice);
    p.resend_gap = s(resend_gap);
    p.chunk_transfer_timeout = s(chunk_transfer_timeout);
    p.chat_timeout_floor = s(chat_timeout_floor);
    p.ping_timeout = s(ping_timeout);
    p.models_timeout = s(models_timeout);
    p.session_status_timeout = s(session_status_timeout);
    p.redeem_timeout = s(redeem_timeout);
    p.probe_timeout = s(probe_timeout);
    p.liveness_timeout = s(liveness_timeout);
    p.check_flag_wait = s(check_flag_wait);
    return p;
  }
};

}  // namespace corvl
