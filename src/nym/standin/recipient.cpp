/*
 * Turns Nym address text into keys and back. decode_key() does the shared work of base58 decoding
 * and length checking, and the two parsers add the Ed25519 point check for identity and gateway
 * keys. Failures come back as error results whose text names the offending part.
 */
#include "nym/standin/recipient.hpp"

#include <algorithm>

#include "nym/standin/base58.hpp"
#include "nym/standin/ed25519_point.hpp"

namespace corvl {

namespace {
// `what` is used just in the error text, so a caller can tell which key of an address failed.
Result<Key32> decode_key(std::string_view text, std::string_view what) {
  auto bytes = base58_decode(text);
  if (!bytes) return err(std::string(what) + " is not valid base58");
  // Must come before the copy below: k holds exactly 32 bytes, and a longer input would write past
  // its end.
  if (bytes->size() != 32)
    return err(std::string(what) + " has " + std::to_string(bytes->size()) + " bytes, expected 32");
  Key32 k;
  std::copy(bytes->begin(), bytes->end(), k.begin());
  return k;
}
}  // namespace

Result<Key32> parse_identity_key(std::string_view text) {
  auto k = decode_key(text, "identity key");
  if (!k) return k;
  if (!is_ed25519_point(*k)) return err("identity key is not a valid ed25519 point");
  return k;
}

// Splits at the '@' first, then at the '.' before it, so "a.b@c" gives "a", "b" and "c".
// Whitespace is not trimmed.
Result<Recipient> parse_recipient(std::string_view text) {
  auto at = text.find('@');
  if (at == std::string_view::npos) return err("recipient is missing the '@gateway' part");
  if (text.find('@', at + 1) != std::string_view::npos) return err("recipient has more than one '@'");
  auto client = text.substr(0, at);
  auto dot = client.find('.');
  // Exactly one dot is required: "a" and "a.b.c" are both refused.
  if (dot == std::string_view::npos || client.find('.', dot + 1) != std::string_view::npos)
    return err("client part is not '<identity>.<encryption key>'");
  Recipient r;
  auto id = decode_key(client.substr(0, dot), "client identity");
  if (!id) return id.error();
  if (!is_ed25519_point(*id)) return err("client identity is not a valid ed25519 point");
  auto enc = decode_key(client.substr(dot + 1), "client encryption key");
  if (!enc) return enc.error();
  auto gw = decode_key(text.substr(at + 1), "gateway identity");
  if (!gw) return gw.error();
  if (!is_ed25519_point(*gw)) return err("gateway identity is not a valid ed25519 point");
  r.identity = *id;
  r.encryption = *enc;
  r.gateway = *gw;
  return r;
}

std::string key_text(const Key32& key) { return base58_encode(key); }

std::string recipient_text(const Recipient& r) {
  return key_text(r.identity) + "." + key_text(r.encryption) + "@" + key_text(r.gateway);
}

}  // namespace corvl
