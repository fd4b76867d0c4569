// The strict JSON reader and its typed reads. A text it accepts writes back to one it accepts
// again with the same value, and its errors never quote the input.
#include "common/strict_json.hpp"
#include "fuzz_support.hpp"

using namespace corvl;

namespace {

// Tries every read on the same value, whatever its kind. A refusal is fine; a read that succeeds
// is compared with the source, which catches narrowing: 256 read by json_u8 as 0 would not equal
// 256.
void typed_reads(const Json& v) {
  if (auto n = json_u64(v, "n")) fuzz::require(Json(*n) == v, "json_u64 read another number");
  if (auto n = json_u32(v, "n")) fuzz::require(Json(*n) == v, "json_u32 read another number");
  if (auto n = json_u8(v, "n")) fuzz::require(Json(*n) == v, "json_u8 read another number");
  if (auto t = json_text(v, "t")) fuzz::require(Json(*t) == v, "json_text read another text");
  // Two layers: the outer result says the read succeeded, the inner one whether there was a text.
  // An empty inner value is right only for null.
  if (auto t = json_opt_text(v, "t")) fuzz::require(*t ? Json(**t) == v : v.is_null(), "json_opt_text misread");
  if (auto l = json_texts(v, "l")) fuzz::require(Json(*l) == v, "json_texts misread");
  if (auto l = json_bytes(v, "l")) fuzz::require(l->size() == v.size(), "json_bytes misread");
  if (auto l = json_u64s(v, "l")) fuzz::require(l->size() == v.size(), "json_u64s misread");
  (void)json_bool(v, "b");
  fuzz::require(!json_kind(v).empty(), "json_kind is empty");
  if (auto f = JsonFields::of(v, "an object")) {
    for (const auto& [key, member] : v.items()) {
      // Compares addresses, not values: find must hand out the member inside `v`, not a copy of
      // it.
      fuzz::require(f->find(key) == &member, "JsonFields found another member");
      (void)f->u64(key);
      (void)f->opt_text(key);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  auto v = parse_json_strict(text);
  if (!v) {
    const auto& why = v.error_text();
    // "last read" is how the JSON library introduces the input it stopped at, so finding it means
    // input got into the message. Duplicate-field messages are exempt.
    fuzz::require(why.starts_with("duplicate field") || why.find("last read") == std::string::npos,
                  "the error quotes the input");
    return 0;
  }
  typed_reads(*v);
  std::string written = v->dump();
  auto again = parse_json_strict(written);
  fuzz::require(again.ok(), "the reader refuses what it wrote");
  fuzz::require(*again == *v, "the written text reads as another value");
  fuzz::require(again->dump() == written, "writing is not stable");
  return 0;
}
