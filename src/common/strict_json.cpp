/*
 * Parses JSON text into values and reads typed data out of them, reporting failures as Result
 * errors. The callback in parse_json bounds the nesting and then runs the caller's hook; either
 * can throw JsonRefused, which parse_json catches, so the exception ends there. The strict form is
 * the same parse with a hook that tracks the keys of the open objects. Typed readers check a
 * value's kind first and its range second. JsonFields finds a member by key and hands it to those
 * same readers, with the key as the name in the error text.
 */
#include "common/strict_json.hpp"

#include <limits>
#include <set>

namespace corvl {

namespace {

// nlohmann's texts begin with "[json.exception.parse_error.101] "; the rest is the message. The
// "; last read: '...'" part quotes the input (which may be a secret) and is left out; the token
// name after it ("; expected end of input") is kept, but only when it is one of the reader's own,
// since the quoted input may itself contain "'; expected ".
std::string reader_text(const std::exception& e) {
  std::string_view s = e.what();
  if (s.starts_with("[json.exception.")) {
    auto end = s.find("] ");
    if (end != std::string_view::npos) s.remove_prefix(end + 2);
  }
  std::string out(s);
  constexpr std::string_view kLastRead = "; last read: '";
  // The first marker is the one that counts: quoted input starts after it, so input that contains
  // the same words only adds a later match, and the cut at `at` still removes all of it.
  auto at = out.find(kLastRead);
  if (at == std::string::npos) return out;
  static constexpr std::string_view kTokenNames[] = {
      "<uninitialized>", "true literal", "false literal", "null literal", "string literal",
      "number literal", "'['", "'{'", "']'", "'}'", "':'", "','", "<parse error>", "end of input",
      "'[', '{', or a literal", "unknown token"};
  std::string kept;
  for (auto name : kTokenNames) {
    std::string tail = "'; expected " + std::string(name);
    // The tail may start no earlier than the quote that opens the quoted input, so text ahead of
    // the marker cannot take part in the match. A match adds words from the table, not from the
    // input.
    if (out.size() >= at + kLastRead.size() + tail.size() - 1 && out.ends_with(tail)) {
      // Drops the quote that closed the input: "'; expected ':'" is kept as "; expected ':'".
      kept = tail.substr(1);
      break;
    }
  }
  out.erase(at);
  return out + kept;
}

Error wrong_type(const Json& v, std::string_view what, std::string_view expected) {
  return err("invalid type for `" + std::string(what) + "`: " + json_kind(v) + ", expected " +
             std::string(expected));
}

// nlohmann stores a parsed non-negative integer as unsigned, but one built from a signed C++ type
// stays signed, so both kinds are accepted here. Numbers stored as floating point fail as a wrong
// type even when whole: 1.0, 1e2, and 18446744073709551616, which is too large for 64 bits.
Result<std::uint64_t> unsigned_in_range(const Json& v, std::string_view what, std::uint64_t max,
                                        std::string_view expected) {
  std::uint64_t n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<std::uint64_t>();
  } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(v.get<std::int64_t>());  // a value built in code, or "-0"
  } else {
    return wrong_type(v, what, expected);
  }
  // `max` itself is allowed. The check runs on the 64-bit value, before callers narrow it: for a
  // 32-bit read 4294967295 passes and 4294967296 is refused, where a bare cast would turn it into
  // 0.
  if (n > max)
    return err("invalid value for `" + std::string(what) + "`: " + std::to_string(n) + ", expected " +
               std::string(expected));
  return n;
}

}  // namespace

// Gives code outside this unit the same cleaning. A message without the "last read" part loses
// just its tag.
std::string json_writer_text(const std::exception& e) { return reader_text(e); }

std::string json_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::number_unsigned: return "an unsigned integer";
    // Signed storage does not mean negative: 5 built from an int64_t reads "an integer", while a
    // parsed 5 reads "an unsigned integer".
    case Json::value_t::number_integer: return v.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
    case Json::value_t::number_float: return "a floating-point number";
    case Json::value_t::binary: return "binary data";
    case Json::value_t::discarded: return "nothing";
  }
  return "a value";
}

Result<Json> parse_json(std::string_view text, const JsonEventHook& hook) {
  // nlohmann skips a byte-order mark; JSON text has none.
  if (text.starts_with("\xef\xbb\xbf")) return err("parse error at line 1, column 1: unexpected byte-order mark");
  // Returning true keeps the value; false would make nlohmann drop it from the result. The
  // outermost container arrives with depth 0 and the 256th with 255, so the 257th, with depth 256,
  // is the first refused. The check comes before the hook, so a hook does not see the container
  // that is too deep.
  auto cb = [&hook](int depth, Json::parse_event_t ev, Json& parsed) -> bool {
    // `depth` counts the containers already open.
    if ((ev == Json::parse_event_t::object_start || ev == Json::parse_event_t::array_start) && depth >= kJsonMaxDepth)
      throw JsonRefused{kJsonTooDeep};
    if (hook) hook(depth, ev, parsed);
    return true;
  };
  try {
    // Exceptions stay on because they carry the error's position and message; without them a
    // syntax error would come back as a discarded value with no text.
    return Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const JsonRefused& r) {
    return err(r.text);
  } catch (const Json::exception& e) {
    return err(reader_text(e));
  }
}

Result<Json> parse_json_strict(std::string_view text) {
  // One set of keys for each object now open, innermost last. Arrays add none, so the stack is
  // shallower than the nesting depth when arrays are involved.
  std::vector<std::set<std::string, std::less<>>> open;
  return parse_json(text, [&open](int, Json::parse_event_t ev, const Json& parsed) {
    switch (ev) {
      case Json::parse_event_t::object_start: open.emplace_back(); break;
      case Json::parse_event_t::object_end: open.pop_back(); break;
      case Json::parse_event_t::key: {
        const auto& k = parsed.get_ref<const std::string&>();
        if (!open.back().insert(k).second) throw JsonRefused{"duplicate field `" + k + "`"};
        break;
      }
      default: break;
    }
  });
}

Result<std::uint64_t> json_u64(const Json& v, std::string_view what) {
  return unsigned_in_range(v, what, std::numeric_limits<std::uint64_t>::max(), "an unsigned 64-bit integer");
}

Result<std::uint32_t> json_u32(const Json& v, std::string_view what) {
  auto r = unsigned_in_range(v, what, std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer");
  if (!r) return r.error();
  return static_cast<std::uint32_t>(*r);
}

Result<std::uint8_t> json_u8(const Json& v, std::string_view what) {
  auto r = unsigned_in_range(v, what, 255, "an integer from 0 to 255");
  if (!r) return r.error();
  return static_cast<std::uint8_t>(*r);
}

Result<bool> json_bool(const Json& v, std::string_view what) {
  if (!v.is_boolean()) return wrong_type(v, what, "a boolean");
  return v.get<bool>();
}

Result<std::string> json_text(const Json& v, std::string_view what) {
  if (!v.is_string()) return wrong_type(v, what, "a string");
  return v.get<std::string>();
}

Result<std::optional<std::string>> json_opt_text(const Json& v, std::string_view what) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return wrong_type(v, what, "a string or null");
  return std::optional<std::string>(v.get<std::string>());
}

// One wrong element fails the whole read, and the error gives that element's kind: ["a",1] read as
// `list` reports "an unsigned integer, expected an array of strings". An empty array gives an
// empty vector.
Result<std::vector<std::string>> json_texts(const Json& v, std::string_view what) {
  if (!v.is_array()) return wrong_type(v, what, "an array of strings");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return wrong_type(e, what, "an array of strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<std::vector<std::uint8_t>> json_bytes(const Json& v, std::string_view what) {
  if (!v.is_array()) return wrong_type(v, what, "an array of integers from 0 to 255");
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // The error carries the array's name, not the position of the bad element.
    auto b = json_u8(e, what);
    if (!b) return b.error();
    out.push_back(*b);
  }
  return out;
}

Result<std::vector<std::uint64_t>> json_u64s(const Json& v, std::string_view what) {
  if (!v.is_array()) return wrong_type(v, what, "an array of unsigned 64-bit integers");
  std::vector<std::uint64_t> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto n = json_u64(e, what);
    if (!n) return n.error();
    out.push_back(*n);
  }
  return out;
}

// Keeps the address of `v`, not a copy, so `v` must outlive the returned object.
Result<JsonFields> JsonFields::of(const Json& v, std::string_view what) {
  if (!v.is_object()) return err("invalid type: " + json_kind(v) + ", expected " + std::string(what));
  return JsonFields(&v);
}

const Json* JsonFields::find(std::string_view key) const {
  auto it = obj_->find(key);
  return it == obj_->end() ? nullptr : &*it;
}

// A member that is present but null counts as found; it is the typed reader that then refuses it.
Result<std::reference_wrapper<const Json>> JsonFields::need(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return err("missing field `" + std::string(key) + "`");
  return std::cref(*v);
}

// Defines one required-field reader: a missing key and a wrong value give different errors, since
// the lookup fails before `reader` runs.
#define CORVL_FIELD(name, type, reader)                      \
  Result<type> JsonFields::name(std::string_view key) const { \
    auto v = need(key);                                      \
    if (!v) return v.error();                                \
    return reader(v->get(), key);                            \
  }
CORVL_FIELD(u64, std::uint64_t, json_u64)
CORVL_FIELD(u32, std::uint32_t, json_u32)
CORVL_FIELD(u8, std::uint8_t, json_u8)
CORVL_FIELD(boolean, bool, json_bool)
CORVL_FIELD(text, std::string, json_text)
#undef CORVL_FIELD

Result<std::optional<std::string>> JsonFields::opt_text(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::optional<std::string>{};
  return json_opt_text(*v, key);
}

}  // namespace corvl
