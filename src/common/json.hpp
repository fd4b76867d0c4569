// JSON with object keys kept in insertion order.
#pragma once
#include <nlohmann/json.hpp>

namespace corvl {
using Json = nlohmann::ordered_json;
}
