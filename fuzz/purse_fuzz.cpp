// One stored purse: a text that reads writes back to one that reads as the same purse, and the
// spending choice picks only a purse that reads and has coins left.
#include "credit_types/purse.hpp"
#include "fuzz_support.hpp"

using namespace corvl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(fuzz::as_text(data, size));
  auto purse = purse_from_json(text);
  auto chosen = first_spendable_purse({text, text});
  if (!purse) {
    fuzz::require(!chosen, "an unreadable purse was chosen");
    return 0;
  }
  fuzz::require(purse_remaining(*purse) <= purse->total_coins, "more left than the book holds");
  if (chosen) {
    fuzz::require(chosen->first == 0 && chosen->second == *purse, "another purse was chosen");
    fuzz::require(purse_remaining(*purse) > 0, "a purse with nothing left was chosen");
  }
  auto written = purse_to_json(*purse);
  fuzz::require(written.ok(), "a read purse does not write");
  auto again = purse_from_json(*written);
  fuzz::require(again.ok() && *again == *purse, "a written purse reads as another purse");
  return 0;
}
