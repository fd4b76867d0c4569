// wallet.json as found on disk, read by the program's own loader. The first byte picks the form:
// even, the rest is the file as it is; odd, the rest is sealed into an envelope under the wallet
// key first, so the reader behind the envelope is reached too. Nothing stored is lost: a file
// that reads saves and reads back as the same wallet, and a file that does not read is moved
// aside byte for byte.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/base64.hpp"
#include "fuzz_support.hpp"
#include "wallet/credential_store.hpp"
#include "wallet/wallet.hpp"

using namespace corvl;
namespace fs = std::filesystem;

namespace {

WalletKey g_key;
fs::path g_dir;

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_all(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<fs::path> backups() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(g_dir))
    if (e.path().filename().string().starts_with("wallet.corrupt.")) out.push_back(e.path());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (std::size_t i = 0; i < 32; ++i) g_key.bytes()[i] = static_cast<std::uint8_t>(i * 7 + 1);
  auto store = std::make_shared<MemoryCredentialStore>();
  store->put(kWalletKeyEntry, base64_encode(std::span<const std::uint8_t>(g_key.bytes())));
  set_credential_store(store);
  g_dir = fs::temp_directory_path() / ("corvl-wallet-fuzz-" + std::to_string(::getpid()));
  fs::remove_all(g_dir);
  fs::create_directories(g_dir);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  });
  // The loader reports every unreadable file on standard output; libFuzzer reports on standard error.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string file = fuzz::envelope_input(g_key, data, size);
  for (const auto& e : fs::directory_iterator(g_dir)) fs::remove(e.path());
  write_all(g_dir / "wallet.json", file);

  Wallet w = load_wallet(g_dir);
  fuzz::require(!w.unread, "the file was left unread");
  if (!fs::exists(g_dir / "wallet.json")) {
    auto moved = backups();
    fuzz::require(moved.size() == 1 && read_all(moved[0]) == file, "an unreadable file was not kept as it was");
    fuzz::require(w == Wallet{}, "an unreadable file gave a wallet");
    return 0;
  }
  fuzz::require(backups().empty(), "a file that reads was moved aside");
  fuzz::require(!w.coconut_purse, "the legacy purse was not moved into the list");
  fuzz::require(load_wallet(g_dir) == w, "the file reads differently the second time");
  auto saved = save_wallet(g_dir, w, g_key);
  fuzz::require(saved.ok(), "a wallet that reads does not save");
  fuzz::require(load_wallet(g_dir) == w, "a saved wallet reads as another wallet");
  return 0;
}
