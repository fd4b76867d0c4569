// A fake application for tests: its own runtime, recorded events and opened links.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nym/transport.hpp"
#include "runtime/dispatch.hpp"

namespace corvl {

class FakeApp : public AppHandle {
 public:
  explicit FakeApp(Runtime& rt) : rt_(rt) {}
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard l(mu_);
    events.emplace_back(std::string(event), payload);
    cv_.notify_all();
  }
  Result<void> open_url(const std::string& url) override {
    std::lock_guard l(mu_);
    opened.push_back(url);
    return ok();
  }
  Task<Result<void>> purge_webdata() override {
    purged = true;
    co_return ok();
  }
  Task<Result<std::optional<std::filesystem::path>>> choose_save_path(std::string suggested_name) override {
    std::lock_guard l(mu_);
    save_dialog_names.push_back(std::move(suggested_name));
    co_return save_choice;
  }
  Runtime& runtime() override { return rt_; }

  std::vector<std::pair<std::string, Json>> events_named(std::string_view name) {
    std::lock_guard l(mu_);
    std::vector<std::pair<std::string, Json>> out;
    for (auto& e : events)
      if (e.first == name) out.push_back(e);
    return out;
  }

  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::string> opened;
  bool purged = false;
  // What the fake save dialog answers, and the names it was shown with.
  Result<std::optional<std::filesystem::path>> save_choice = std::optional<std::filesystem::path>();
  std::vector<std::string> save_dialog_names;

 private:
  Runtime& rt_;
  std::mutex mu_;
  std::condition_variable cv_;
};

// Runtime, fake application and Transport together.
struct TestApp {
  Runtime rt{2, 2};
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>(rt);
  std::shared_ptr<Transport> transport = std::make_shared<Transport>();
  std::vector<std::string>& opened = app->opened;
  CommandContext context() { return {app, transport}; }
  // Runs a task to completion on the runtime and returns its result.
  template <class T>
  T run(Task<T> task) {
    return asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get();
  }
  void run(Task<void> task) { asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get(); }
};

}  // namespace corvl
