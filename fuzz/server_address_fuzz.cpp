// The relay server's address check and the recipient parser under it. An accepted address is
// the canonical text of the keys it names, and the check agrees with the parser.
#include "common/strict_json.hpp"
#include "common/unicode_text.hpp"
#include "fuzz_support.hpp"
#include "nym/server_address.hpp"
#include "nym/standin/recipient.hpp"

using namespace corvl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  auto trimmed = trim_unicode(text);
  auto checked = parse_server_address(text);
  auto recipient = parse_recipient(trimmed);
  fuzz::require(checked.ok() == recipient.ok(), "the address check and the parser disagree");
  if (checked) {
    fuzz::require(recipient_text(*recipient) == trimmed, "an accepted address is not canonical");
  } else {
    fuzz::require(checked.error_text().starts_with("invalid corvl-server address: "), "an unexpected refusal text");
  }
  if (auto key = parse_identity_key(text)) fuzz::require(key_text(*key) == text, "an accepted key is not canonical");

  // A list of alternates, as a server announces them: only valid addresses come through, in order.
  if (auto list = parse_json_strict(text)) {
    auto ids = parse_server_identities(*list);
    for (const auto& id : ids) fuzz::require(parse_server_address(id).ok(), "an invalid alternate came through");
  }
  return 0;
}
