// corvl-sandbox: runs the sandbox network until SIGINT or SIGTERM. With --env-file PATH it
// writes the CORVL_* settings there once it is ready; --delay-scale X scales routing delays.
// With --control it reads fault commands from standard input, one a line:
//   refuse on|off · relay answer|silent · close-links · delay described|entry|topology MS
//   chat drop N (the next N billed turns lose their replies) · chat delay MS (every chat reply)
//   chat charge N|off (what every paid turn costs) · chat error TEXT|off (every chat answered so)
//   chunks without-data N (the next N picture-chunk replies lack their data)
//   redeem refuse on|off · redeem spent on|off · redeem drop N · rotate-keys
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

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
      std::fprintf(stderr, "usage: corvl-sandbox [--env-file PATH] [--delay-scale X] [--relay-address] [--control]\n");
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
      using corvl::sandbox::Faults;
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line == "refuse on" || line == "refuse off") {
          bool on = line == "refuse on";
          sb.set_faults([on](Faults& f) { f.refuse_all = on; });
        } else if (line == "relay answer" || line == "relay silent") {
          corvl::sandbox::RelayBehaviour b;
          if (line == "relay silent") b.mode = corvl::sandbox::RelayMode::Silent;
          for (std::size_t i = 0; i < sb.relay_count(); ++i) sb.set_relay(i, b);  // every address of the server
        } else if (line == "redeem refuse on" || line == "redeem refuse off") {
          bool on = line == "redeem refuse on";
          sb.set_redeem_faults([on](corvl::sandbox::RedeemFaults& f) { f.refuse_valid = on; });
        } else if (line == "redeem spent on" || line == "redeem spent off") {
          bool on = line == "redeem spent on";
          sb.set_redeem_faults([on](corvl::sandbox::RedeemFaults& f) { f.already_spent = on; });
        } else if (line.rfind("redeem drop ", 0) == 0) {
          auto n = static_cast<std::uint32_t>(std::strtoul(line.c_str() + 12, nullptr, 10));
          sb.set_redeem_faults([n](corvl::sandbox::RedeemFaults& f) { f.drop_replies = n; });
        } else if (line == "rotate-keys") {
          sb.rotate_credential_keys();
        } else if (line == "close-links") {
          sb.close_all_links();
        } else if (line.rfind("delay ", 0) == 0 && line.find(' ', 6) != std::string::npos) {
          auto gap = line.find(' ', 6);
          std::string route = line.substr(6, gap - 6);  // described, entry or topology
          corvl::sandbox::milliseconds d{std::atoll(line.c_str() + gap + 1)};
          sb.set_faults([&](Faults& f) { f.directory[route].delay = d; });
        } else if (line.rfind("chat drop ", 0) == 0) {
          auto n = static_cast<std::uint32_t>(std::strtoul(line.c_str() + 10, nullptr, 10));
          sb.set_chat_faults([n](corvl::sandbox::ChatFaults& f) { f.drop_billed = n; });
        } else if (line.rfind("chat delay ", 0) == 0) {
          corvl::sandbox::milliseconds d{std::atoll(line.c_str() + 11)};
          sb.set_chat_faults([d](corvl::sandbox::ChatFaults& f) { f.reply_delay = d; });
        } else if (line.rfind("chat charge ", 0) == 0) {
          std::string v = line.substr(12);
          std::optional<std::uint64_t> charge;
          if (v != "off") charge = std::strtoull(v.c_str(), nullptr, 10);
          sb.set_chat_faults([charge](corvl::sandbox::ChatFaults& f) { f.charge = charge; });
        } else if (line.rfind("chat error ", 0) == 0) {
          std::string v = line.substr(11);
          std::optional<std::string> text;
          if (v != "off") text = v;
          sb.set_chat_faults([text](corvl::sandbox::ChatFaults& f) { f.error_text = text; });
        } else if (line.rfind("chunks without-data ", 0) == 0) {
          auto n = static_cast<std::uint32_t>(std::strtoul(line.c_str() + 20, nullptr, 10));
          sb.set_chunk_faults([n](corvl::sandbox::ChunkFaults& f) { f.without_data = n; });
        } else {
          std::fprintf(stderr, "[sandbox] unknown control command: %s\n", line.c_str());
          continue;
        }
        std::fprintf(stderr, "[sandbox] control: %s\n", line.c_str());
      }
    }).detach();
  }
  // Until a signal: report every connection and relay request on the error output.
  std::size_t connections = 0, requests = 0;
  timespec tick{0, 500 * 1000 * 1000};
  while (sigtimedwait(&set, nullptr, &tick) < 0) {
    auto c = sb.counters();
    for (; connections < c.connections.size(); ++connections)
      std::fprintf(stderr, "[sandbox] connection to %s\n", c.connections[connections].c_str());
    for (; requests < c.requests.size(); ++requests)
      std::fprintf(stderr, "[sandbox] relay request %s\n", c.requests[requests].kind.c_str());
  }
  return 0;
}
