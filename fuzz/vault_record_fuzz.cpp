// One vault file's bytes. The first byte picks the form: even, the rest is the file as it is;
// odd, the rest is sealed under the vault key first, so the reader behind the envelope is reached
// too. A record that reads is stored and read back as the same record, sealed or plain, and its
// conversation list entry writes out as valid JSON.
#include "fuzz_support.hpp"
#include "vault/vault_record.hpp"
#include "wallet/wallet.hpp"

using namespace corvl;

namespace {

WalletKey vault_key() {
  WalletKey k;
  for (std::size_t i = 0; i < 32; ++i) k.bytes()[i] = static_cast<std::uint8_t>(255 - i * 3);
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const WalletKey key = vault_key();
  if (size < 1) return 0;
  std::string file = fuzz::envelope_input(key, data, size);
  auto record = read_vault_file(key, file);
  if (!record) {
    fuzz::require(!record.error_text().empty(), "a refusal without a text");
    return 0;
  }
  auto plain = record_to_json(*record);
  fuzz::require(plain.ok(), "a record that reads does not write");
  auto from_plain = read_vault_file(key, *plain);
  fuzz::require(from_plain.ok() && from_plain->updated == record->updated && from_plain->session == record->session,
                "a written record reads as another record");
  auto sealed = encrypt_record(key, *record);
  fuzz::require(sealed.ok(), "a record that reads does not seal");
  auto from_sealed = read_vault_file(key, *sealed);
  fuzz::require(from_sealed.ok() && from_sealed->updated == record->updated &&
                    from_sealed->session == record->session,
                "a sealed record reads as another record");
  if (auto summary = session_summary(*record)) (void)summary_to_json(*summary).dump();
  return 0;
}
