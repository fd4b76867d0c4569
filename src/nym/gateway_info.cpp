/*
 * Turns a gateway record into a JSON object with one member per field.
 */
#include "nym/gateway_info.hpp"

namespace corvl {

Json gateway_info_to_json(const GatewayInfo& g) {
  return Json{{"id", g.id}, {"country", g.country}, {"host", g.host},
              {"ips", g.ips}, {"moniker", g.moniker}, {"entry", g.entry}};
}

}  // namespace corvl
