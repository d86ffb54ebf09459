#pragma once

// Text shown inside a message (an error, a log line): in double quotes, with
// the characters that would break the line or the quotes written as
// backslash escapes, so that the reader sees exactly which bytes there were.

#include <string>
#include <string_view>

namespace orvane_utils::text {

// What becomes of the control bytes other than \n, \r and \t.
enum class OtherControls {
  kKeep,    // passed through as they are
  kEscape,  // bytes below 0x20 and 0x7F written as \u{hex}, lower case
};

// `"` + `text` + `"`, with `"`, `\`, newline, carriage return and tab written
// as \" \\ \n \r \t, and the other control bytes as `controls` says. Bytes
// from 0x80 up are copied unchanged.
std::string quoted(std::string_view text, OtherControls controls);

}  // namespace orvane_utils::text
