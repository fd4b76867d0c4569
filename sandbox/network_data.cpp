// The published network: hundreds of nodes with fixed seeded identities. Live entry
// gateways listen on loopback; the mix nodes only appear in the directory.
#include <openssl/sha.h>

#include "nym/standin/keys.hpp"
#include "sandbox_impl.hpp"

namespace corvl::sandbox {

namespace {

// The gateways fill the front of the node list, and the switch in make_nodes gives indices 40 to
// 47 their special forms, so a smaller count here would drop those cases from the directory.
constexpr std::size_t kLiveGateways = 48;
constexpr std::size_t kMixNodes = 200;
const char* const kCountries[] = {"DE", "NL", "CH", "FR", "SE", "FI", "US", "CA", "JP", "SG", "GB", "AT"};

// A label hashes to the same 32 bytes on every run, which is what keeps the identities fixed.
// Changing the text of a label changes every key derived from it.
Key32 seed(const std::string& label) {
  Key32 k;
  SHA256(reinterpret_cast<const unsigned char*>(label.data()), label.size(), k.data());
  return k;
}

std::string identity(const std::string& label) {
  return key_text(key_pair_from_seed(KeyKind::Ed25519, seed(label)).public_key);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Gateways come first and mix nodes after them. The functions below rely on that order when they
// pick nodes[0], nodes[1] or nodes[i]. No port is set here, so the ports must be in place before a
// body that prints them is built.
std::vector<Node> make_nodes() {
  std::vector<Node> nodes;
  for (std::size_t i = 0; i < kLiveGateways; ++i) {
    Node n;
    n.id = identity("corvl-sandbox/gateway/" + std::to_string(i));
    n.live = true;
    n.entry = true;
    // The twelve countries repeat in turn: gateways 0, 12, 24 and 36 are all in DE.
    std::string cc = kCountries[i % std::size(kCountries)];
    n.hostname = "gw-" + std::to_string(i) + "-" + lower(cc) + ".sandbox.invalid";
    n.ips = Json::array({"127.0.0.1"});
    n.location = cc;
    n.listed = true;
    n.list_name = "Sandbox gateway " + std::to_string(i);
    n.list_country = cc;
    // Matches 3, 10, 17 and so on up to 45. Gateway 3 is in FR: its location becomes empty and the
    // list gives " fr ", so a reader has to trim and change the case to get the country.
    if (i % 7 == 3) {  // country only from the second list, written loosely
      n.location = "";
      n.list_country = " " + lower(cc) + " ";
      n.list_name = "  Sandbox gateway " + std::to_string(i) + "  ";
    }
    // Runs after the general rules and overrides only what a case names. Gateway 45 also matches
    // the rule above, so it keeps its loose country " sg " and only its name changes.
    switch (i) {
      case 40:  // known only by its address
        n.hostname.reset();
        // The number among the addresses checks that a reader copes with an element that is not a
        // string.
        n.ips = Json::array({"127.0.0.1", 7});
        break;
      case 41:
        n.hostname = "2001:db8::41";
        break;
      case 42:  // no country anywhere
        n.location = "";
        n.list_country.reset();
        break;
      case 43:
        // An empty hostname is still written to the directory, whereas the reset one of gateway 40
        // leaves the member out.
        n.hostname = "";
        break;
      case 44:  // the directory's own location wins
        // Index 44 falls on JP, so the hostname still says "jp" while the directory says NL and
        // the list says US.
        n.location = "NL";
        n.list_country = " us ";
        break;
      case 45:
        n.list_name = "Tom & Jerry's \"Exit\"";
        break;
      case 46:
        n.list_name = "<b>bold</b> gateway";
        break;
      case 47:
        n.list_name = "O'Brien <&> \"quotes\"";
        n.location.reset();
        break;
      default:
        break;
    }
    nodes.push_back(std::move(n));
  }
  for (std::size_t i = 0; i < kMixNodes; ++i) {
    Node n;
    n.id = identity("corvl-sandbox/mix/" + std::to_string(i));
    n.entry = false;
    n.hostname = "mix-" + std::to_string(i) + ".sandbox.invalid";
    // Every fifth node has an IPv6 address only. Both ranges are reserved for documentation, so no
    // real host is named.
    n.ips = i % 5 == 0 ? Json::array({"2001:db8::" + std::to_string(i + 1)})
                       : Json::array({"198.51.100." + std::to_string(i % 250 + 1)});
    // Steps of 5 share no factor with 12, so all countries still occur: DE, FI, GB, FR and so on.
    n.location = kCountries[(i * 5) % std::size(kCountries)];
    if (i % 9 == 0) n.location.reset();
    // Nodes 0, 99 and 198 match both rules and have neither location nor hostname.
    if (i % 11 == 0) n.hostname.reset();
    n.listed = i % 4 == 0;  // the second list names some nodes that are no entry gateways
    n.list_name = "Mix " + std::to_string(i);
    nodes.push_back(std::move(n));
  }
  return nodes;
}

// Needs at least one node, because the early copy borrows the identity of nodes[0].
std::string described_body(const std::vector<Node>& nodes) {
  Json data = Json::array();
  // Elements the reader must leave out, and an early copy that a later one replaces.
  data.push_back(Json{{"node_id", 9000}});
  data.push_back(Json{{"node_id", 9001}, {"description", {{"host_information", {{"keys", {{"ed25519", ""}}}}}}}});
  data.push_back(Json{{"node_id", 9002}, {"description", {{"host_information", {{"keys", {{"ed25519", 42}}}}}}}});
  // Shares only the key with the real entry that follows, so a reader has to match on the identity
  // and let the later element win, or gateway 0 shows a stale hostname and no entry role.
  data.push_back(Json{{"node_id", 9003},
                      {"description",
                       {{"host_information", {{"keys", {{"ed25519", nodes[0].id}}}, {"hostname", "stale.sandbox.invalid"}}},
                        {"declared_role", {{"entry", false}}}}}});
  std::uint64_t node_id = 1;
  for (auto& n : nodes) {
    Json host = Json::object();
    host["ip_address"] = n.ips;
    if (n.hostname) host["hostname"] = *n.hostname;
    host["keys"] = {{"ed25519", n.id}, {"x25519", n.id}};
    Json aux = Json::object();
    if (n.location) aux["location"] = *n.location;
    Json desc = Json::object();
    desc["last_polled"] = "2025-01-01T00:00:00Z";
    desc["host_information"] = host;
    desc["declared_role"] = {{"mixnode", !n.entry}, {"entry", n.entry}, {"exit_nr", false}, {"exit_ipr", false}};
    desc["auxiliary_details"] = aux;
    // With wss_port null, a reader has to fall back to the plain port.
    if (n.live) desc["mixnet_websockets"] = {{"ws_port", n.port}, {"wss_port", nullptr}};
    data.push_back(Json{{"node_id", node_id++}, {"contract_node_type", "nymnode"}, {"description", desc}});
  }
  // The total counts the four extra elements too: 48 + 200 + 4 = 252, all on one page.
  Json body = {{"pagination", {{"total", data.size()}, {"page", 0}, {"size", data.size()}}}, {"data", data}};
  return body.dump();
}

// Needs at least two nodes. Gateway 1 appears twice, first without a name and then in full from
// the loop.
std::string entry_list_body(const std::vector<Node>& nodes) {
  Json list = Json::array();
  list.push_back(Json{{"identity_key", nodes[1].id}});  // no name: changes nothing
  list.push_back(Json{{"identity_key", identity("corvl-sandbox/unknown")}, {"name", "Not in the directory"}});
  for (auto& n : nodes) {
    if (!n.listed) continue;
    Json item = {{"identity_key", n.id}, {"name", n.list_name.value_or("")}};
    Json loc = Json::object();
    if (n.list_country) loc["two_letter_iso_country_code"] = *n.list_country;
    item["location"] = loc;
    list.push_back(item);
  }
  return list.dump();
}

std::string topology_body(const std::vector<Node>& nodes) {
  Json list = Json::array();
  for (auto& n : nodes) {
    if (!n.live) continue;
    list.push_back(Json{{"identity_key", n.id}, {"ip_addresses", {"127.0.0.1"}}, {"entry", {{"ws_port", n.port}}}});
  }
  return Json{{"nodes", list}}.dump();
}

// Relay i sits behind node i, so i must be below the number of live gateways for the address to be
// reachable. The same relay_seed gives the same two keys again.
std::string make_relay_address(std::size_t i, const std::vector<Node>& nodes, const std::string& relay_seed) {
  std::string base = relay_seed + "/relay/" + std::to_string(i);
  auto id = key_pair_from_seed(KeyKind::Ed25519, seed(base + "/identity")).public_key;
  auto enc = key_pair_from_seed(KeyKind::X25519, seed(base + "/encryption")).public_key;
  return key_text(id) + "." + key_text(enc) + "@" + nodes[i].id;
}

}  // namespace corvl::sandbox
