// Test support: a private data folder and an in-memory credential store.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "wallet/credential_store.hpp"

namespace corvl::testing_support {

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_bytes(const std::filesystem::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
}

// A fresh folder under the system temp folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("corvl-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A data folder plus a memory credential store installed for the test.
class WalletFixture : public ::testing::Test {
 protected:
  TempDir tmp;
  std::filesystem::path dir = tmp.path() / "com.corvelline.app";
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  ScopedCredentialStore scoped{store};

  std::filesystem::path file() const { return dir / "wallet.json"; }
  std::vector<std::filesystem::path> backups() const {
    std::vector<std::filesystem::path> out;
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().starts_with("wallet.corrupt.")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace corvl::testing_support
