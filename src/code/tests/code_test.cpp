#include <gtest/gtest.h>

#include <filesystem>

#include "code_test_support.h"
#include "tavrel_lib/code/code.h"
#include "tvl_testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavrel_lib::code::execute_with_context_and_runtimes;
using tavrel_lib::code::context::ExecutionContext;
using tavrel_lib::code::models::CustomRuntime;

CustomRuntime sh_runtime(std::string id, bool enabled, std::string tag) {
  return {std::move(id), "Sh", "sh", {"-c", "echo " + tag + "; {code}"}, std::nullopt, "inline", "{code}",
          enabled};
}

TEST(Execute, EnvironmentNamesChooseTheRunner) {
  const std::vector<CustomRuntime> runtimes = {
      sh_runtime("python", true, "custom-python"), sh_runtime("Go", true, "custom-Go"),
      sh_runtime("twin", false, "first"),          sh_runtime("twin", true, "second"),
      sh_runtime("off", false, "off"),             sh_runtime("", true, "empty")};
  const struct {
    const char* env;
    const char* content;
    const char* expected;  // the output, or the error's display text
  } rows[] = {
      {"Python", "print('py')", "py"},
      {"PYTHON", "print('py')", "py"},
      {"py", "print('py')", "py"},
      {"python", "print('py')", "py"},  // built-in before the runtime of that id
      {"Bash", "echo sh", "sh"},
      {"SHELL", "echo sh", "sh"},
      {"js", "console.log('js')", "js"},
      {"PS1", "x", "[-NoProfile][-Command][$TAVREL_CLIPBOARD_RAW = \"\"\n"},
      {"plain", "echo {{clipboard}}", "echo "},
      {"RICH", "<b>x</b>", "<b>x</b>"},
      {"twin", "true", "second"},
      {"", "true", "empty"},
      {"Go", "true", "custom-Go"},
      {"go", "true", "Unsupported environment: go"},
      {"off", "true", "Unsupported environment: off"},
      {"node", "true", "Unsupported environment: node"},
      {"python3", "true", "Unsupported environment: python3"},
      {"zsh", "true", "Unsupported environment: zsh"},
  };
  for (const auto& row : rows) {
    const auto result = execute_with_context_and_runtimes(row.env, row.content, {}, runtimes);
    const std::string text = result ? *result : result.error().display();
    EXPECT_TRUE(text.starts_with(row.expected)) << row.env << ": " << text;
  }
  EXPECT_EQ(execute_with_context_and_runtimes("", "x", {}, {}).error().display(), "Unsupported environment: ");
  EXPECT_EQ(execute_with_context_and_runtimes("sh", "echo x >&2; exit 1", {}, {}).error().display(),
            "Execution error: x\n");
}

// Texts that break naive quoting in one language or another.
const char* const kTricky[] = {
    "q'uote",    "d\"q",       "back\\slash", "lit\\n",      "$HOME $(id) `id`", "#{x} @a %h",
    "tab\there", "crlf\r\nx",  "emoji 😀",    "{code} {{date}}", "",
};

struct Language {
  const char* env;
  CustomRuntime runtime;  // for the runtimes; id empty for a built-in
  const char* print_both;  // prints CLIPBOARD, a line "--", SELECTION
  const char* print_placeholder;  // prints the {{clipboard}} literal
};

std::vector<Language> languages() {
  auto presets = tavrel_lib::code::models::preset_runtimes();
  std::vector<Language> out = {
      {"sh", {}, "printf '%s\\n--\\n%s' \"$CLIPBOARD\" \"$SELECTION\"", "printf '%s' {{clipboard}}"},
      {"bash", {}, "printf '%s\\n--\\n%s' \"$CLIPBOARD\" \"$SELECTION\"", "printf '%s' {{clipboard}}"},
      {"python", {}, "import sys; sys.stdout.write(CLIPBOARD + '\\n--\\n' + SELECTION)",
       "import sys; sys.stdout.write({{clipboard}})"},
      {"js", {}, "process.stdout.write(CLIPBOARD + '\\n--\\n' + SELECTION)",
       "process.stdout.write({{clipboard}})"},
  };
  for (auto& preset : presets) {
    preset.enabled = true;
    if (preset.id == "lua") preset.executable = "lua5.4";
    if (preset.id == "ruby") {
      out.push_back({"ruby", preset, "print CLIPBOARD, \"\\n--\\n\", SELECTION", "print {{clipboard}}"});
    }
    if (preset.id == "php") {
      out.push_back({"php", preset, "echo $CLIPBOARD, \"\\n--\\n\", $SELECTION;", "echo {{clipboard}};"});
    }
    if (preset.id == "perl") {
      out.push_back({"perl", preset, "print $CLIPBOARD, \"\\n--\\n\", $SELECTION;", "print {{clipboard}};"});
    }
    if (preset.id == "lua") {
      out.push_back({"lua", preset, "io.write(CLIPBOARD, \"\\n--\\n\", SELECTION)", "io.write({{clipboard}})"});
    }
  }
  return out;
}

TEST(Execute, EveryPreambleReadsTheTextsBackByteForByte) {
  for (const auto& language : languages()) {
    std::vector<CustomRuntime> runtimes;
    if (!language.runtime.id.empty()) runtimes.push_back(language.runtime);
    for (const char* text : kTricky) {
      // Output loses its trailing line ends: a sentinel keeps them.
      const std::string clip = std::string(text) + "|";
      const std::string sel = std::string("sel ") + text + "|";
      const auto result = execute_with_context_and_runtimes(language.env, language.print_both, {clip, sel}, runtimes);
      ASSERT_TRUE(result) << language.env << " " << text << ": " << result.error().display();
      EXPECT_EQ(*result, clip + "\n--\n" + sel) << language.env << " " << text;
    }
  }
}

TEST(Execute, ClipboardPlaceholderInCodeIsALiteralNotCode) {
  tvl_testing::TempDir dir;
  const fs::path marker = dir / "injected";
  const std::string attack = "'\"; touch " + marker.string() + "; $(touch " + marker.string() + ") `touch " +
                             marker.string() + "` #{`touch " + marker.string() + "`} \" . `touch " +
                             marker.string() + "` . \"";
  for (const auto& language : languages()) {
    std::vector<CustomRuntime> runtimes;
    if (!language.runtime.id.empty()) runtimes.push_back(language.runtime);
    for (const std::string& text : {attack, std::string("crlf\r\n$HOME @a 😀")}) {
      const auto result =
          execute_with_context_and_runtimes(language.env, language.print_placeholder, {text, std::nullopt}, runtimes);
      ASSERT_TRUE(result) << language.env << ": " << result.error().display();
      EXPECT_EQ(*result, text) << language.env;
      EXPECT_FALSE(fs::exists(marker)) << language.env;
    }
  }
}

}  // namespace
