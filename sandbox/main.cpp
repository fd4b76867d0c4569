// corvl-sandbox: runs the sandbox network until SIGINT or SIGTERM. With --env-file PATH it
// writes the CORVL_* settings there once it is ready; --delay-scale X scales routing delays.
// With --control it reads test commands from standard input, one a line (control_commands.hpp).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "control_commands.hpp"
#include "sandbox.hpp"

int main(int argc, char** argv) {
  corvl::sandbox::Options opt;
  std::string env_file;
  bool print_relay = false;
  bool control = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--env-file" && i + 1 < argc) {
      env_file = argv[++i];
    } else if (a == "--delay-scale" && i + 1 < argc) {
      opt.delay_scale = std::stod(argv[++i]);
    } else if (a == "--relay-address") {
      print_relay = true;
    } else if (a == "--control") {
      control = true;
    } else {
      std::fprintf(stderr, "usage: corvl-sandbox [--env-file PATH] [--delay-scale X] [--relay-address] [--control]\n"
                           "control commands, one a line on standard input:\n%s",
                   std::string(corvl::sandbox::kControlCommands).c_str());
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the sandbox starts its thread

  corvl::sandbox::Sandbox sb(opt);
  if (print_relay) {
    std::printf("%s\n", sb.relay_address(0).c_str());
    return 0;
  }
  std::string lines;
  for (auto& [k, v] : sb.environment()) lines += k + "=" + v + "\n";
  if (!env_file.empty()) {
    std::string tmp = env_file + ".tmp";
    std::ofstream(tmp) << lines;
    std::rename(tmp.c_str(), env_file.c_str());
  } else {
    std::fputs(lines.c_str(), stdout);
    std::fflush(stdout);
  }
  if (control) {
    std::thread([&sb] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (auto done = corvl::sandbox::apply_control_command(sb, line); !done)
          std::fprintf(stderr, "[sandbox] %s\n", done.error_text().c_str());
        else
          std::fprintf(stderr, "[sandbox] control: %s\n", line.c_str());
      }
    }).detach();
  }
  // Until a signal: report every connection, relay request and lost reply on the error output.
  std::size_t connections = 0, requests = 0;
  std::uint64_t lost = 0;
  std::map<std::string, std::size_t> held;
  timespec tick{0, 500 * 1000 * 1000};
  while (sigtimedwait(&set, nullptr, &tick) < 0) {
    auto c = sb.counters();
    for (; connections < c.connections.size(); ++connections)
      std::fprintf(stderr, "[sandbox] connection to %s\n", c.connections[connections].c_str());
    for (; requests < c.requests.size(); ++requests)
      std::fprintf(stderr, "[sandbox] relay request %s\n", c.requests[requests].kind.c_str());
    for (; lost < c.replies_lost; ++lost) std::fprintf(stderr, "[sandbox] reply lost\n");
    // How many requests each hold keeps waiting, whenever that changes.
    auto now = sb.held();
    for (auto& [kind, n] : now)
      if (auto was = held.find(kind); was == held.end() || was->second != n)
        std::fprintf(stderr, "[sandbox] held %s %zu\n", kind.c_str(), n);
    for (auto& [kind, n] : held)
      if (!now.count(kind)) std::fprintf(stderr, "[sandbox] held %s 0\n", kind.c_str());
    held = std::move(now);
  }
  return 0;
}
