/*
 * Builds the signed invoice request and turns the relay's reply into the invoice the page keeps.
 * invoice_from_reply copies the plain members, has the options given fresh QR codes, and takes the
 * checkout link from those same options only after its host was checked. Replies are read through
 * member(), so a missing member or a reply that is not an object becomes null instead of an
 * exception.
 */
#include "credits/invoice.hpp"

#include "account/qr.hpp"
#include "account/random_token.hpp"
#include "nym/server_request.hpp"

namespace corvl {

namespace {

// The result refers into `obj` or to one static null, so it must not outlive `obj`; a temporary
// argument would leave it dangling.
const Json& member(const Json& obj, const char* name) {
  static const Json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(name);
  return it == obj.end() ? null_value : *it;
}

bool method_is(const Json& option, std::string_view method) {
  const Json& m = member(option, "method");
  return m.is_string() && m.get_ref<const std::string&>() == method;
}

// An empty host passes here; checked_card_checkout turns it down because it cannot match a domain
// that is not empty.
bool plain_host(std::string_view host) {
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string invoice_method(const std::optional<std::string>& method) {
  if (method && (*method == "nyx" || *method == "card")) return *method;
  return "btc";
}

Json invoice_create_request(const AccountKeys& keys, std::uint32_t usd, std::string_view method, bool testnet) {
  const std::string nonce = random_token(16);
  Json r = new_server_request("invoice.create");
  r["publicKey"] = keys.public_key_pem;
  r["usd"] = usd;
  r["method"] = std::string(method);
  r["nonce"] = nonce;
  // For 25 dollars the text passed is "invoice:25"; the nonce signed must be the one sent in
  // `nonce`.
  r["sig"] = sign_request(keys, "invoice:" + std::to_string(usd), nonce);
  if (testnet) r["testnet"] = true;
  return r;
}

Json attach_payment_qr_codes(const Json& options) {
  Json out = Json::array();
  if (!options.is_array()) return out;
  for (const auto& option : options) {
    Json copy = option;
    if (option.is_object() && method_is(option, "card")) {
      copy.erase("qr");  // paid in the browser; markup from the server never reaches the page
    } else if (option.is_object()) {
      const Json& uri = member(option, "uri");
      std::string_view text = uri.is_string() ? std::string_view(uri.get_ref<const std::string&>()) : "";
      copy["qr"] = method_is(option, "NYM") ? qr_svg_with_logo(text) : qr_svg(text);
    }
    out.push_back(std::move(copy));
  }
  return out;
}

std::string checked_card_checkout(const Json& options, std::string_view domain) {
  // Without the check for an empty domain, an empty host would equal it and a host ending in "."
  // would pass as a subdomain.
  if (!options.is_array() || domain.empty()) return {};
  for (const auto& option : options) {
    if (!method_is(option, "card")) continue;
    const Json& link = member(option, "checkout");
    if (!link.is_string()) return {};
    const std::string& text = link.get_ref<const std::string&>();
    constexpr std::string_view scheme = "https://";
    if (!text.starts_with(scheme)) return {};
    std::string_view rest = std::string_view(text).substr(scheme.size());
    std::string_view host = rest.substr(0, rest.find('/'));
    if (!plain_host(host)) return {};
    // With domain "example.com", "pay.example.com" has a "." at index 15 - 11 - 1 = 3 and passes;
    // "evilexample.com" has an "l" there and fails. The size test keeps that index from wrapping
    // below zero.
    bool on_domain = host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                                        host[host.size() - domain.size() - 1] == '.');
    return on_domain ? text : std::string();
  }
  return {};
}

Json invoice_from_reply(const Json& reply, std::string_view domain) {
  Json invoice = reply_members(reply, {"invoiceId", "amountUsd", "amountCorvl", "expiresAt", "instruction"});
  Json options = attach_payment_qr_codes(member(reply, "options"));
  // This must come before the options are moved away on the next line.
  std::string checkout = checked_card_checkout(options, domain);
  invoice["options"] = std::move(options);
  invoice["checkout"] = std::move(checkout);
  const Json& testnet = member(reply, "testnet");
  // The type is tested first, as get<bool>() throws on a value that is not a boolean.
  invoice["testnet"] = testnet.is_boolean() && testnet.get<bool>();
  return invoice;
}

Json reply_members(const Json& reply, std::initializer_list<const char*> names) {
  Json out = Json::object();
  for (const char* name : names) out[name] = member(reply, name);
  return out;
}

}  // namespace corvl
