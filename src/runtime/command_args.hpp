// Typed reading of a command's JSON arguments. Every argument is checked before the body runs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace corvl {

enum class ArgKind {
  Text,      // text
  OptText,   // text or null
  Bool,      // true or false
  OptBool,   // bool or null; none reads as false
  Whole,     // unsigned whole number
  OptWhole,  // whole number or null
  TextList,  // list of texts
  Value,     // any JSON value (present)
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// The arguments of one call, already checked against their specs.
class Args {
 public:
  Args() = default;
  explicit Args(Json raw) : raw_(std::move(raw)) {}
  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;  // Bool and OptBool (none is false)
  std::uint64_t whole(std::string_view key) const;
  std::optional<std::uint64_t> opt_whole(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  const Json& value(std::string_view key) const;

 private:
  const Json* find(std::string_view key) const;
  Json raw_ = Json::object();
};

// Checks `raw` against the specs in order; the first bad key gives the error text.
Result<Args> read_args(std::string_view command, const std::vector<ArgSpec>& specs, const Json& raw);

}  // namespace corvl
