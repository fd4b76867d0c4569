// The credential service's answers (FedResponse) as they arrive inside a relay reply: an answer
// that reads writes back to a form that reads as the same answer.
#include "credits/credential_messages.hpp"
#include "fuzz_support.hpp"

using namespace corvl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  // Parsed as the relay reply around it is: the lenient reader, duplicates allowed.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  auto response = deserialize_fed_response(value);
  Json reply = Json::object({{"fed", value}});
  auto via_reply = read_fed_reply(reply);
  fuzz::require(via_reply.ok() == response.ok(), "the reply reader and the message reader disagree");
  if (!response) {
    fuzz::require(via_reply.error_text() == "bad fed response: " + response.error_text(), "another refusal text");
    return 0;
  }
  auto written = fed_response_to_json(*response);
  fuzz::require(written.ok(), "a read answer does not write");
  auto again = deserialize_fed_response(*written);
  fuzz::require(again.ok(), "a written answer does not read");
  auto rewritten = fed_response_to_json(*again);
  fuzz::require(rewritten.ok() && *rewritten == *written, "a written answer reads as another answer");
  fuzz::require(again->index() == response->index(), "a written answer reads as another variant");
  return 0;
}
