#include <gtest/gtest.h>

#include <chrono>

#include "tavrel_lib/code/context.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::March;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::system_clock;
using std::chrono::year;
using tavrel_lib::code::context::ClockReading;
using tavrel_lib::code::context::ExecutionContext;
using tavrel_lib::code::context::Literal;
using tavrel_lib::code::context::substitute_variables;

// 2024-03-05 07:08:09 UTC plus `fraction`, seen from a zone `offset` east.
tavrel_lib::code::context::Clock fixed_clock(nanoseconds fraction, seconds offset) {
  return [=] {
    return ClockReading{system_clock::time_point(duration_cast<system_clock::duration>(
                            sys_days{year{2024} / March / 5}.time_since_epoch() + 7h + 8min + 9s + fraction)),
                        offset};
  };
}

TEST(SubstituteVariables, EveryPlaceholderFromOneClockReading) {
  const ExecutionContext context{"clip", "sel"};
  // 07:08:09 UTC at +02:00 is 09:08:09 local on a Tuesday.
  const auto clock = fixed_clock(0ns, 2h);
  const struct {
    const char* placeholder;
    const char* value;
  } rows[] = {
      {"{{.TAVREL_CLIPBOARD}}", "Y2xpcA=="},
      {"{{clipboard}}", "clip"},
      {"{{selection}}", "sel"},
      {"{{datetime}}", "2024-03-05 09:08:09"},
      {"{{date}}", "2024-03-05"},
      {"{{time}}", "09:08:09"},
      {"{{timestamp}}", "1709622489"},
      {"{{year}}", "2024"},
      {"{{month}}", "03"},
      {"{{day}}", "05"},
      {"{{hour}}", "09"},
      {"{{minute}}", "08"},
      {"{{second}}", "09"},
      {"{{weekday}}", "Tuesday"},
      {"{{weekday_short}}", "Tue"},
      {"{{iso_date}}", "2024-03-05"},
      {"{{iso_datetime}}", "2024-03-05T09:08:09+02:00"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(substitute_variables(std::string("<") + row.placeholder + ">", context, Literal::Raw, clock),
              std::string("<") + row.value + ">")
        << row.placeholder;
  }
  EXPECT_EQ(substitute_variables("{{date}} {{time}}|{{datetime}}|{{date}}", context, Literal::Raw, clock),
            "2024-03-05 09:08:09|2024-03-05 09:08:09|2024-03-05");
}

TEST(SubstituteVariables, IsoDatetimeFractionAndOffset) {
  const struct {
    nanoseconds fraction;
    seconds offset;
    const char* expected;
  } rows[] = {
      {0ns, 0s, "2024-03-05T07:08:09+00:00"},
      {123ms, 0s, "2024-03-05T07:08:09.123+00:00"},
      {123400us, 0s, "2024-03-05T07:08:09.123400+00:00"},
      {123456789ns, 0s, "2024-03-05T07:08:09.123456789+00:00"},
      {0ns, -(5h + 30min), "2024-03-05T01:38:09-05:30"},
      {0ns, -8h, "2024-03-04T23:08:09-08:00"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(substitute_variables("{{iso_datetime}}", {}, Literal::Raw, fixed_clock(row.fraction, row.offset)),
              row.expected);
  }
  // The zone changes the day and weekday but never the timestamp.
  EXPECT_EQ(substitute_variables("{{weekday}} {{timestamp}}", {}, Literal::Raw, fixed_clock(0ns, -8h)),
            "Monday 1709622489");
}

TEST(SubstituteVariables, TextWithoutDoubleBracesIsNotTouchedAndTheClockNotRead) {
  int readings = 0;
  const tavrel_lib::code::context::Clock counting = [&] {
    ++readings;
    return ClockReading{};
  };
  for (const char* text : {"", "plain {text} with { single } braces }}", "a{b}c{"}) {
    EXPECT_EQ(substitute_variables(text, {"x", "y"}, Literal::Shell, counting), text);
  }
  EXPECT_EQ(readings, 0);
}

TEST(SubstituteVariables, OnePassLeavesInsertedTextAndUnknownNamesAlone) {
  const auto clock = fixed_clock(0ns, 0s);
  const ExecutionContext context{"{{date}} {{selection}}", "{{clipboard}}"};
  EXPECT_EQ(substitute_variables("{{clipboard}}|{{selection}}", context, Literal::Raw, clock),
            "{{date}} {{selection}}|{{clipboard}}");
  EXPECT_EQ(substitute_variables("{{{date}}}", {}, Literal::Raw, clock), "{2024-03-05}");
  EXPECT_EQ(substitute_variables("{{ date }} {{Date}} {{nope}} {{date}}{{date}}", {}, Literal::Raw, clock),
            "{{ date }} {{Date}} {{nope}} 2024-03-052024-03-05");
  EXPECT_EQ(substitute_variables("[{{clipboard}}][{{.TAVREL_CLIPBOARD}}][{{selection}}]", {}, Literal::Raw, clock),
            "[][][]");
}

TEST(SubstituteVariables, ProgramTextGetsAQuotedLiteralOfItsLanguage) {
  const auto clock = fixed_clock(0ns, 0s);
  const ExecutionContext context{"a'b\"c\\d$e@f#g\nh", std::nullopt};
  const struct {
    Literal form;
    const char* expected;
  } rows[] = {
      {Literal::Raw, "a'b\"c\\d$e@f#g\nh"},
      {Literal::Shell, "'a'\\''b\"c\\d$e@f#g\nh'"},
      {Literal::DoubleQuoted, "\"a'b\\\"c\\\\d$e@f#g\\nh\""},
      {Literal::Ruby, "\"a'b\\\"c\\\\d$e@f\\#g\\nh\""},
      {Literal::Php, "\"a'b\\\"c\\\\d\\$e@f#g\\nh\""},
      {Literal::Perl, "\"a'b\\\"c\\\\d\\$e\\@f#g\\nh\""},
      {Literal::PowerShell, "\"a'b`\"c\\d`$e@f#g`nh\""},
      {Literal::AppleScript, "\"a'b\\\"c\\\\d$e@f#g\nh\""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(substitute_variables("{{clipboard}}", context, row.form, clock), row.expected)
        << static_cast<int>(row.form);
  }
  EXPECT_EQ(substitute_variables("{{selection}}", context, Literal::Shell, clock), "''");
}

TEST(Escaping, PowerShellEscapesTheTypographicQuotesItEndsStringsAt) {
  EXPECT_EQ(tavrel_lib::code::context::escape_powershell("``\u201Cx\u201D\u201E\r\t"), "````" "`\u201Cx`\u201D`\u201E`r`t");
  EXPECT_EQ(tavrel_lib::code::context::escape_double_quoted("\\n\r\t"), "\\\\n\\r\\t");
}

TEST(Preambles, ShapesOfEachLanguage) {
  const ExecutionContext none;
  EXPECT_EQ(tavrel_lib::code::context::wrap_shell("echo hi\n", none),
            "#!/bin/sh\nTAVREL_CLIPBOARD_RAW=''\n"
            "TAVREL_CLIPBOARD=$(echo \"$TAVREL_CLIPBOARD_RAW\" | base64 -d 2>/dev/null || echo "
            "\"$TAVREL_CLIPBOARD_RAW\" | base64 -D 2>/dev/null || echo '')\n"
            "CLIPBOARD=''\nSELECTION=''\necho hi\n\n");
  tavrel_lib::code::models::CustomRuntime php{"php", "PHP", "php", {"-r", "{code}"}, "php", "inline", std::nullopt, true};
  const std::string inline_php = tavrel_lib::code::context::wrap_custom_runtime("echo 1;", {"x", std::nullopt}, php);
  EXPECT_EQ(inline_php,
            "$TAVREL_CLIPBOARD_RAW = \"eA==\";\n$TAVREL_CLIPBOARD = base64_decode($TAVREL_CLIPBOARD_RAW);\n"
            "$CLIPBOARD = \"x\";\n$SELECTION = \"\";\necho 1;\n");
  php.execute_mode = "file";
  const std::string file_php = tavrel_lib::code::context::wrap_custom_runtime("echo 1;", {"x", std::nullopt}, php);
  EXPECT_TRUE(file_php.starts_with("<?php\n"));
  EXPECT_TRUE(file_php.ends_with("?>\necho 1;\n"));
  // Ids compare exactly: "Ruby" is no Ruby preamble.
  tavrel_lib::code::models::CustomRuntime ruby{"Ruby", "R", "ruby", {}, std::nullopt, "inline", std::nullopt, true};
  EXPECT_EQ(tavrel_lib::code::context::wrap_custom_runtime("puts 1", {"x", std::nullopt}, ruby), "puts 1");
}

TEST(Preambles, WrapperTemplateIsFilledInOnePass) {
  tavrel_lib::code::models::CustomRuntime runtime{"ruby", "R", "ruby", {}, std::nullopt, "inline", "", true};
  const ExecutionContext context{"{code} \"q\"", "{clipboard}"};
  EXPECT_EQ(tavrel_lib::code::context::wrap_custom_runtime("CODE", context, runtime), "");
  runtime.wrapper_template = "c={clipboard} b={clipboard_base64} s={selection} {code} {code} {other}";
  EXPECT_EQ(tavrel_lib::code::context::wrap_custom_runtime("CODE {selection}", context, runtime),
            "c={code} \\\"q\\\" b=e2NvZGV9ICJxIg== s={clipboard} CODE {selection} CODE {selection} {other}");
}

}  // namespace
