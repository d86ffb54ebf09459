#pragma once

// What a code run is given besides its code, the filling of the double-brace
// placeholders, and the clipboard preambles put in front of a program.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel_lib/code/models.h"

namespace tavrel_lib::code::context {

// Absent texts count as empty.
struct ExecutionContext {
  std::optional<std::string> clipboard;
  std::optional<std::string> selection;
};

// One reading of the clock: the instant and the local offset from UTC in
// force at that instant.
struct ClockReading {
  std::chrono::system_clock::time_point instant;
  std::chrono::seconds utc_offset{0};
};
using Clock = std::function<ClockReading()>;
// The system clock and the machine's local time zone.
ClockReading system_clock_reading();

// How the clipboard and selection texts are written into the text. Program
// text gets a complete string literal of its language, so that outside text
// never becomes code; plain text gets the text itself.
enum class Literal {
  Raw,           // the text as it stands (plain and rich snippets)
  Shell,         // '…' with each ' as '\''
  DoubleQuoted,  // "…" escaped by `escape_double_quoted` (Python, JavaScript, Lua, other runtimes)
  Ruby,          // as DoubleQuoted, and # escaped
  Php,           // as DoubleQuoted, and $ escaped
  Perl,          // as DoubleQuoted, and $ and @ escaped
  PowerShell,    // "…" escaped by `escape_powershell`
  AppleScript,   // "…" with \ and " escaped
};

// The literal of `text` in the given form (for Raw the text itself).
std::string literal(std::string_view text, Literal form);

// Replaces the seventeen placeholders ({{.TAVREL_CLIPBOARD}}, {{clipboard}},
// {{selection}}, {{datetime}}, {{date}}, {{time}}, {{timestamp}}, {{year}},
// {{month}}, {{day}}, {{hour}}, {{minute}}, {{second}}, {{weekday}},
// {{weekday_short}}, {{iso_date}}, {{iso_datetime}}) in one pass from left to
// right: an inserted value is never searched again, so a clipboard holding a
// placeholder stays as it is. Code without "{{" comes back unchanged without
// reading the clock. All date values come from one clock reading.
std::string substitute_variables(std::string_view code, const ExecutionContext& context,
                                 Literal form = Literal::Raw, const Clock& clock = system_clock_reading);

// Backslash escapes for a double-quoted literal: \ " line feed, carriage
// return and tab.
std::string escape_double_quoted(std::string_view text);
// Backtick escapes for a PowerShell double-quoted literal: ` " $, line feed,
// carriage return, tab, and the typographic double quotes PowerShell also
// ends a string at.
std::string escape_powershell(std::string_view text);

// The program text: a preamble defining TAVREL_CLIPBOARD_RAW (Base64),
// TAVREL_CLIPBOARD, CLIPBOARD and SELECTION in the language, then the code
// and one line feed.
std::string wrap_shell(std::string_view code, const ExecutionContext& context);
std::string wrap_python(std::string_view code, const ExecutionContext& context);
std::string wrap_javascript(std::string_view code, const ExecutionContext& context);
std::string wrap_powershell(std::string_view code, const ExecutionContext& context);
std::string wrap_applescript(std::string_view code, const ExecutionContext& context);
// The runtime's wrapper template when it has one (its {clipboard},
// {clipboard_base64}, {selection} and {code} filled in one pass), else the
// Ruby, PHP, Perl or Lua preamble chosen by the exact id, else the code
// unchanged. The PHP preamble carries no <?php … ?> for an inline runtime,
// whose code goes to `php -r`.
std::string wrap_custom_runtime(std::string_view code, const ExecutionContext& context,
                                const models::CustomRuntime& runtime);

// The literal form of the clipboard in code run by the runtime.
Literal literal_for_runtime(const models::CustomRuntime& runtime);

}  // namespace tavrel_lib::code::context
