// The gateway directory's two lists and the topology the stand-in client reads. The input is the
// described-nodes list, a zero byte, then the entry-gateway list; the whole input is also read as
// a topology. Whatever they hold, the directory writes out for the page as valid JSON.
#include "common/strict_json.hpp"
#include "fuzz_support.hpp"
#include "nym/gateway_directory.hpp"
#include "nym/gateway_info.hpp"
#include "nym/standin/topology.hpp"

using namespace corvl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = fuzz::as_text(data, size);
  auto cut = input.find('\0');
  auto described_text = input.substr(0, cut);
  auto entry_text = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  if (auto described = parse_json_strict(described_text)) {
    GatewayDirectory dir = parse_described_nodes(*described);
    const std::size_t count = dir.size();
    if (auto entry = parse_json_strict(entry_text)) {
      auto used = apply_entry_gateway_list(dir, *entry);
      fuzz::require(used <= (entry->is_array() ? entry->size() : 0), "more list items used than given");
      fuzz::require(dir.size() == count, "the entry list added or removed gateways");
    }
    for (const auto& [id, g] : dir) {
      fuzz::require(!id.empty() && id == g.id, "a gateway under another key");
      (void)gateway_info_to_json(g).dump();
    }
  }

  if (auto gateways = parse_topology(std::string(input))) {
    for (const auto& g : *gateways) {
      auto key = parse_identity_key(key_text(g.identity));
      fuzz::require(key.ok() && *key == g.identity, "a topology key that does not read back");
    }
  }
  return 0;
}
