// Connection commands and the start-up restore of the saved entry gateway.
#pragma once
#include <memory>

#include "common/asio.hpp"
#include "lib/app_handle.hpp"
#include "nym/transport.hpp"

namespace corvl {

// Copies a saved entry-gateway choice from the wallet into the Transport.
Task<void> restore_entry_gateway(std::shared_ptr<AppHandle> app, std::shared_ptr<Transport> transport);

}  // namespace corvl
