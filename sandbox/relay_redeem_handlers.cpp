// The relay server's "redeem": a payment checked by the credential service's verifier credits
// the session; the same payment with the same pay info sent again is answered with the balance
// and charged once.
#include "credit_types/ecash.hpp"
#include "credit_types/ecash_standin.hpp"
#include "sandbox_impl.hpp"

namespace corvl::sandbox {

using namespace ecash_standin;

namespace {

// Turns an ecash payment into session balance. redeem checks the shape of the request and looks
// for the payment among those already redeemed; only a new one goes to the credential service and
// on to credit_session. Both ways end in a reply with the current balance, unless a fault refuses
// or drops it. The handler takes no lock, so its caller must hold `mu`.
constexpr std::uint64_t kUnitsPerCoin = 1000;

// One element that is not an integer from 0 to 255 refuses the whole array; an empty array is
// valid.
std::optional<std::vector<std::uint8_t>> byte_array(const Json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (auto& b : v) {
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return out;
}

std::optional<Json> redeem(Impl& impl, const Json& req) {
  auto& st = impl.state;
  auto session = req.find("sessionId");
  auto payment = req.find("payment");
  auto pay_info = req.find("pay_info");
  auto date = req.find("spend_date");
  if (session == req.end() || !session->is_string() || payment == req.end() || pay_info == req.end() ||
      date == req.end() || !date->is_number_unsigned() || date->get<std::uint64_t>() > UINT32_MAX)
    return error_reply(req, "bad redeem request");
  auto info = byte_array(*pay_info);
  if (!info) return error_reply(req, "bad redeem request");
  const std::string session_id = session->get<std::string>();
  const std::uint32_t spend_date = static_cast<std::uint32_t>(date->get<std::uint64_t>());

  if (st.redeem_faults.already_spent) return error_reply(req, "payment already spent");
  // The spend date is part of the key, so the same payment under another date counts as new here
  // and goes to the verifier.
  const std::string key = payment->dump() + "|" + pay_info->dump() + "|" + std::to_string(spend_date);
  if (!st.redeemed.contains(key)) {
    auto value = payment_from_json(*payment);
    if (!value) return error_reply(req, "invalid payment: " + value.error_text());
    if (st.redeem_faults.refuse_valid) {
      // A bad payment still gets its real error; only a good one gets the made-up refusal. Nothing
      // is recorded in `redeemed`.
      if (auto checked = impl.credentials.check_payment(*payment, *info, spend_date); !checked)
        return error_reply(req, checked.error_text());
      return error_reply(req, "invalid payment: ZK proof failed");
    }
    if (auto accepted = impl.credentials.accept_payment(*payment, *info, spend_date); !accepted)
      return error_reply(req, accepted.error_text());
    // Recorded only after acceptance, so a refused payment is examined afresh when it is sent
    // again.
    st.redeemed.emplace(key, session_id);
    // Saturates instead of wrapping: a spend value of 3 gives 3,000 units, one above UINT64_MAX /
    // 1000 gives UINT64_MAX.
    credit_session(st, session_id, value->spend_value > UINT64_MAX / kUnitsPerCoin ? UINT64_MAX
                                                                                    : value->spend_value * kUnitsPerCoin);
  }
  // Comes after the credit, so a client that retries finds its payment in `redeemed` and learns
  // the balance without a second charge.
  if (st.redeem_faults.drop_replies > 0) {  // processed, answer lost
    --st.redeem_faults.drop_replies;
    return std::nullopt;
  }
  Json r = reply_to(req, "redeem");
  r["balance"] = st.sessions[session_id].balance;
  return r;
}

}  // namespace

std::uint64_t credit_session(RelayState& state, const std::string& session_id, std::uint64_t units) {
  auto& balance = state.sessions[session_id].balance;
  // Compares before adding, because the sum itself could wrap.
  balance = balance > UINT64_MAX - units ? UINT64_MAX : balance + units;
  return balance;
}

void add_redeem_handlers(std::map<std::string, RelayHandler>& table) { table["redeem"] = &redeem; }

void Sandbox::set_redeem_faults(const std::function<void(RedeemFaults&)>& change) {
  // `change` runs under the lock, so a handler that runs under `mu` sees all of its edits or none.
  std::lock_guard l(impl_->mu);
  change(impl_->state.redeem_faults);
}

}  // namespace corvl::sandbox
