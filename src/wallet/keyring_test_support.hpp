// Tests against a real keyring: child processes of the test binary, each with its own D-Bus
// session (tests/with-keyring.sh), and locking that session's keyrings.
#pragma once
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

extern char** environ;

namespace corvl::testing_support {

inline const std::filesystem::path kRepo =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();

inline std::string self_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Runs `argv` with the current environment changed by `set` (name=value) and `unset`; the exit status.
inline int run_child(const std::vector<std::string>& argv, const std::vector<std::string>& set,
                     const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string name = kv.substr(0, kv.find('='));
    bool drop = std::find(unset.begin(), unset.end(), name) != unset.end();
    for (const auto& s : set) drop = drop || s.substr(0, s.find('=')) == name;
    if (!drop) env.push_back(kv);
  }
  env.insert(env.end(), set.begin(), set.end());
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, cargv[0], nullptr, nullptr, cargv.data(), cenv.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the test `filter` in a child with a keyring of its own, which it may lock.
inline int run_in_own_keyring(const std::string& filter, const std::vector<std::string>& set) {
  return run_child({(kRepo / "tests" / "with-keyring.sh").string(), self_exe(), "--gtest_filter=" + filter}, set,
                   {"CORVL_IN_KEYRING"});
}

// Locks every collection of the session's Secret Service.
inline Result<void> lock_every_keyring() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (!service) {
    std::string text = error ? error->message : "no Secret Service";
    if (error) g_error_free(error);
    return err(text);
  }
  GList* collections = secret_service_get_collections(service);
  gint locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  if (locked <= 0) {
    std::string text = error ? error->message : "nothing was locked";
    if (error) g_error_free(error);
    return err(text);
  }
  return ok();
}

}  // namespace corvl::testing_support
