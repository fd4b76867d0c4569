/*
 * Turns a JSON price list into typed rows and prices token counts with them. The text is parsed
 * once under a callback that refuses repeated known keys, because a finished JSON object no longer
 * shows that a key came twice; the fields are then checked row by row, and the first error ends
 * the read without a partial table. Pricing takes one row, usually from the lookup, and gives a
 * rounded cost and a whole-number price. The functions share no mutable state, so they need no
 * set-up and no lock.
 */
#include "credits/price_table.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

#include "common/json.hpp"
#include "common/strict_json.hpp"

namespace corvl {

namespace {

// List prices in USD per million tokens; "note", "source" and the other unread keys are for the maintainer.
constexpr std::string_view kEmbeddedTable = R"json({
  "schema": "vorbler/pricing@1",
  "version": "2026-08-27",
  "source": "https://ai.google.dev/gemini-api/docs/pricing",
  "tier": "paid-standard",
  "currency": "USD",
  "unit": "per_1m_tokens",
  "note": "Provider list prices, no margin. Output rates include thinking tokens. For picture models 'out' is the picture-output rate and 'out_text' the rate of text and thinking output. Keep in step with the relay server's table; the client only uses it to spot overcharges.",
  "default": {"in": 1.5, "out": 9, "cached_in": 0.15, "audio_in": 3, "fallback": true, "label": "unknown model (conservative fallback)"},
  "models": {
    "gemini-3.6-flash": {"in": 0.75, "out": 3.75, "cached_in": 0.075, "tier": "free-tier", "label": "Gemini 3.6 Flash"},
    "gemini-3.5-flash": {"in": 1.5, "out": 9, "cached_in": 0.15, "tier": "free-tier", "label": "Gemini 3.5 Flash", "note": "prompts up to 200k tokens"},
    "gemini-3.5-flash-lite": {"in": 0.3, "out": 2.5, "cached_in": 0.03, "audio_in": 0.3, "tier": "free-tier", "label": "Gemini 3.5 Flash-Lite"},
    "gemini-3.1-flash-lite": {"in": 0.25, "out": 1.5, "cached_in": 0.025, "audio_in": 0.5, "tier": "free-tier", "label": "Gemini 3.1 Flash-Lite", "note": "audio input billed at its own rate"},
    "gemini-3-flash-preview": {"in": 0.5, "out": 3, "cached_in": 0.05, "audio_in": 1, "tier": "free-tier", "label": "Gemini 3 Flash Preview", "note": "preview pricing, may change without notice"},
    "gemini-flash-latest": {"in": 1.5, "out": 9, "cached_in": 0.15, "tier": "free-tier", "label": "Gemini Flash (floating alias)", "floating": true, "note": "alias the provider may repoint; priced as its current target"},
    "gemini-3.1-flash-lite-image": {"in": 0.25, "out": 30, "out_text": 1.5, "label": "Nano Banana 2 Lite", "note": "out = picture-output tokens; out_text = text and thinking"},
    "gemini-3.1-flash-image": {"in": 0.5, "out": 60, "out_text": 3, "cached_in": 0.05, "label": "Nano Banana 2", "note": "out = picture-output tokens; out_text = text and thinking"},
    "gemini-2.5-flash-image": {"in": 0.3, "out": 30, "cached_in": 0.03, "label": "Nano Banana", "note": "about 1290 output tokens per 1024px picture"},
    "pollinations-512": {"in": 0, "out": 0, "tier": "free", "label": "Pollinations 512px (free)"},
    "pollinations-1024": {"in": 0, "out": 0, "tier": "free", "label": "Pollinations 1024px (free)"},
    "pollinations-1536": {"in": 0, "out": 0, "tier": "free", "label": "Pollinations 1536px (free)"},
    "llama-3.3-70b-versatile": {"in": 0.59, "out": 0.79, "tier": "free-tier", "label": "Llama 3.3 70B (groq)", "note": "groq on-demand list price"},
    "llama-3.1-8b-instant": {"in": 0.05, "out": 0.08, "tier": "free-tier", "label": "Llama 3.1 8B (groq)"},
    "flux-schnell": {"in": 0, "out": 0, "per_image": 0.001, "tier": "free-tier", "label": "FLUX.1 schnell (cloudflare, free tier)", "note": "billed per picture, within the daily free allowance"},
    "openai/gpt-oss-20b": {"in": 0.1, "out": 0.5, "tier": "free-tier", "label": "GPT-OSS 20B (groq)", "note": "groq on-demand list price"},
    "openai/gpt-oss-120b": {"in": 0.15, "out": 0.75, "tier": "free-tier", "label": "GPT-OSS 120B (groq)", "note": "groq on-demand list price"},
    "moonshotai/kimi-k2-instruct": {"in": 1.0, "out": 3.0, "tier": "free-tier", "label": "Kimi K2 (groq)", "note": "groq on-demand list price"},
    "qwen/qwen3-32b": {"in": 0.29, "out": 0.59, "tier": "free-tier", "label": "Qwen3 32B (groq)"},
    "qwen/qwen3.6-27b": {"in": 0.29, "out": 0.59, "tier": "free-tier", "label": "Qwen3.6 27B (groq, approx)", "note": "no list price yet; priced like qwen3-32b"},
    "groq/compound": {"in": 0.15, "out": 0.75, "tier": "free-tier", "label": "Compound (groq agentic, approx)", "note": "tool calls billed extra by the provider; token rates of gpt-oss-120b"},
    "groq/compound-mini": {"in": 0.1, "out": 0.5, "tier": "free-tier", "label": "Compound-mini (groq agentic, approx)", "note": "token rates of gpt-oss-20b"},
    "allam-2-7b": {"in": 0.05, "out": 0.08, "tier": "free-tier", "label": "Allam 2 7B (groq, approx)", "note": "no list price yet; priced like llama-3.1-8b"},
    "gpt-5.4-nano": {"in": 0.2, "out": 1.25, "cached_in": 0.02, "label": "GPT-5.4 nano"},
    "gpt-5.4-mini": {"in": 0.75, "out": 4.5, "cached_in": 0.075, "label": "GPT-5.4 mini"},
    "gpt-5.4": {"in": 2.5, "out": 15.0, "cached_in": 0.25, "label": "GPT-5.4"}
  }
})json";


// Which object the reader is in, so that duplicates are refused only among known keys.
enum class Scope { Table, Row, Models, Other };
// One entry for each object or array the parser has entered and not yet left, so a vector of them
// is a stack with the innermost last. `seen` holds the known keys met so far in that one object;
// `last_key` names the member whose value comes next.
struct OpenValue {
  Scope scope;
  std::set<std::string, std::less<>> seen;
  std::string last_key;
};

// Keys outside this list, such as "note" or "schema", may appear twice at the top level without an
// error.
constexpr std::array<std::string_view, 3> kTableKeys = {"version", "default", "models"};
// These are the fields `read_row` reads. A field added there belongs here too, otherwise a row
// giving it twice is accepted and the later value silently wins.
constexpr std::array<std::string_view, 9> kRowKeys = {"in",       "out",  "out_text",  "cached_in", "audio_in",
                                                      "fallback", "tier", "per_image", "label"};

// Models scope falls through to false because its keys are model names, not fields; that is what
// lets a model be listed twice.
bool known_in(Scope scope, std::string_view key) {
  auto has = [key](const auto& keys) {
    for (auto k : keys)
      if (k == key) return true;
    return false;
  };
  if (scope == Scope::Table) return has(kTableKeys);
  if (scope == Scope::Row) return has(kRowKeys);
  return false;
}

// Derives the scope of an object about to open from its parent and the key just read there. Under
// "models", the key "m" opens a Row; an object nested inside that row gets Other, so {"x": {"in":
// 1, "in": 2}} is accepted while a repeated "in" directly in the row is not.
Scope child_scope(const std::vector<OpenValue>& open) {
  if (open.empty()) return Scope::Table;
  const auto& parent = open.back();
  if (parent.scope == Scope::Table && parent.last_key == "default") return Scope::Row;
  if (parent.scope == Scope::Table && parent.last_key == "models") return Scope::Models;
  if (parent.scope == Scope::Models) return Scope::Row;
  return Scope::Other;
}

// Parses one JSON value, refusing a known key of the table or of a row given twice. Other
// duplicates (model keys included) keep the later value.
Result<Json> read_table_json(std::string_view text) {
  // Captured by reference, so the stack lasts through the whole parse. Start and end events come
  // in pairs, which keeps the last entry equal to the innermost open value.
  std::vector<OpenValue> open;
  return parse_json(text, [&open](int, Json::parse_event_t ev, const Json& parsed) {
    switch (ev) {
      // `child_scope` runs before the push, while the last entry is still the parent. Arrays get
      // Other, so objects inside an array are not checked as rows.
      case Json::parse_event_t::object_start: open.push_back({child_scope(open), {}, {}}); break;
      case Json::parse_event_t::array_start: open.push_back({Scope::Other, {}, {}}); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end: open.pop_back(); break;
      case Json::parse_event_t::key: {
        auto& top = open.back();
        top.last_key = parsed.get<std::string>();
        // The scope test comes first, so unknown keys are never put in `seen`; a failed insert
        // then means this same object already had the key.
        if (known_in(top.scope, top.last_key) && !top.seen.insert(top.last_key).second)
          throw JsonRefused{"duplicate field `" + top.last_key + "`"};
        break;
      }
      default: break;
    }
  });
}

Error wrong_type(const Json& v, std::string_view key, std::string_view expected) {
  return err("invalid type for `" + std::string(key) + "`: " + json_kind(v) + ", expected " + std::string(expected));
}

// Unlike the optional rates, a null here is an error: it is present but is not a number.
Result<double> required_number(const JsonFields& row, std::string_view key) {
  auto v = row.need(key);
  if (!v) return v.error();
  if (!v->get().is_number()) return wrong_type(*v, key, "a number");
  return v->get().get<double>();
}

// Missing or null: absent.
Result<std::optional<double>> optional_number(const JsonFields& row, std::string_view key) {
  const Json* v = row.find(key);
  if (!v || v->is_null()) return std::optional<double>{};
  if (!v->is_number()) return wrong_type(*v, key, "a number or null");
  return std::optional<double>(v->get<double>());
}

// The match is exact and case-sensitive. Absent text, "Free" and unlisted words all become Other.
PriceTier tier_of(const std::optional<std::string>& text) {
  if (text == "free") return PriceTier::Free;
  if (text == "free-tier") return PriceTier::FreeTier;
  return PriceTier::Other;
}

// Reads the default row and the model rows alike; `what` names the row for `JsonFields`. Fields it
// does not ask for are ignored.
Result<ModelPrice> read_row(const Json& v, std::string_view what) {
  auto row = JsonFields::of(v, what);
  if (!row) return row.error();
  ModelPrice p;
  auto in = required_number(*row, "in");
  if (!in) return in.error();
  auto out = required_number(*row, "out");
  if (!out) return out.error();
  p.in = *in;
  p.out = *out;
  // Each pair joins a key to the member of `p` it fills; an absent or null rate leaves that member
  // empty, so pricing can tell it from a rate of 0.
  for (auto [key, slot] : {std::pair{"out_text", &p.out_text}, std::pair{"cached_in", &p.cached_in},
                           std::pair{"audio_in", &p.audio_in}, std::pair{"per_image", &p.per_image}}) {
    auto n = optional_number(*row, key);
    if (!n) return n.error();
    *slot = *n;
  }
  if (const Json* f = row->find("fallback")) {
    auto b = json_bool(*f, "fallback");
    if (!b) return b.error();
    p.fallback = *b;
  }
  auto tier = row->opt_text("tier");
  if (!tier) return tier.error();
  p.tier = tier_of(*tier);
  auto label = row->opt_text("label");  // checked, not kept
  if (!label) return label.error();
  return p;
}

// Converting a double outside the target range is undefined behaviour, so both ends are cut off
// first. The upper bound is 2^64, which a double holds exactly, whereas UINT64_MAX itself would be
// rounded up to it.
std::uint64_t saturating_u64(double v) {
  if (!(v > 0)) return 0;  // negative and NaN
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

// The view points at a string literal, so it stays valid for the life of the program.
std::string_view embedded_price_table() { return kEmbeddedTable; }

// Duplicates are refused before any field is looked at. For a model listed twice only the later
// row reaches `read_row`, so a wrong type in the earlier one goes unnoticed.
Result<PriceTable> parse_raw_table(std::string_view text) {
  auto json = read_table_json(text);
  if (!json) return json.error();
  auto top = JsonFields::of(*json, "the price table");
  if (!top) return top.error();
  PriceTable table;
  auto version = top->opt_text("version");
  if (!version) return version.error();
  table.version = *version;
  auto def = top->need("default");
  if (!def) return def.error();
  auto def_row = read_row(*def, "default");
  if (!def_row) return def_row.error();
  table.default_row = *def_row;
  // Overrides whatever the text said, so a quote made from this row can be told from one for a
  // listed model.
  table.default_row.fallback = true;
  auto models = top->need("models");
  if (!models) return models.error();
  if (!models->get().is_object()) return wrong_type(*models, "models", "an object");
  for (const auto& [key, row] : models->get().items()) {
    auto p = read_row(row, key);
    if (!p) return p.error();
    table.models.insert_or_assign(key, *p);
  }
  return table;
}

// Returns a copy, so the result may outlive the table. A miss is not an error; the caller sees it
// only in the `fallback` flag.
ModelPrice lookup_model_price(const PriceTable& table, std::string_view model) {
  auto it = table.models.find(std::string(model));
  return it == table.models.end() ? table.default_row : it->second;
}

// Each count is charged separately at its own rate. Cached or audio tokens must therefore not be
// included in `input` as well, or they are paid for twice. `per_image` has no part in the sum.
PriceQuote price_for_usage(const ModelPrice& row, const TokenCounts& counts, double factor,
                           std::uint64_t min_price, bool estimated) {
  const double text_rate = row.out_text.value_or(row.out);
  const double cached_rate = row.cached_in.value_or(row.in);
  const double audio_rate = row.audio_in.value_or(row.in);
  const double sum = row.in * static_cast<double>(counts.input) +
                     cached_rate * static_cast<double>(counts.cached_input) +
                     audio_rate * static_cast<double>(counts.audio_input) +
                     text_rate * static_cast<double>(counts.text_output) +
                     row.out * static_cast<double>(counts.other_output);
  PriceQuote q;
  // Rates are dollars per million tokens and a dollar is 100,000 credit units. With in 1.5 and out
  // 9, 250 input and 500 text tokens sum to 4875, which gives a cost of 487.5.
  q.cost = round_up_4dp(sum / 1'000'000.0 * 100'000.0);
  q.fallback = row.fallback;
  q.estimated = estimated;
  // Each count tested on its own: a sum of counts could wrap to 0.
  const bool nothing = counts.input == 0 && counts.text_output == 0 && counts.cached_input == 0 &&
                       counts.audio_input == 0 && counts.other_output == 0;
  // Leaves before the minimum is applied; cost and both flags are already set.
  if (nothing) return q;
  const double f = std::isfinite(factor) && factor >= 1.0 ? factor : 1.0;
  // Rounds up to whole units: 487.5 at factor 1.4 is 682.5, so 683. The minimum comes last and
  // thus lifts a free row's 0 to `min_price`.
  q.price = std::max(saturating_u64(std::ceil(f * q.cost)), min_price);
  return q;
}

// Without the trip through text, 0.1 + 0.2 would scale to 3000.0000000000005 and the ceiling would
// make it 0.3001 instead of 0.3.
double round_up_4dp(double x) {
  double y = x * 10000.0;
  // Fixed notation with 11 decimals, read back: drops noise such as 3000.0000000000005.
  char buf[400];
  // The largest finite double has 309 digits before the point, so with 11 decimals it still fits
  // the buffer. Infinity is printed and read back as infinity.
  auto printed = std::to_chars(buf, buf + sizeof buf, y, std::chars_format::fixed, 11);
  if (printed.ec == std::errc{}) {
    double back = 0;
    auto read = std::from_chars(buf, printed.ptr, back);
    if (read.ec == std::errc{} && read.ptr == printed.ptr) y = back;
  }
  return std::ceil(y) / 10000.0;
}

// Adding 3 before dividing would wrap for counts near UINT64_MAX; testing the remainder does not.
// Five characters give 1 + 1 = 2 tokens.
std::uint64_t tokens_from_chars(std::uint64_t chars) { return chars / 4 + (chars % 4 != 0 ? 1 : 0); }

}  // namespace corvl
