// Test support shared by every folder: the member names of a JSON object in order, and the
// standard twelve-word test phrase.
#pragma once
#include <string>
#include <vector>

#include "common/json.hpp"

namespace corvl::testing_support {

inline const std::string kTestPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

}  // namespace corvl::testing_support
