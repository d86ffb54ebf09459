#pragma once

// The texts of the reading errors, shared by the text and the tree reader.

#include <span>
#include <string>
#include <string_view>

#include "orvane_utils/bounded_json.h"
#include "tvl_models/json/reader.h"

namespace tvl_models::json::detail {

// Descriptions of a value found where another kind was expected.
std::string found_string(std::string_view text);  // string "a\"b"
std::string found_number(const Number& number);   // integer `5`, floating point `1.5`
std::string found_bool(bool value);               // boolean `true`
// A floating-point number as the descriptions above write it: the shortest
// digits that read back to it, in plain decimals (with ".0" when whole) from
// 1e-5 up to below 1e16 in magnitude, else as d.ddde<exponent>; zero "0.0".
std::string found_float(double value);
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundArray = "sequence";
inline constexpr std::string_view kFoundObject = "map";

std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> names);
std::string duplicate_field_message(std::string_view key);

// Records and the lists, maps and records in them nest at most this many
// levels, the record itself included, minus one. Both readers count it, so a
// value nested without end (from a page, a file or the network) is refused
// before anything walking it recursively runs out of stack. The bound and
// its error are those of every other reader of outside JSON.
inline constexpr int kNestingAllowance = orvane_utils::json::kNestingAllowance;
inline constexpr std::string_view kRecursionLimitMessage =
    orvane_utils::json::kRecursionLimitMessage;

// Positions in JSON text: of the byte at `offset`, and of the text's end
// (the last byte; column 0 on an empty line).
Position position_in(std::string_view text, std::size_t offset);
Position end_of(std::string_view text);

// The syntax error of text that the fast reader refused as a whole (bad
// encoding, a raw control character, an unclosed string), placed at the first
// problem in the text.
JsonError locate_text_error(std::string_view text);

// A double in its shortest round-trip form, with ".0" added to whole values.
std::string shortest(double value);
std::string shortest(float value);

}  // namespace tvl_models::json::detail
