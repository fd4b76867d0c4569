// A test client that answers each request at once with the message `reply` writes for its id,
// and otherwise waits until the caller gives up.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/asio.hpp"
#include "common/json.hpp"
#include "nym/mixnet_client.hpp"

namespace corvl {

class ScriptedClient : public MixnetClient {
 public:
  explicit ScriptedClient(std::function<std::string(const std::string&)> reply) : reply_(std::move(reply)) {}
  std::string own_address() const override { return "a.b@g"; }
  Task<Result<void>> send(std::string, std::string message, std::size_t) override {
    inbox_.push_back(reply_(Json::parse(message)["id"].get<std::string>()));
    co_return ok();
  }
  Task<Result<std::vector<std::string>>> receive() override {
    if (inbox_.empty()) {  // nothing more comes: wait until the caller gives up
      asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await never.async_wait(asio::use_awaitable);
    }
    std::vector<std::string> batch(inbox_.begin(), inbox_.end());
    inbox_.clear();
    co_return batch;
  }
  void put_back(std::vector<std::string> b) override { inbox_.insert(inbox_.begin(), b.begin(), b.end()); }
  Task<void> disconnect() override { co_return; }

 private:
  std::function<std::string(const std::string&)> reply_;
  std::vector<std::string> inbox_;
};

}  // namespace corvl
