/*
 * Builds the gateway map from two downloads and keeps it in the Transport's cache. The
 * described-nodes list creates the entries and must succeed; the entry-gateway list only adds
 * monikers and missing countries, so its failure is logged and the map is used without it. Lookups
 * by id go through the same cached fetch.
 */
#include "nym/gateway_directory.hpp"

#include "common/unicode_text.hpp"
#include "common/strict_json.hpp"
#include "runtime/log.hpp"
#include "nym/https_get.hpp"
#include "nym/json_lookup.hpp"
#include "nym/network_settings.hpp"

namespace corvl {

namespace {

// Changes only a to z; other bytes, including those of UTF-8 sequences, pass through whatever the
// locale.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool success_status(long s) { return s >= 200 && s <= 299; }

// The strict reader: a duplicate key makes a list unreadable too.
Result<Json> parse_body(const std::string& body) { return parse_json_strict(body); }

}  // namespace

// Lenient by element: one without a description object or a usable key is skipped, and the rest
// still count. A reply without a "data" array gives an empty directory, not an error.
GatewayDirectory parse_described_nodes(const Json& reply) {
  GatewayDirectory dir;
  const Json* data = json_at(reply, "/data");
  if (!data || !data->is_array()) return dir;
  for (const Json& el : *data) {
    const Json* desc = json_at(el, "/description");
    if (!desc || !desc->is_object()) continue;
    const std::string* id = json_text_at(*desc, "/host_information/keys/ed25519");
    if (!id || id->empty()) continue;
    GatewayInfo g;
    g.id = *id;
    if (auto* loc = json_text_at(*desc, "/auxiliary_details/location")) g.country = *loc;
    // The first address stands in only when the hostname is absent or not text; an empty hostname
    // is kept as it is.
    if (auto* host = json_text_at(*desc, "/host_information/hostname"))
      g.host = *host;
    else if (auto* ip0 = json_text_at(*desc, "/host_information/ip_address/0"))
      g.host = *ip0;
    if (const Json* ips = json_at(*desc, "/host_information/ip_address"); ips && ips->is_array())
      for (auto& ip : *ips)
        if (ip.is_string()) g.ips.push_back(ip.get<std::string>());
    if (const Json* entry = json_at(*desc, "/declared_role/entry"); entry && entry->is_boolean())
      g.entry = entry->get<bool>();
    // Assignment replaces the whole entry, so with a repeated key the last element wins and no
    // fields are merged.
    dir[g.id] = std::move(g);
  }
  return dir;
}

// Creates no entries: an item with an unknown key or without a name is skipped whole, its country
// included. The result counts items, so two for the same gateway count twice.
std::size_t apply_entry_gateway_list(GatewayDirectory& dir, const Json& list) {
  std::size_t used = 0;
  if (!list.is_array()) return used;
  for (const Json& item : list) {
    const std::string* key = json_text_at(item, "/identity_key");
    const std::string* name = json_text_at(item, "/name");
    if (!key || !name) continue;
    auto it = dir.find(*key);
    if (it == dir.end()) continue;
    it->second.moniker = std::string(trim_unicode(*name));
    // The described node's own location has precedence. Only an empty one is filled, so " de "
    // becomes "DE" there.
    if (it->second.country.empty())
      if (auto* cc = json_text_at(item, "/location/two_letter_iso_country_code"))
        it->second.country = upper_ascii(trim_unicode(*cc));
    ++used;
  }
  return used;
}

Task<Result<GatewayDirectory>> fetch_gateway_directory(Transport& t) {
  // Held across both downloads, so a second caller waits here and then finds the cache filled
  // instead of downloading again.
  auto cache = co_await t.directory_cache.lock();
  if (*cache) co_return **cache;
  t.emit_phase("directory", "");
  auto net = network_settings();
  auto first = co_await https_get(net.directory_api + kDescribedNodesPath, t.timing.directory_request_limit, net.ca_file);
  if (!first) co_return err("directory fetch failed: " + first.error_text());
  // An error page is no directory: it is reported and not cached.
  if (!success_status(first->status)) co_return err("directory fetch failed: HTTP " + std::to_string(first->status));
  auto described = parse_body(first->body);
  if (!described) co_return err("directory parse failed: " + described.error_text());
  GatewayDirectory dir = parse_described_nodes(*described);

  auto second = co_await https_get(net.node_status_api + kEntryGatewaysPath, t.timing.directory_request_limit, net.ca_file);
  if (!second) {
    // These branches leave the map as the first list made it. It is cached all the same, so the
    // second list is not asked for again while the cache stays filled.
    log_warn(kLogNym, "[nym] moniker fetch failed: " + second.error_text());
  } else if (!success_status(second->status)) {
    log_warn(kLogNym, "[nym] moniker fetch failed: HTTP " + std::to_string(second->status));
  } else if (auto list = parse_body(second->body); !list) {
    log_warn(kLogNym, "[nym] moniker list unusable: Err(" + list.error_text() + ")");
  } else if (!list->is_array()) {
    log_warn(kLogNym, "[nym] moniker list unusable: Ok(" + std::to_string(list->dump().size()) + ")");
  } else {
    auto used = apply_entry_gateway_list(dir, *list);
    log_info(kLogNym, "[nym] monikers for " + std::to_string(used) + " of " + std::to_string(dir.size()) + " gateways");
  }
  *cache = dir;
  co_return dir;
}

// A failed download and an unknown id look the same to the caller. After a failure the cache is
// still empty, so the next lookup tries the download again.
Task<std::optional<GatewayInfo>> route_gateway_info(Transport& t, std::string id) {
  auto dir = co_await fetch_gateway_directory(t);
  if (!dir) co_return std::nullopt;
  auto it = dir->find(id);
  if (it == dir->end()) co_return std::nullopt;
  co_return it->second;
}

}  // namespace corvl
