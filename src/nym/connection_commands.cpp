#include "nym/connection_commands.hpp"

namespace corvl {

Task<void> restore_entry_gateway(std::shared_ptr<AppHandle>, std::shared_ptr<Transport>) { co_return; }

}  // namespace corvl
