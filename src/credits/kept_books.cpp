#include "credits/kept_books.hpp"

#include <mutex>
#include <vector>

#include "wallet/wallet.hpp"
#include "wallet/wipe.hpp"

namespace corvl {

namespace {

struct KeptBooks {
  std::mutex mu;
  std::vector<std::string> texts;
};

KeptBooks& kept() {
  static KeptBooks k;
  return k;
}

}  // namespace

void keep_unstored_book(std::string purse_text) {
  auto& k = kept();
  std::lock_guard l(k.mu);
  k.texts.push_back(std::move(purse_text));
}

Result<void> store_kept_books(const std::filesystem::path& dir) {
  auto& k = kept();
  std::lock_guard l(k.mu);
  if (k.texts.empty()) return ok();
  auto stored = update_wallet(dir, [&](Wallet& w) -> Result<void> {
    w.coconut_purses.insert(w.coconut_purses.end(), k.texts.begin(), k.texts.end());
    // The withdrawal record left in the wallet is that of the last kept book: it is finished.
    w.pending_withdrawal.reset();
    return ok();
  });
  if (!stored) return stored;
  for (auto& t : k.texts) wipe(t);
  k.texts.clear();
  return ok();
}

std::size_t kept_book_count() {
  auto& k = kept();
  std::lock_guard l(k.mu);
  return k.texts.size();
}

}  // namespace corvl
