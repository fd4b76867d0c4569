// Tests against the in-process sandbox: the program's settings point at it, the
// transport's limits are scaled down, and the connection phases are recorded.
#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nym/test_app.hpp"
#include "sandbox.hpp"

namespace corvl {

struct SandboxedApp {
  explicit SandboxedApp(double delay_scale = 0.05) : SandboxedApp(sandbox::Options{delay_scale}) {}
  explicit SandboxedApp(sandbox::Options o) : sb(std::move(o)) {
    sb.apply_environment();
    auto& t = *app.transport;
    t.timing = TimingProfile{}.scaled(0.01);
    t.timing.pacing_scale = o.delay_scale;  // the sandbox paces the client's packets at this scale
    // Loaded machines need real time for TLS and connects; tests of those limits set them.
    t.timing.directory_request_limit = std::chrono::seconds(10);
    t.timing.connect_limit = std::chrono::seconds(20);
    t.set_phase_callback([this](std::string_view step, std::string_view detail) {
      std::lock_guard l(mu);
      phases.emplace_back(std::string(step), std::string(detail));
    });
  }
  std::vector<std::string> steps() {
    std::lock_guard l(mu);
    std::vector<std::string> out;
    for (auto& p : phases) out.push_back(p.first);
    return out;
  }
  void clear_phases() {
    std::lock_guard l(mu);
    phases.clear();
  }
  template <class T>
  T run(Task<T> task) {
    return app.run(std::move(task));
  }
  Transport& transport() { return *app.transport; }
  std::string relay(std::size_t i = 0) const { return sb.relay_address(i); }
  // The live client's own address, or "" with none.
  std::string client_address() {
    return run([](Transport& t) -> Task<std::string> {
      auto slot = co_await t.mixnet_client.lock();
      co_return *slot ? (*slot)->own_address() : std::string();
    }(transport()));
  }

  sandbox::Sandbox sb;
  TestApp app;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> phases;
};

inline Json ping_request(std::string id) {
  Json r = Json::object();
  r["v"] = 1;
  r["kind"] = "ping";
  r["id"] = std::move(id);
  return r;
}

}  // namespace corvl
