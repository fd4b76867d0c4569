// Withdrawn books whose save failed: kept in memory (never logged) until a later collect or
// redeem stores them in the wallet, before it does anything else.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace corvl {

// Keeps the purse text of a book that could not be stored.
void keep_unstored_book(std::string purse_text);
// Appends every kept book to the wallet's purses in one store; they are forgotten only once it
// succeeded, together with the withdrawal record they came from. Nothing kept: nothing is written.
Result<void> store_kept_books(const std::filesystem::path& dir);
std::size_t kept_book_count();

}  // namespace corvl
