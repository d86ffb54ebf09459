#pragma once

// The records of the fill-in template language: one token of a template
// (`FillInVariable`), the switch blocks (`FillInSwitch`, `FillInCase`) and the
// request that the fill-in window receives (`FillInRequest`), with their JSON
// forms. Plain values: each owns its texts and lists and is freely copied.
//
// Every position counts characters (Unicode scalar values), from 0, in the
// template text the record was parsed from; end positions are exclusive.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/error.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace fillin_core {

// The thirteen token kinds, in their numbering order.
enum class FillInType : std::uint8_t {
  text,
  area,
  note,
  check,
  menu,
  date,
  datePicker,
  clavier,
  cursor,
  clipboard,
  snippet,
  switch_,  // JSON "switch"
  top,
};

// The JSON names, indexed by the kind's number.
inline constexpr std::array<std::string_view, 13> kFillInTypeNames = {
    "text", "area",    "note",      "check",   "menu",   "date", "datePicker",
    "clavier", "cursor", "clipboard", "snippet", "switch", "top"};

std::string_view to_string(FillInType type);

// The kinds that the fill-in form asks the user for.
bool is_interactive(FillInType type);

struct FillInVariable {
  FillInType varType = FillInType::text;
  std::string raw;  // the token as written, from its opening "%" through its closing "%"
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t row = 0;
  std::uint64_t colStart = 0;
  std::uint64_t colEnd = 0;
  std::string name;
  std::optional<std::string> default_;  // JSON "default"
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> rows;
  std::optional<bool> isCheck;
  std::optional<std::vector<std::string>> options;
  std::optional<std::string> info;
  std::optional<std::string> format;
  std::optional<std::string> lang;
  std::optional<std::int32_t> calc;
  std::optional<std::string> expr;
  std::optional<std::string> key;
  std::optional<std::vector<std::string>> modifiers;
  std::optional<std::string> value;

  bool operator==(const FillInVariable&) const = default;

  // The 21 keys in field order, absent values as null. Read back from that
  // object or from an array of the 21 values ("struct FillInVariable").
  static tvl_models::json::Result<FillInVariable> from_json(std::string_view text);
  std::string serialize() const;
  nlohmann::json to_value() const;
};

// A JSON array of variables, as the submit commands receive it; the first
// failing element fails the whole list.
tvl_models::json::Result<std::vector<FillInVariable>> variables_from_json(std::string_view text);
tvl_models::json::Result<std::vector<FillInVariable>> variables_from_value(const nlohmann::json& value);

struct FillInCase {
  std::string opt;  // the label; empty when the case token has none
  std::uint64_t tokenStart = 0;
  std::uint64_t tokenEnd = 0;
  std::uint64_t bodyStart = 0;  // always tokenEnd
  std::uint64_t bodyEnd = 0;    // the next case token of the block, or its closing token

  bool operator==(const FillInCase&) const = default;
};

struct FillInSwitch {
  std::string name;  // "switch" when the opening token has no name attribute
  std::uint64_t tokenStart = 0;
  std::uint64_t tokenEnd = 0;
  std::uint64_t endTokenStart = 0;
  std::uint64_t endTokenEnd = 0;
  std::vector<FillInCase> cases;

  bool operator==(const FillInSwitch&) const = default;
};

// What the fill-in window receives, as the payload of "fillin-request" and
// "fillin-request-copy-only". Written only.
struct FillInRequest {
  std::string requestId;  // random version-4 UUID, lowercase, 36 characters
  std::string content;    // the template, nested snippets already resolved
  std::string env;
  std::vector<FillInVariable> variables;
  std::vector<FillInSwitch> switches;

  std::string serialize() const;
  nlohmann::json to_value() const;
};

// What a submit command hands over: the request answered and the variables
// with the user's values.
struct FillInResponse {
  std::string request_id;
  std::vector<FillInVariable> variables;
};

// True when the text holds, anywhere, one of the substrings that mark a
// template needing the fill-in step ("%filltext", "%fillarea", "%fillnote",
// "%fillcheck", "%fillmenu", "%fillswitch", "%filldatepicker", "%date&",
// "%date%", "%s:"). A quick test: it does not parse.
bool needs_fillin(std::string_view text);

tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, FillInType& out);
void write_json(tvl_models::json::Writer& w, FillInType value);
std::string describe_json(tvl_models::json::TypeScript& ts, const FillInType*);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, FillInVariable& out);
void write_json(tvl_models::json::Writer& w, const FillInVariable& value);
std::string describe_json(tvl_models::json::TypeScript& ts, const FillInVariable*);
void write_json(tvl_models::json::Writer& w, const FillInCase& value);
void write_json(tvl_models::json::Writer& w, const FillInSwitch& value);
void write_json(tvl_models::json::Writer& w, const FillInRequest& value);

}  // namespace fillin_core
