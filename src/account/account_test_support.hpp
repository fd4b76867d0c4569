// Test support for the account commands: a private data folder (XDG_DATA_HOME) and a dispatcher call.
#pragma once
#include <cstdlib>
#include <future>

#include "common/json_test_support.hpp"
#include "credit_types/ecash_standin.hpp"
#include "credit_types/purse.hpp"
#include "runtime/dispatch.hpp"
#include "nym/test_app.hpp"
#include "wallet/wallet_test_support.hpp"

namespace corvl::testing_support {

// Points the data folder at a temporary folder for the test's lifetime.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const std::filesystem::path& base) {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    ::setenv("XDG_DATA_HOME", base.c_str(), 1);
  }
  ~ScopedDataHome() {
    if (old_)
      ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

 private:
  std::optional<std::string> old_;
};

// A purse of dummy values that decode, with this many coins, some spent.
inline Purse dummy_purse(std::uint64_t total, std::uint64_t spent) {
  auto g1 = ecash_standin::g1(ecash_standin::Bytes32{'a'});
  Purse p;
  p.wallet.sig = {g1, g1};
  p.wallet.v = ecash_standin::scalar(ecash_standin::Bytes32{'b'});
  p.wallet.tickets_spent = spent;
  p.user = {ecash_standin::scalar(ecash_standin::Bytes32{'c'}), g1};
  p.vk = {ecash_standin::g2(ecash_standin::Bytes64{'d'}), {}, {}};
  p.total_coins = total;
  return p;
}

// Its JSON text.
inline std::string purse_text(std::uint64_t total, std::uint64_t spent) { return *purse_to_json(dummy_purse(total, spent)); }

inline Result<Json> call_command(TestApp& app, std::string_view name, const Json& args = Json::object()) {
  std::promise<Result<Json>> p;
  auto fut = p.get_future();
  bool handled = invoke_dispatch(app.context(), name, args, [&p](Result<Json> r) { p.set_value(std::move(r)); });
  if (!handled) return err("not handled");
  return fut.get();
}

inline const std::vector<std::pair<const char*, Json>>& account_commands() {
  static const std::vector<std::pair<const char*, Json>> all = {
      {"local_state", Json::object()},
      {"account_new", Json{{"force", true}}},
      {"account_reveal", Json::object()},
      {"account_restore",
       Json{{"mnemonic", kTestPhrase},
            {"force", true}}},
      {"account_delete", Json{{"force", true}}},
      {"account_migrate_qr", Json::object()},
  };
  return all;
}

}  // namespace corvl::testing_support
