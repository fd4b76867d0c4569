/*
 * Checks a command's raw JSON against its argument specs, then gives typed access to it. read_args
 * stops at the first bad key and otherwise copies the object into an Args. The getters don't check
 * types again: they rely on being asked for a key with the kind its spec declared, and a mismatch
 * makes the JSON library throw.
 */
#include "runtime/command_args.hpp"

namespace corvl {

namespace {

// The signed case covers non-negative numbers stored as signed, such as a Json built from a C++
// int. Fractions fail both tests, and -1 is refused here because reading it as uint64 would give
// 18446744073709551615.
bool is_whole(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }

const char* expected(ArgKind k) {
  switch (k) {
    case ArgKind::Text: case ArgKind::OptText: return "a text";
    case ArgKind::Bool: case ArgKind::OptBool: return "a boolean";
    case ArgKind::Whole: case ArgKind::OptWhole: return "a whole number";
    case ArgKind::TextList: return "a list of texts";
    case ArgKind::Value: return "a JSON value";
  }
  return "a value";
}

// Kinds for which a missing key and an explicit null both count as "none".
bool nullable(ArgKind k) { return k == ArgKind::OptText || k == ArgKind::OptBool || k == ArgKind::OptWhole; }

bool type_ok(ArgKind k, const Json& v) {
  switch (k) {
    case ArgKind::Text: case ArgKind::OptText: return v.is_string();
    case ArgKind::Bool: case ArgKind::OptBool: return v.is_boolean();
    case ArgKind::Whole: case ArgKind::OptWhole: return is_whole(v);
    // An empty list passes; a single element that isn't a string fails the whole list.
    case ArgKind::TextList:
      if (!v.is_array()) return false;
      for (const auto& e : v)
        if (!e.is_string()) return false;
      return true;
    case ArgKind::Value: return true;
  }
  return false;
}

}  // namespace

Result<Args> read_args(std::string_view command, const std::vector<ArgSpec>& specs, const Json& raw) {
  const Json empty = Json::object();
  // Anything but an object counts as having no keys, so it still passes when every spec is
  // nullable.
  const Json& obj = raw.is_object() ? raw : empty;
  for (const auto& s : specs) {
    auto it = obj.find(std::string(s.key));
    bool none = it == obj.end() || it->is_null();
    std::string head = "invalid args `" + std::string(s.key) + "` for command `" + std::string(command) + "`: ";
    if (none) {
      if (nullable(s.kind)) continue;
      // A null fails like a missing key, except for Value, which fails only when the key is
      // absent.
      if (it == obj.end() || s.kind != ArgKind::Value)
        return err(head + "command " + std::string(command) + " missing required key " + std::string(s.key));
      continue;  // an explicit null is a JSON value
    }
    if (!type_ok(s.kind, *it)) return err(head + "expected " + expected(s.kind));
  }
  // Keys without a spec aren't refused; they are carried along in the copy.
  return Args(obj);
}

// Folds a missing key and a null into nullptr, from which the getters below derive their empty,
// false or zero results.
const Json* Args::find(std::string_view key) const {
  auto it = raw_.find(std::string(key));
  if (it == raw_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string Args::text(std::string_view key) const {
  auto* v = find(key);
  return v ? v->get<std::string>() : std::string();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  auto* v = find(key);
  if (!v) return std::nullopt;
  return v->get<std::string>();
}

bool Args::flag(std::string_view key) const {
  auto* v = find(key);
  return v && v->get<bool>();
}

std::uint64_t Args::whole(std::string_view key) const {
  auto* v = find(key);
  return v ? v->get<std::uint64_t>() : 0;
}

std::optional<std::uint64_t> Args::opt_whole(std::string_view key) const {
  auto* v = find(key);
  if (!v) return std::nullopt;
  return v->get<std::uint64_t>();
}

std::vector<std::string> Args::texts(std::string_view key) const {
  auto* v = find(key);
  return v ? v->get<std::vector<std::string>>() : std::vector<std::string>{};
}

// Bypasses find so that an explicit null is returned as stored. The reference points into this
// Args, or to a shared static null when the key is absent, so it must not be used after the Args
// is gone.
const Json& Args::value(std::string_view key) const {
  static const Json null_value;
  auto it = raw_.find(std::string(key));
  return it == raw_.end() ? null_value : *it;
}

}  // namespace corvl
