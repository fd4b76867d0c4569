// The pictures' reader: a page of ours (reader.html) in a web view that is never shown, with a web
// process of its own that hosts the text-recognition engine and ends with it, so all the memory
// the engine used goes back to the system when the reader closes. The window's page opens and
// closes each reader by a token of its own and talks to it over a broadcast channel of our
// origin; the reader reaches no command.
#pragma once
#include <string_view>

#include "common/result.hpp"

namespace corvl {

struct DesktopShell;

inline constexpr std::string_view kReaderPage = "corvl://app/reader.html";
inline constexpr std::size_t kMaxReaders = 3;

// Tokens are 8 to 64 lowercase hex digits.
bool reader_token_valid(std::string_view token);

// Opens the reader of `token` (nothing when it is open); refused for a bad token or past kMaxReaders.
Result<void> open_reader(DesktopShell& shell, std::string_view token);
// Closes the reader of `token`, ending its web process; nothing when there is none.
void close_reader(DesktopShell& shell, std::string_view token);
// Closes every reader whenever the window's page loads (again): the page that opened them is gone.
void install_reader_views(DesktopShell& shell);

}  // namespace corvl
