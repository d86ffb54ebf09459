#pragma once

// A tool's value as the client receives it: one text item holding the value
// as indented JSON text.
//
// Objects built here, and every reply the builders of this library make,
// are generic JSON values, whose members are written in ascending byte
// order of their keys ("count" before "items", "fileType" before
// "filename"), whatever order they were set in. Character counts in replies
// count Unicode scalar values (orvane_utils::text::char_count), not bytes.
//
// Pure: safe from any thread.

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tvl_mcp {

// `value` as indented JSON text: two spaces a level, ": " after a key,
// members in byte order of their keys, empty arrays and objects as [] and
// {}, no newline at the end. Strings escape `"`, `\` and the characters
// below U+0020 (\b \f \n \r \t by name, the others as \u00xx in lower-case
// hex) and nothing else, so non-ASCII text stands as it is; floating-point
// numbers keep a fraction or an exponent (3.0). A byte that is not part of
// well-formed UTF-8 is written as U+FFFD, so that writing never fails.
std::string indented_text(const nlohmann::json& value);

// `value` appended to `out` as compact JSON text, with the same strings and
// numbers: no white space at all, members in byte order of their keys.
// The bytes of nlohmann's `dump()` with U+FFFD for a stray byte.
void append_compact(std::string& out, const nlohmann::json& value);

// The content of a successful tool call:
//   {"content":[{"text":<indented_text(value)>,"type":"text"}],"isError":false}
// Never fails, and never shortens the value.
nlohmann::json tool_result_content(nlohmann::json value);

}  // namespace tvl_mcp
