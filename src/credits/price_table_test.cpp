/*
 * Checks the price table from text to quote: the built-in rows against a hand-written copy, the
 * texts the reader must accept or refuse, the values it keeps, and the arithmetic with its edge
 * cases. Most tests loop over a local array of cases and attach the case's key, label or text to
 * the failure message, so a new rule usually needs just one more line. Tables come from
 * `parse_raw_table`, while the pricing test builds its rows directly and so does not depend on the
 * reader.
 */
#include "credits/price_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvl {
namespace {

// No rate in the embedded table is negative, so this cannot be mistaken for a real one; 0 could,
// since free models have it.
constexpr double kAbsent = -1;  // marks an absent optional rate in the tables below

// Lets absence and value be compared in a single check: an unexpected rate fails just as a missing
// one does.
double or_absent(const std::optional<double>& v) { return v.value_or(kAbsent); }

// ASSERT macros need a function returning void, so a failed parse is recorded with EXPECT and an
// empty table handed back; the caller's checks then fail without reading a value that is not
// there.
PriceTable table_of(std::string_view text) {
  auto t = parse_raw_table(text);
  EXPECT_TRUE(t.ok()) << t.error_text();
  return t.ok() ? *t : PriceTable{};
}

// A second copy of the embedded prices, so an accidental edit shows up. A deliberate change of
// price, version or model list has to be made in both places.
TEST(PriceTable, EmbeddedTableHoldsTheListedRows) {
  PriceTable t = table_of(embedded_price_table());
  EXPECT_EQ(t.version, "2026-08-27");
  struct Row {
    const char* key;
    double in, out, out_text, cached_in, audio_in, per_image;
    PriceTier tier;
  };
  constexpr auto F = PriceTier::Free, T = PriceTier::FreeTier, O = PriceTier::Other;
  constexpr double A = kAbsent;
  const Row rows[] = {
      {"gemini-3.6-flash", 0.75, 3.75, A, 0.075, A, A, T},
      {"gemini-3.5-flash", 1.5, 9, A, 0.15, A, A, T},
      {"gemini-3.5-flash-lite", 0.3, 2.5, A, 0.03, 0.3, A, T},
      {"gemini-3.1-flash-lite", 0.25, 1.5, A, 0.025, 0.5, A, T},
      {"gemini-3-flash-preview", 0.5, 3, A, 0.05, 1, A, T},
      {"gemini-flash-latest", 1.5, 9, A, 0.15, A, A, T},
      {"gemini-3.1-flash-lite-image", 0.25, 30, 1.5, A, A, A, O},
      {"gemini-3.1-flash-image", 0.5, 60, 3, 0.05, A, A, O},
      {"gemini-2.5-flash-image", 0.3, 30, A, 0.03, A, A, O},
      {"pollinations-512", 0, 0, A, A, A, A, F},
      {"pollinations-1024", 0, 0, A, A, A, A, F},
      {"pollinations-1536", 0, 0, A, A, A, A, F},
      {"llama-3.3-70b-versatile", 0.59, 0.79, A, A, A, A, T},
      {"llama-3.1-8b-instant", 0.05, 0.08, A, A, A, A, T},
      {"flux-schnell", 0, 0, A, A, A, 0.001, T},
      {"openai/gpt-oss-20b", 0.1, 0.5, A, A, A, A, T},
      {"openai/gpt-oss-120b", 0.15, 0.75, A, A, A, A, T},
      {"moonshotai/kimi-k2-instruct", 1.0, 3.0, A, A, A, A, T},
      {"qwen/qwen3-32b", 0.29, 0.59, A, A, A, A, T},
      {"qwen/qwen3.6-27b", 0.29, 0.59, A, A, A, A, T},
      {"groq/compound", 0.15, 0.75, A, A, A, A, T},
      {"groq/compound-mini", 0.1, 0.5, A, A, A, A, T},
      {"allam-2-7b", 0.05, 0.08, A, A, A, A, T},
      {"gpt-5.4-nano", 0.2, 1.25, A, 0.02, A, A, O},
      {"gpt-5.4-mini", 0.75, 4.5, A, 0.075, A, A, O},
      {"gpt-5.4", 2.5, 15.0, A, 0.25, A, A, O},
  };
  // Together with the check for each key below, this proves that the table has no model beyond
  // those listed here.
  EXPECT_EQ(t.models.size(), std::size(rows));
  for (const auto& r : rows) {
    // Needed before the lookup, which would answer a missing key with the default row and blur the
    // cause of the failure.
    ASSERT_TRUE(t.models.contains(r.key)) << r.key;
    ModelPrice p = lookup_model_price(t, r.key);
    // Exact comparison works because the same decimal text gives the same double on both sides; no
    // arithmetic has touched the rates yet.
    EXPECT_EQ(p.in, r.in) << r.key;
    EXPECT_EQ(p.out, r.out) << r.key;
    EXPECT_EQ(or_absent(p.out_text), r.out_text) << r.key;
    EXPECT_EQ(or_absent(p.cached_in), r.cached_in) << r.key;
    EXPECT_EQ(or_absent(p.audio_in), r.audio_in) << r.key;
    EXPECT_EQ(or_absent(p.per_image), r.per_image) << r.key;
    EXPECT_EQ(p.tier, r.tier) << r.key;
    EXPECT_FALSE(p.fallback) << r.key;
  }
  // Exact keys only: other letter case and unlisted models get the conservative default.
  for (const char* other : {"Gemini-3.5-Flash", "gemini-3.5-flash ", "unknown-model", ""}) {
    ModelPrice d = lookup_model_price(t, other);
    EXPECT_TRUE(d.fallback) << other;
    EXPECT_EQ(d.in, 1.5);
    EXPECT_EQ(d.out, 9);
    // Comparing an optional with a number also requires it to be present.
    EXPECT_EQ(d.cached_in, 0.15);
    EXPECT_EQ(d.audio_in, 3);
    EXPECT_FALSE(d.out_text);
  }
}

// Only success or failure is checked here; the values read are the next test's concern.
TEST(PriceTable, ReaderRules) {
  // A valid default row put into nearly every case, so that a refusal comes from the part under
  // test and not from a missing "default".
  const std::string def = R"("default": {"in": 1, "out": 2})";
  struct Case {
    std::string text;
    bool parses;
  };
  // The accepted cases mark the limits of the strictness: unknown keys may repeat, a repeated "in"
  // deeper than the row is ignored, and null stands for an absent optional field. Among the
  // refused ones, a number in quotes is not taken as a number, and text after the closing brace
  // spoils the whole table.
  const Case cases[] = {
      {"{" + def + R"(, "models": {"m": {"in": 1, "out": 15.0, "note": "x", "floating": true}}})", true},
      {"{" + def + R"(, "models": {}, "note": 1, "note": [2], "schema": null})", true},  // unknown keys, twice
      {"{" + def + R"(, "models": {"m": {"in": 1, "out": 2, "x": {"in": 1, "in": 2}}}})", true},
      {"{" + def + R"(, "models": {"m": {"in": 1, "out": 2, "out_text": null, "tier": null, "label": null}}})", true},
      {"{" + def + R"(, "models": {"m": {"in": 1, "in": 2, "out": 2}}})", false},
      {"{" + def + R"(, "models": {"m": {"in": 1}}})", false},
      {"{" + def + R"(, "models": {"m": {"in": 1, "out": "2"}}})", false},
      {"{" + def + R"(, "models": {"m": {"in": 1, "out": 2, "fallback": 1}}})", false},
      {"{" + def + R"(, "models": {"m": {"in": 1, "out": 2, "tier": 3}}})", false},
      {"{" + def + R"(, "models": {"m": {"in": 1, "out": 2, "cached_in": "0.1"}}})", false},
      {"{" + def + R"(, "models": {"m": {"in": 1, "out": 2}}, "models": {}})", false},
      {"{" + def + R"(, "version": "a", "version": "b", "models": {}})", false},
      {"{" + def + R"(, "models": []})", false},
      {"{" + def + R"(, "models": {"m": []}})", false},
      {R"({"models": {}})", false},
      {"{" + def + "}", false},
      {"{" + def + R"(, "models": {}} x)", false},
      {"[]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto t = parse_raw_table(c.text);
    EXPECT_EQ(t.ok(), c.parses) << c.text << (t.ok() ? "" : " -> " + t.error_text());
  }
}

// "cap" and "free" differ only in the letter case of the tier, and "plain" has no tier at all;
// just the exact spelling gives Free.
TEST(PriceTable, RowsAsRead) {
  PriceTable t = table_of(R"({"version": null,
    "default": {"in": 1, "out": 2, "fallback": false},
    "models": {
      "twice": {"in": 1, "out": 1}, "twice": {"in": 7, "out": 8},
      "cap": {"in": 0, "out": 0, "tier": "Free"}, "plain": {"in": 0, "out": 0, "fallback": true},
      "free": {"in": 0, "out": 0, "tier": "free"}, "ft": {"in": 0, "out": 0, "tier": "free-tier"}}})");
  EXPECT_FALSE(t.version);
  EXPECT_TRUE(t.default_row.fallback);  // whatever the text says
  // Both values come from the later row, so the two rows are not merged.
  EXPECT_EQ(lookup_model_price(t, "twice").in, 7);
  EXPECT_EQ(lookup_model_price(t, "twice").out, 8);
  EXPECT_EQ(lookup_model_price(t, "cap").tier, PriceTier::Other);
  EXPECT_EQ(lookup_model_price(t, "plain").tier, PriceTier::Other);
  // A listed model may carry the flag by its own text; it is not reserved for the default row.
  EXPECT_TRUE(lookup_model_price(t, "plain").fallback);
  EXPECT_EQ(lookup_model_price(t, "free").tier, PriceTier::Free);
  EXPECT_EQ(lookup_model_price(t, "ft").tier, PriceTier::FreeTier);

  // This default row does not mention "fallback", yet the flag must be set.
  PriceTable empty = table_of(R"({"default": {"in": 4, "out": 5}, "models": {}})");
  EXPECT_TRUE(lookup_model_price(empty, "any").fallback);
  EXPECT_EQ(lookup_model_price(empty, "any").in, 4);
}

TEST(PriceTable, PriceForUsage) {
  // Designated initializers must follow the declaration order of `ModelPrice`, which is why the
  // optional rates stand before `in` and `out`.
  ModelPrice flash{.cached_in = 0.15, .in = 1.5, .out = 9};
  ModelPrice image{.out_text = 3, .cached_in = 0.05, .in = 0.5, .out = 60};
  // Both rates are 0 and no optional rate is set, so every count costs nothing and only the
  // minimum can give a price.
  ModelPrice free_row{};
  ModelPrice fallback_row{.cached_in = 0.15, .audio_in = 3, .in = 1.5, .out = 9, .fallback = true};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    ModelPrice row;
    TokenCounts counts;
    double factor;
    std::uint64_t min;
    double cost;
    std::uint64_t price;
  };
  // In the cached and audio case, 1000 × 0.15 and 100 × 1.5 add up to 300, hence 30 units. In the
  // wrapping case, UINT64_MAX + 1 would be 0 in 64 bits and lose the minimum of 1. In the last
  // case the cost is about 2.77e18, and a factor of 10 takes it past 2^64, about 1.84e19.
  const Case cases[] = {
      {"worked example", flash, {.input = 250, .text_output = 500}, 1.4, 1, 487.5, 683},
      {"factor 0.5 acts as 1", flash, {.input = 250, .text_output = 500}, 0.5, 1, 487.5, 488},
      {"infinite factor acts as 1", flash, {.input = 250, .text_output = 500}, kInf, 1, 487.5, 488},
      {"NaN factor acts as 1", flash, {.input = 250, .text_output = 500}, kNaN, 1, 487.5, 488},
      {"text output at out_text", image, {.text_output = 100}, 1, 0, 30, 30},
      {"other output at out", image, {.other_output = 100}, 1, 0, 600, 600},
      {"cached at its rate, audio at in", flash, {.cached_input = 1000, .audio_input = 100}, 1, 0, 30, 30},
      {"free row: the minimum", free_row, {.input = 1000, .text_output = 1000}, 1.4, 1, 0, 1},
      {"nothing counted: 0 despite the minimum", flash, {}, 1.4, 1, 0, 0},
      {"counts whose sum wraps are still counted", free_row, {.input = UINT64_MAX, .text_output = 1}, 1, 1, 0, 1},
      {"beyond 64 bits saturates", flash, {.input = UINT64_MAX}, 10, 0, 1.5 * 18446744073709551616.0 / 10,
       UINT64_MAX},
  };
  for (const auto& c : cases) {
    PriceQuote q = price_for_usage(c.row, c.counts, c.factor, c.min, true);
    // The cost has been through division and decimal rounding, so a difference of a few units in
    // the last place is allowed; the price is a whole number and must match exactly.
    EXPECT_DOUBLE_EQ(q.cost, c.cost) << c.what;
    EXPECT_EQ(q.price, c.price) << c.what;
    EXPECT_FALSE(q.fallback) << c.what;
    EXPECT_TRUE(q.estimated) << c.what;
  }
  // The loop saw only `fallback` false and `estimated` true; this quote has both reversed, which
  // shows that they are passed through and not fixed.
  PriceQuote q = price_for_usage(fallback_row, {.input = 4}, 1, 0, false);
  EXPECT_TRUE(q.fallback);
  EXPECT_FALSE(q.estimated);
}

// 0.1 + 0.2 covers noise just above a four-decimal value, where a bare ceiling would go one step
// too high. 0.00001 shows that a real remainder, however small, still rounds up.
TEST(PriceTable, RoundingAndTokens) {
  const std::pair<double, double> rounds[] = {
      {0.00001, 0.0001}, {1.23456789, 1.2346}, {12.5, 12.5}, {0.1 + 0.2, 0.3}, {0, 0}, {2.55, 2.55},
  };
  for (auto [x, want] : rounds) EXPECT_EQ(round_up_4dp(x), want) << x;
  EXPECT_TRUE(std::isinf(round_up_4dp(std::numeric_limits<double>::infinity())));

  const std::pair<std::uint64_t, std::uint64_t> tokens[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {8, 2}, {9, 3}};
  for (auto [chars, want] : tokens) EXPECT_EQ(tokens_from_chars(chars), want) << chars;
  // UINT64_MAX leaves a remainder of 3, so one token is added to the quotient; a version that
  // added 3 first would wrap to a tiny result.
  EXPECT_EQ(tokens_from_chars(UINT64_MAX), UINT64_MAX / 4 + 1);
}

}  // namespace
}  // namespace corvl
