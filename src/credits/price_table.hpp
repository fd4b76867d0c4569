// The embedded model price table (list prices, USD per million tokens) and the price arithmetic.
// Pure functions: no I/O, no shared state.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.hpp"

namespace corvl {

enum class PriceTier { Free, FreeTier, Other };

// One row. Absent optional rates fall back: out_text to out, cached_in and audio_in to in.
struct ModelPrice {
  std::optional<double> out_text;
  std::optional<double> cached_in;
  std::optional<double> audio_in;
  std::optional<double> per_image;  // kept, priced by nothing here
  double in = 0;
  double out = 0;
  bool fallback = false;
  PriceTier tier = PriceTier::Other;
};

struct PriceTable {
  ModelPrice default_row;  // for unlisted models; always marked fallback
  std::optional<std::string> version;
  std::unordered_map<std::string, ModelPrice> models;
};

struct TokenCounts {
  std::uint64_t input = 0;
  std::uint64_t text_output = 0;
  std::uint64_t cached_input = 0;
  std::uint64_t audio_input = 0;
  std::uint64_t other_output = 0;
};

struct PriceQuote {
  double cost = 0;          // credit units, rounded up to four decimals
  std::uint64_t price = 0;  // credit units, after the factor and the minimum
  bool fallback = false;
  bool estimated = false;
};

// The table text built into the program.
std::string_view embedded_price_table();

// Reads a table text. Known keys twice in one object, a missing "in"/"out"/"default"/"models" or a
// value of the wrong type fail; unknown keys are skipped; a model listed twice keeps its later row.
Result<PriceTable> parse_raw_table(std::string_view text);

// The row of exactly that key (byte for byte), else a copy of the default row.
ModelPrice lookup_model_price(const PriceTable& table, std::string_view model);

// Factors below 1, infinite or NaN act as 1. All-zero counts give price 0 whatever the minimum.
PriceQuote price_for_usage(const ModelPrice& row, const TokenCounts& counts, double factor,
                           std::uint64_t min_price, bool estimated);

// Ceiling to four decimals, ignoring float noise below the 11th decimal of the scaled value.
double round_up_4dp(double x);

// One token per four characters, rounded up.
std::uint64_t tokens_from_chars(std::uint64_t chars);

}  // namespace corvl
