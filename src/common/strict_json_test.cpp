/*
 * Exercises the JSON parser and the typed readers through their results and error texts. The first
 * tests cover what a parse refuses (repeated keys, stray text, bad encoding, deep nesting) and
 * what an error may reveal. The later ones feed parsed values and values built in code to the
 * readers, because the two are stored as different number kinds. Limits are tested on both sides
 * of the boundary.
 */
#include "common/strict_json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace corvl {
namespace {

TEST(StrictJson, RefusesDuplicateKeysAtAnyDepthOnly) {
  for (const char* bad : {R"({"a":1,"a":2})", R"({"x":[{"b":1,"c":2,"b":3}]})", R"({"o":{"k":1,"k":1}})"}) {
    auto r = parse_json_strict(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error_text().find("duplicate field `"), std::string::npos) << r.error_text();
  }
  // The same key may appear in sibling objects or at different depths; it is a repeat within one
  // object that counts.
  for (const char* good : {R"([{"a":1},{"a":2}])", R"({"a":{"a":{"a":1}},"b":[{"a":1}]})", " \n{\"k\":[]}\t "}) {
    EXPECT_TRUE(parse_json_strict(good).ok()) << good;
  }
  auto kept = parse_json_strict(R"({"z":1,"a":2})");
  ASSERT_TRUE(kept.ok());
  // "z" stays ahead of "a", so strict parsing keeps members in the order they were written.
  EXPECT_EQ(kept->dump(), R"({"z":1,"a":2})");
}

// The list also holds an empty text, which has no value at all, and 0xff, a byte that cannot occur
// in UTF-8.
TEST(StrictJson, RefusesTrailingTextBadUtf8AndComments) {
  for (std::string bad : {std::string("{} x"), std::string("{}{}"), std::string(""), std::string("\"\xff\""),
                          std::string("/*c*/ 1"), std::string("\xef\xbb\xbf{}")}) {
    EXPECT_FALSE(parse_json_strict(bad).ok()) << bad;
  }
}

// `levels` nested containers, objects or arrays taking turns, with a number innermost.
std::string nested(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += i % 2 ? "[" : "{\"k\":";
    // Closers go in at the front because the innermost container closes first: two levels give
    // {"k":[1]}.
    close.insert(0, i % 2 ? "]" : "}");
  }
  return open + "1" + close;
}

// Level 256 is the last accepted and 257 the first refused. The 20000 case shows that far deeper
// text ends in the same error.
TEST(StrictJson, EveryReaderRefusesNestingPastTheLimit) {
  struct Case {
    int levels;
    bool ok;
  } cases[] = {{1, true}, {kJsonMaxDepth, true}, {kJsonMaxDepth + 1, false}, {20000, false}};
  for (const auto& c : cases) {
    auto text = nested(c.levels);
    // The unary plus turns each lambda into a plain function pointer, giving both the one type
    // that the list needs.
    for (auto* read : {+[](std::string_view t) { return parse_json(t); }, +[](std::string_view t) { return parse_json_strict(t); }}) {
      auto r = read(text);
      EXPECT_EQ(r.ok(), c.ok) << c.levels;
      if (!c.ok) EXPECT_EQ(r.error_text(), kJsonTooDeep) << c.levels;
    }
  }
  // Many siblings are no nesting at all.
  std::string wide = "[";
  for (int i = 0; i < 20000; ++i) wide += "[],";
  wide += "[]]";
  EXPECT_TRUE(parse_json(wide).ok());
}

TEST(StrictJson, TheLenientReaderKeepsTheLaterOfTwoKeys) {
  auto r = parse_json(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(r.ok());
  // The later value replaces the earlier one but stays in the first one's place, so "a" is still
  // ahead of "b".
  EXPECT_EQ(r->dump(), R"({"a":3,"b":2})");
  EXPECT_FALSE(parse_json("\xef\xbb\xbf{}").ok());
  EXPECT_FALSE(parse_json("1 /*c*/").ok());
}

TEST(StrictJson, ErrorsDoNotQuoteTheInput) {
  auto r = parse_json_strict("{\"mnemonic\": \"abandon ability\x01\"}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text().find("abandon"), std::string::npos) << r.error_text();
  EXPECT_NE(r.error_text().find("line 1"), std::string::npos) << r.error_text();
  // Input that reads like the reader's own text around the quote is left out all the same.
  r = parse_json_strict("\"E'; expected secretsecret");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text().find("secret"), std::string::npos) << r.error_text();
  // After the key the parser wants a colon. That expectation is one of the known token names, so
  // it is put back once the quoted input is gone.
  r = parse_json_strict("{\"k\" secret}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text().find("\"k\""), std::string::npos) << r.error_text();
  EXPECT_TRUE(r.error_text().ends_with("; expected ':'")) << r.error_text();
}

TEST(StrictJson, UnsignedIntegersAreRangeCheckedAndExact) {
  struct {
    const char* text;
    bool u32_ok;
    bool u64_ok;
  } cases[] = {
      {"0", true, true},
      {"-0", true, true},
      {"4294967295", true, true},
      {"4294967296", false, true},
      {"18446744073709551615", false, true},
      {"18446744073709551616", false, false},
      {"-1", false, false},
      {"1.5", false, false},
      {"1.0", false, false},
      {"1e2", false, false},
      {"\"1\"", false, false},
      {"null", false, false},
      {"true", false, false},
  };
  // Each text must parse; a refusal has to come from the typed reader. "-0" is stored as a signed
  // zero and still reads as 0, while 18446744073709551616, one past the 64-bit maximum, is stored
  // as floating point and fails both reads.
  for (const auto& c : cases) {
    auto v = parse_json_strict(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(json_u32(*v, "n").ok(), c.u32_ok) << c.text;
    EXPECT_EQ(json_u64(*v, "n").ok(), c.u64_ok) << c.text;
  }
  auto big = json_u32(*parse_json_strict("4294967296"), "session_index");
  EXPECT_NE(big.error_text().find("`session_index`"), std::string::npos) << big.error_text();
  EXPECT_TRUE(json_bytes(*parse_json_strict("[0,255]"), "b").ok());
  EXPECT_FALSE(json_bytes(*parse_json_strict("[0,256]"), "b").ok());
  EXPECT_FALSE(json_bytes(*parse_json_strict("[-1]"), "b").ok());
}

// A Json made from an int64_t is of the signed kind even when positive, so these cases take the
// reader's signed branch. The value one above the int64_t maximum is built unsigned.
TEST(StrictJson, IntegersBuiltInCodeReadByValueNotByType) {
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  struct {
    Json value;
    bool u8_ok, u32_ok, u64_ok;
  } cases[] = {
      {Json(std::int64_t{0}), true, true, true},
      {Json(std::int64_t{255}), true, true, true},
      {Json(std::int64_t{256}), false, true, true},
      {Json(std::int64_t{4294967295}), false, true, true},
      {Json(std::int64_t{4294967296}), false, false, true},
      {Json(i64max), false, false, true},
      {Json(std::uint64_t{i64max} + 1), false, false, true},
      {Json(std::int64_t{-1}), false, false, false},
      {Json(std::numeric_limits<std::int64_t>::min()), false, false, false},
      {Json(2.0), false, false, false},
  };
  for (const auto& c : cases) {
    // Adds the value to the failure messages, since the checks below print no case of their own.
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(json_u8(c.value, "n").ok(), c.u8_ok);
    EXPECT_EQ(json_u32(c.value, "n").ok(), c.u32_ok);
    EXPECT_EQ(json_u64(c.value, "n").ok(), c.u64_ok);
  }
  EXPECT_EQ(*json_u64(Json(i64max), "n"), static_cast<std::uint64_t>(i64max));
  EXPECT_EQ(*json_u32(Json(std::int64_t{7}), "n"), 7u);
  EXPECT_EQ(json_u32(Json(std::int64_t{4294967296}), "n").error_text(),
            "invalid value for `n`: 4294967296, expected an unsigned 32-bit integer");
  // A named object, because JsonFields points at it rather than copying it.
  const Json object = {{"count", std::int64_t{3}}};
  auto f = JsonFields::of(object, "an object");
  EXPECT_EQ(*f->u64("count"), 3u);
}

TEST(StrictJson, FieldsNameWhatIsMissingOrMistyped) {
  auto v = *parse_json_strict(R"({"t":"x","n":null,"b":true,"list":["a",1]})");
  auto f = JsonFields::of(v, "an object");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->text("t").value(), "x");
  EXPECT_EQ(f->text("gone").error_text(), "missing field `gone`");
  // The same null member fails as required text but reads as absent through opt_text; a boolean
  // fails there too, as it is neither text nor null.
  EXPECT_FALSE(f->text("n").ok());
  EXPECT_FALSE(f->opt_text("n").value().has_value());
  EXPECT_FALSE(f->opt_text("gone").value().has_value());
  EXPECT_FALSE(f->opt_text("b").ok());
  EXPECT_TRUE(f->boolean("b").value());
  EXPECT_FALSE(json_texts(v["list"], "list").ok());
  EXPECT_FALSE(JsonFields::of(Json::array(), "an object").ok());
}

}  // namespace
}  // namespace corvl
