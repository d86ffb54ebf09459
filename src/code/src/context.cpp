#include "tavrel_lib/code/context.h"

#include <fmt/format.h>
#include <orvane_utils/text.h>
#include <sodium.h>

#include <array>
#include <ctime>

namespace tavrel_lib::code::context {

namespace {

using namespace std::chrono;

std::string base64(std::string_view text) {
  if (text.empty()) return {};
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Backslash before each character of `chars`.
std::string backslash_each(std::string_view text, std::string_view chars) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (chars.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The seventeen values of one substitution, in placeholder order.
struct Values {
  std::array<std::pair<std::string_view, std::string>, 17> rows;
};

constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

Values compute_values(const ExecutionContext& context, Literal form, const ClockReading& reading) {
  const auto instant = time_point_cast<nanoseconds>(reading.instant);
  const auto local = instant + reading.utc_offset;
  const auto midnight = floor<days>(local);
  const year_month_day ymd{midnight};
  const hh_mm_ss clock_time{floor<seconds>(local - midnight)};
  const auto fraction = (local - floor<seconds>(local)).count();
  const std::string weekday_name(kWeekdays[weekday{midnight}.c_encoding()]);

  const std::string year_text = fmt::format("{:04}", static_cast<int>(ymd.year()));
  const std::string month_text = fmt::format("{:02}", static_cast<unsigned>(ymd.month()));
  const std::string dom = fmt::format("{:02}", static_cast<unsigned>(ymd.day()));
  const std::string hour_text = fmt::format("{:02}", clock_time.hours().count());
  const std::string minute_text = fmt::format("{:02}", clock_time.minutes().count());
  const std::string second_text = fmt::format("{:02}", clock_time.seconds().count());
  const std::string date_text = year_text + "-" + month_text + "-" + dom;
  const std::string time_text = hour_text + ":" + minute_text + ":" + second_text;

  std::string fraction_text;
  if (fraction != 0) {
    if (fraction % 1'000'000 == 0) {
      fraction_text = fmt::format(".{:03}", fraction / 1'000'000);
    } else if (fraction % 1'000 == 0) {
      fraction_text = fmt::format(".{:06}", fraction / 1'000);
    } else {
      fraction_text = fmt::format(".{:09}", fraction);
    }
  }
  const auto offset_minutes = reading.utc_offset.count() / 60;
  const auto magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  const std::string offset =
      fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);

  const std::string clipboard = context.clipboard.value_or("");
  const std::string selection = context.selection.value_or("");
  return Values{{{
      {"{{.TAVREL_CLIPBOARD}}", base64(clipboard)},
      {"{{clipboard}}", literal(clipboard, form)},
      {"{{selection}}", literal(selection, form)},
      {"{{datetime}}", date_text + " " + time_text},
      {"{{date}}", date_text},
      {"{{time}}", time_text},
      {"{{timestamp}}", fmt::format("{}", floor<seconds>(instant).time_since_epoch().count())},
      {"{{year}}", year_text},
      {"{{month}}", month_text},
      {"{{day}}", dom},
      {"{{hour}}", hour_text},
      {"{{minute}}", minute_text},
      {"{{second}}", second_text},
      {"{{weekday}}", weekday_name},
      {"{{weekday_short}}", weekday_name.substr(0, 3)},
      {"{{iso_date}}", date_text},
      {"{{iso_datetime}}", date_text + "T" + time_text + fraction_text + offset},
  }}};
}

}  // namespace

ClockReading system_clock_reading() {
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {now, seconds(tm.tm_gmtoff)};
}

std::string escape_double_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

std::string escape_powershell(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '`': out += "``"; break;
      case '"': out += "`\""; break;
      case '$': out += "`$"; break;
      case '\n': out += "`n"; break;
      case '\r': out += "`r"; break;
      case '\t': out += "`t"; break;
      default: {
        // PowerShell also ends a double-quoted string at the typographic
        // double quotes U+201C, U+201D and U+201E.
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("\u201C") || rest.starts_with("\u201D") || rest.starts_with("\u201E")) out += '`';
        out += c;
      }
    }
  }
  return out;
}

std::string literal(std::string_view text, Literal form) {
  switch (form) {
    case Literal::Raw: return std::string(text);
    case Literal::Shell: {
      std::string quoted(text);
      orvane_utils::text::replace_all(quoted, "'", "'\\''");
      return "'" + quoted + "'";
    }
    case Literal::DoubleQuoted: return "\"" + escape_double_quoted(text) + "\"";
    case Literal::Ruby: return "\"" + backslash_each(escape_double_quoted(text), "#") + "\"";
    case Literal::Php: return "\"" + backslash_each(escape_double_quoted(text), "$") + "\"";
    case Literal::Perl: return "\"" + backslash_each(escape_double_quoted(text), "$@") + "\"";
    case Literal::PowerShell: return "\"" + escape_powershell(text) + "\"";
    case Literal::AppleScript: return "\"" + backslash_each(text, "\\\"") + "\"";
  }
  return std::string(text);
}

std::string substitute_variables(std::string_view code, const ExecutionContext& context, Literal form,
                                 const Clock& clock) {
  std::size_t at = code.find("{{");
  if (at == std::string_view::npos) return std::string(code);
  const Values values = compute_values(context, form, clock());
  std::string out;
  out.reserve(code.size() + 64);
  std::size_t copied = 0;
  while (at != std::string_view::npos) {
    const std::string_view rest = code.substr(at);
    const std::pair<std::string_view, std::string>* match = nullptr;
    for (const auto& row : values.rows) {
      if (rest.starts_with(row.first)) {
        match = &row;
        break;
      }
    }
    if (match == nullptr) {
      // "{{{date}}}": the placeholder may start at the next brace.
      at = code.find("{{", at + 1);
      continue;
    }
    out.append(code.substr(copied, at - copied));
    out.append(match->second);
    copied = at + match->first.size();
    at = code.find("{{", copied);
  }
  out.append(code.substr(copied));
  return out;
}

namespace {

// The lines of a preamble followed by the code and one line feed.
std::string with_preamble(std::initializer_list<std::string> lines, std::string_view code) {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  out += code;
  out += '\n';
  return out;
}

// The template's placeholders filled in one pass: inserted text is never
// searched again, so a clipboard holding "{code}" stays text.
std::string fill_template(std::string_view tmpl, std::string_view clipboard, std::string_view clipboard_base64,
                          std::string_view selection, std::string_view code) {
  const std::array<std::pair<std::string_view, std::string_view>, 4> rows = {{
      {"{clipboard}", clipboard},
      {"{clipboard_base64}", clipboard_base64},
      {"{selection}", selection},
      {"{code}", code},
  }};
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = tmpl.find('{'); at != std::string_view::npos; at = tmpl.find('{', at + 1)) {
    const std::string_view rest = tmpl.substr(at);
    for (const auto& [name, value] : rows) {
      if (!rest.starts_with(name)) continue;
      out.append(tmpl.substr(copied, at - copied));
      out.append(value);
      copied = at + name.size();
      at = copied - 1;
      break;
    }
  }
  out.append(tmpl.substr(copied));
  return out;
}

}  // namespace

std::string wrap_shell(std::string_view code, const ExecutionContext& context) {
  const std::string b64 = base64(context.clipboard.value_or(""));
  const std::string clip = literal(context.clipboard.value_or(""), Literal::Shell);
  return with_preamble(
      {
          "#!/bin/sh",
          "TAVREL_CLIPBOARD_RAW='" + b64 + "'",
          "TAVREL_CLIPBOARD=$(echo \"$TAVREL_CLIPBOARD_RAW\" | base64 -d 2>/dev/null || echo "
          "\"$TAVREL_CLIPBOARD_RAW\" | base64 -D 2>/dev/null || echo " +
              clip + ")",
          "CLIPBOARD=" + clip,
          "SELECTION=" + literal(context.selection.value_or(""), Literal::Shell),
      },
      code);
}

std::string wrap_python(std::string_view code, const ExecutionContext& context) {
  return with_preamble(
      {
          "import base64",
          "TAVREL_CLIPBOARD_RAW = \"" + base64(context.clipboard.value_or("")) + "\"",
          "TAVREL_CLIPBOARD = base64.b64decode(TAVREL_CLIPBOARD_RAW).decode('utf-8')",
          "CLIPBOARD = " + literal(context.clipboard.value_or(""), Literal::DoubleQuoted),
          "SELECTION = " + literal(context.selection.value_or(""), Literal::DoubleQuoted),
      },
      code);
}

std::string wrap_javascript(std::string_view code, const ExecutionContext& context) {
  return with_preamble(
      {
          "const TAVREL_CLIPBOARD_RAW = \"" + base64(context.clipboard.value_or("")) + "\";",
          "const TAVREL_CLIPBOARD = Buffer.from(TAVREL_CLIPBOARD_RAW, 'base64').toString('utf-8');",
          "const CLIPBOARD = " + literal(context.clipboard.value_or(""), Literal::DoubleQuoted) + ";",
          "const SELECTION = " + literal(context.selection.value_or(""), Literal::DoubleQuoted) + ";",
      },
      code);
}

std::string wrap_powershell(std::string_view code, const ExecutionContext& context) {
  return with_preamble(
      {
          "$TAVREL_CLIPBOARD_RAW = \"" + base64(context.clipboard.value_or("")) + "\"",
          "$TAVREL_CLIPBOARD = "
          "[System.Text.Encoding]::UTF8.GetString([System.Convert]::FromBase64String($TAVREL_CLIPBOARD_RAW))",
          "$CLIPBOARD = " + literal(context.clipboard.value_or(""), Literal::PowerShell),
          "$SELECTION = " + literal(context.selection.value_or(""), Literal::PowerShell),
      },
      code);
}

std::string wrap_applescript(std::string_view code, const ExecutionContext& context) {
  return with_preamble(
      {
          "set TAVREL_CLIPBOARD_RAW to \"" + base64(context.clipboard.value_or("")) + "\"",
          "set TAVREL_CLIPBOARD to do shell script \"echo \" & quoted form of TAVREL_CLIPBOARD_RAW & \" | "
          "base64 -D\"",
          "set theClipboard to " + literal(context.clipboard.value_or(""), Literal::AppleScript),
          "set theSelection to " + literal(context.selection.value_or(""), Literal::AppleScript),
      },
      code);
}

Literal literal_for_runtime(const models::CustomRuntime& runtime) {
  if (runtime.wrapper_template) return Literal::DoubleQuoted;
  if (runtime.id == "ruby") return Literal::Ruby;
  if (runtime.id == "php") return Literal::Php;
  if (runtime.id == "perl") return Literal::Perl;
  return Literal::DoubleQuoted;
}

std::string wrap_custom_runtime(std::string_view code, const ExecutionContext& context,
                                const models::CustomRuntime& runtime) {
  const std::string clipboard = context.clipboard.value_or("");
  const std::string selection = context.selection.value_or("");
  if (runtime.wrapper_template) {
    return fill_template(*runtime.wrapper_template, escape_double_quoted(clipboard), base64(clipboard),
                         escape_double_quoted(selection), code);
  }
  const Literal form = literal_for_runtime(runtime);
  const std::string clip = literal(clipboard, form);
  const std::string sel = literal(selection, form);
  const std::string b64 = base64(clipboard);
  if (runtime.id == "ruby") {
    return with_preamble({"TAVREL_CLIPBOARD_RAW = \"" + b64 + "\"", "require 'base64'",
                          "TAVREL_CLIPBOARD = Base64.decode64(TAVREL_CLIPBOARD_RAW)", "CLIPBOARD = " + clip,
                          "SELECTION = " + sel},
                         code);
  }
  if (runtime.id == "php") {
    // `php -r` takes code without the opening tag (with it every run is a
    // parse error); a file is read as a template, so there the block is
    // opened and closed around the variables.
    const bool file = runtime.execute_mode == "file";
    std::string out = file ? "<?php\n" : "";
    out += "$TAVREL_CLIPBOARD_RAW = \"" + b64 + "\";\n";
    out += "$TAVREL_CLIPBOARD = base64_decode($TAVREL_CLIPBOARD_RAW);\n";
    out += "$CLIPBOARD = " + clip + ";\n";
    out += "$SELECTION = " + sel + ";\n";
    if (file) out += "?>\n";
    out += code;
    out += '\n';
    return out;
  }
  if (runtime.id == "perl") {
    return with_preamble({"use MIME::Base64;", "my $TAVREL_CLIPBOARD_RAW = \"" + b64 + "\";",
                          "my $TAVREL_CLIPBOARD = decode_base64($TAVREL_CLIPBOARD_RAW);",
                          "my $CLIPBOARD = " + clip + ";", "my $SELECTION = " + sel + ";"},
                         code);
  }
  if (runtime.id == "lua") {
    // `lua -e` refuses a script that starts with "-" as a missing argument,
    // so the comment line goes only into a file.
    if (runtime.execute_mode != "file") return with_preamble({"CLIPBOARD = " + clip, "SELECTION = " + sel}, code);
    return with_preamble({"-- Note: Lua doesn't have built-in base64, using simple variable injection",
                          "CLIPBOARD = " + clip, "SELECTION = " + sel},
                         code);
  }
  return std::string(code);
}

}  // namespace tavrel_lib::code::context
