// Connection commands and the start-up restore of the saved entry gateway.
#pragma once
#include <memory>

#include "common/asio.hpp"
#include "runtime/app_handle.hpp"
#include "nym/transport.hpp"

namespace corvl {

// Ends the live client so the next request connects anew; does not wake the cancel signal.
Task<void> drop_running_client(Transport& t);

// Copies a saved entry-gateway choice from the wallet into the Transport.
Task<void> restore_entry_gateway(std::shared_ptr<AppHandle> app, std::shared_ptr<Transport> transport);

}  // namespace corvl
