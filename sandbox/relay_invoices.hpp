// The sandbox relay's invoices: what its invoice handlers keep, and the switches tests use.
#pragma once
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace corvl::sandbox {

enum class InvoiceState { Waiting, Paid, Expired };

// One invoice as the relay keeps it.
struct SandboxInvoice {
  std::string id;
  std::string account;  // fingerprint of the account key that signed the request
  std::uint64_t usd = 0;
  std::string method;   // "nyx", "card" or "btc", as asked
  bool testnet = false;
  InvoiceState state = InvoiceState::Waiting;
  std::int64_t expires_at_ms = 0;  // Unix milliseconds; a status request after it expires the invoice
};

struct InvoiceFaults {
  bool chain_watch_offline = false;  // status replies of NYM invoices report the chain watch down
  std::string card_domain;           // card checkouts on this domain; empty: the build's own
};

// The relay's invoice book; lives in Impl under `mu`.
struct InvoiceBook {
  std::vector<SandboxInvoice> invoices;  // oldest first; a cancelled invoice is removed
  std::set<std::string> nonces;          // every signed nonce seen, refused a second time
  InvoiceFaults faults;
  Json reply_extras = Json::object();  // members set over every invoice.create reply; null removes one
  std::chrono::steady_clock::time_point chain_start = std::chrono::steady_clock::now();

  SandboxInvoice* find(const std::string& id);
};

inline constexpr std::chrono::minutes kInvoiceLifetime{30};

}  // namespace corvl::sandbox
