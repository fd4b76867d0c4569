// The one strict JSON reader: a whole text is one value, a key twice in an object is refused,
// and typed reads check types and ranges (a negative or fractional number is not unsigned).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace corvl {

// The deepest nesting of arrays and objects any reader takes in; deeper texts are refused, so
// no value from outside is too deep to copy, write or compare.
inline constexpr int kJsonMaxDepth = 256;
inline constexpr const char* kJsonTooDeep = "JSON nested deeper than 256 levels";

// Thrown by an event hook to refuse the text with this error.
struct JsonRefused {
  std::string text;
};
// Sees every parse event with its nesting depth (nlohmann's callback arguments).
using JsonEventHook = std::function<void(int depth, Json::parse_event_t event, const Json& parsed)>;

// Parses `text` as exactly one JSON value (white space around it allowed; no byte-order mark, no
// comments, valid UTF-8 only, at most kJsonMaxDepth levels). A key given twice keeps its later
// value. Errors: the reader's syntax error (never quoting the input), kJsonTooDeep, or the hook's.
Result<Json> parse_json(std::string_view text, const JsonEventHook& hook = {});

// parse_json, and a key twice in an object is refused: "duplicate field `<key>`".
Result<Json> parse_json_strict(std::string_view text);

// Typed reads of one value. `what` names the value in the error text (a field name, usually).
Result<std::uint64_t> json_u64(const Json& v, std::string_view what);
Result<std::uint32_t> json_u32(const Json& v, std::string_view what);
Result<std::uint8_t> json_u8(const Json& v, std::string_view what);
Result<bool> json_bool(const Json& v, std::string_view what);
Result<std::string> json_text(const Json& v, std::string_view what);
Result<std::vector<std::string>> json_texts(const Json& v, std::string_view what);
Result<std::vector<std::uint8_t>> json_bytes(const Json& v, std::string_view what);  // array of 0..255
Result<std::vector<std::uint64_t>> json_u64s(const Json& v, std::string_view what);
// null reads as absent.
Result<std::optional<std::string>> json_opt_text(const Json& v, std::string_view what);

// The message of a reader or writer exception, without nlohmann's "[json.exception...]" tag and
// without the quoted input.
std::string json_writer_text(const std::exception& e);

// Plain name of a value's JSON type ("string", "null", "a negative integer", ...), for error texts.
std::string json_kind(const Json& v);

// The members of one JSON object, read by name. Keys not asked for are ignored.
class JsonFields {
 public:
  // Fails with "invalid type: <kind>, expected <what>" when `v` is not an object.
  static Result<JsonFields> of(const Json& v, std::string_view what);

  const Json* find(std::string_view key) const;         // nullptr when missing
  Result<std::reference_wrapper<const Json>> need(std::string_view key) const;  // "missing field `key`"

  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::uint8_t> u8(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::string> text(std::string_view key) const;
  // Missing or null: absent.
  Result<std::optional<std::string>> opt_text(std::string_view key) const;

 private:
  explicit JsonFields(const Json* obj) : obj_(obj) {}
  const Json* obj_;
};

}  // namespace corvl
