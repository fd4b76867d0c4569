// Invoices: the account-signed invoice.create request and the shaping of the relay server's
// invoice replies into what the page keeps.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "account/keys.hpp"
#include "common/json.hpp"

namespace corvl {

// The card payment provider's domain (the CORVL_CARD_CHECKOUT_DOMAIN build setting). The page's
// own card-link check is built with the same value.
std::string_view card_checkout_domain();

// "nyx" and "card" as they are (exact, case-sensitive); anything else, none included, is "btc".
std::string invoice_method(const std::optional<std::string>& method);

// {"v":1,"kind":"invoice.create","id","publicKey","usd","method","nonce","sig"[,"testnet":true]}
// with a fresh id and nonce; the account key signs "invoice:<usd>" and the nonce.
Json invoice_create_request(const AccountKeys& keys, std::uint32_t usd, std::string_view method, bool testnet);

// The server's options in order, each with our own "qr": none for "card" (a server's "qr" is
// dropped), a logo code for "NYM", a plain code of its "uri" otherwise. Elements that are not
// objects pass unchanged.
Json attach_payment_qr_codes(const Json& options);

// The first card option's "checkout" when it is an https link whose host is `domain` or one of
// its subdomains; else "". The host must be a plain host name (letters, digits, "-", "_", "."),
// so a query, fragment, user information or port in front of the first "/" fails.
std::string checked_card_checkout(const Json& options, std::string_view domain);

// The Invoice the page keeps: invoiceId, amountUsd, amountCorvl, expiresAt, instruction
// (copies, null when missing), options (with QR codes), checkout (checked), testnet (true only
// for the JSON value true).
Json invoice_from_reply(const Json& reply, std::string_view domain);

// The named members of `reply`, in that order, null where missing.
Json reply_members(const Json& reply, std::initializer_list<const char*> names);

}  // namespace corvl
