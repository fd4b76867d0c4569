// The route check's ping: sent only on the client the check connected.
#pragma once
#include <cstdint>
#include <string>

#include "common/asio.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "nym/transport.hpp"

namespace corvl {

// As transport_probe, but only on the client whose own address is `client`: without it (dropped,
// or replaced by another connect) it fails with kNotConnected and connects nothing.
Task<Result<Json>> transport_probe_on(Transport& t, std::string client, std::string server_address, Json request,
                                      std::uint64_t timeout_ms, std::uint32_t surbs);

}  // namespace corvl
