// A relay server's reply message and every reader of its members: the chat answer, the
// overcharge check, invoices, the session status, the entitlement, upload answers and the
// credential service's reply.
#include "chat/chat_reply.hpp"
#include "credits/collect_command.hpp"
#include "credits/credential_messages.hpp"
#include "credits/invoice.hpp"
#include "credits/session_status.hpp"
#include "attachments/upload_commands.hpp"
#include "fuzz_support.hpp"
#include "nym/reply_wait.hpp"

using namespace corvl;

namespace {

const Json kNull;

// An absent key reads as null, so the checks below can compare a reader's result with a member
// without asking first whether it is there. The reference points into `reply` or at kNull, so it
// must not outlive `reply`.
const Json& member(const Json& reply, const char* key) {
  auto it = reply.find(key);
  return it == reply.end() ? kNull : *it;
}

void chat_answer(const Json& reply) {
  static const Json messages = Json::array({{{"role", "user"}, {"content", "How far is the moon?"}}});
  auto warning = check_overcharge(reply, "gemini-3.5-flash", messages, "fuzz.server@gateway");
  if (warning) fuzz::require(warning->charged > warning->fair_estimate, "an overcharge below the estimate");
  // Nonzero, so that the check below notices a balance that leaves the held credit out: even a
  // reply that names no balance must shape to at least 7000.
  constexpr std::uint64_t held = 7000;
  ChatReply shaped = shape_chat_reply(reply, warning, held);
  fuzz::require(shaped.balance >= held, "the balance lost the held credit");
  fuzz::require(shaped.usage == member(reply, "usage"), "usage did not pass through unchanged");
  Json page = to_json(shaped);
  (void)page.dump();
  (void)free_chat_answer(reply).dump();
}

void invoice(const Json& reply) {
  Json inv = invoice_from_reply(reply, "pay.example");
  // get_ref throws on a member that is not a string, so an invoice without a link must still carry
  // an empty text here.
  const auto& checkout = inv["checkout"].get_ref<const std::string&>();
  if (!checkout.empty()) {
    fuzz::require(checkout.starts_with("https://"), "a checkout link that is not https");
    auto rest = std::string_view(checkout).substr(8);
    auto host = rest.substr(0, rest.find('/'));
    fuzz::require(host == "pay.example" || host.ends_with(".pay.example"), "a checkout link off the domain");
  }
  (void)inv.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string message(fuzz::as_text(data, size));
  auto identified = identified_reply(message);
  if (!identified) return 0;
  const Json& reply = identified->body;
  if (!identified->unreadable.empty()) {
    // Read only far enough for its id: the request ends with the reader's reason, nothing else.
    fuzz::require(reply.is_null(), "an unreadable reply with a body");
    return 0;
  }
  // Comes before the readers, so each of them is given an object.
  fuzz::require(reply.is_object() && member(reply, "id") == identified->id, "the id is not the reply's");

  chat_answer(reply);
  invoice(reply);
  auto status = read_session_status(reply);
  // Checked one way only: a balance the reader reports must be the reply's own, while one it
  // leaves out is no failure.
  if (status.balance) fuzz::require(member(reply, "balance") == status.balance, "a balance from elsewhere");
  if (auto n = entitlement_of(reply)) fuzz::require(member(reply, "entitlement") == n, "an entitlement from elsewhere");
  fuzz::require(reply_field(reply, "uploadId")["uploadId"] == member(reply, "uploadId"), "an upload answer changed");
  if (auto fed = read_fed_reply(reply)) {
    auto written = fed_response_to_json(*fed);
    fuzz::require(written.ok(), "a read credential reply does not write");
  }
  return 0;
}
