// Process start-up and the setup hook.
#pragma once
#include <memory>

#include "common/result.hpp"
#include "runtime/app_handle.hpp"
#include "nym/transport.hpp"

namespace corvl {

// Runs the program; returns the process exit code (0, or 101 when start-up fails).
int run(int argc, char** argv);

// The setup hook: version, log, phase emitter, entry-gateway restore.
Result<void> app_setup(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<Transport>& transport,
                       const std::string& version);

// The one phase callback: a "mixnet-phase" event {step, detail}.
PhaseCallback mixnet_phase_emitter(std::shared_ptr<AppHandle> app);

}  // namespace corvl
