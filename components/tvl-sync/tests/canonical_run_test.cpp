#include "canonical_run.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "checksum_parts.h"
#include "tvl_models/json/padded_text.h"
#include "tvl_sync/checksum.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/sha256.h"
#include "tvl_testing/text_edits.h"

namespace tvl_sync {
namespace {

constexpr std::string_view kOpening = R"({"snippets":[)";

// What the canonical writer makes of a run read value by value.
std::optional<std::string> written_again(std::string_view run) {
  return checksum_parts::canonical_value(std::string(kOpening) + std::string(run) + "]}");
}

// A run taken as it lies is the text the canonical writer makes of it;
// one whose text as written is not canonical (or that does not read) is
// left to the writer, whatever the text the layout's removal would give.
TEST(CanonicalRun, TakesOnlyWhatIsCanonicalAsWritten) {
  struct Case {
    const char* name;
    std::string run;
    bool taken;
  };
  const std::string record = R"({
      "content": "a\nb\tc \"q\" back\\slash \u0001 \u001f caf)" "\xc3\xa9" R"( del)" "\x7f" R"( ls)" "\xe2\x80\xa8" R"(",
      "files": [
        "file_1",
        "file_2"
      ],
      "flag": -12,
      "gid": null,
      "key": "snippet_1",
      "nested": {"a": [1, {"b": true}], "c": false},
      "size": 18446744073709551615,
      "superKey": "group_1"
    })";
  const auto with = [&](std::string_view from, std::string_view to) { return tvl_testing::replaced(record, from, to); };
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
  };
  const std::vector<Case> cases = {
      {"records as written", record + ",\n    " + record, true},
      {"no records", "\n  ", true},
      {"a key given twice, in order", R"({"a": 1, "a": 2})", true},
      {"nested as deep as a record may", nested(30), true},
      {"a key out of order", with(R"("gid": null,)", R"("zz": null, "gid": null,)"), false},
      {"a nested key out of order", with(R"({"b": true})", R"({"b": true, "a": 1})"), false},
      {"an escaped slash", with("back\\\\slash", "back\\/slash"), false},
      {"a letter escaped", with("caf", "c\\u0061f"), false},
      {"a new line as \\u", with("a\\nb", "a\\u000ab"), false},
      {"a control character's escape in capitals", with("\\u001f", "\\u001F"), false},
      {"a character beyond the controls escaped", with("caf", "\\u00e9"), false},
      {"an escaped key", with(R"("gid")", R"("g\u0069d")"), false},
      {"a fraction", with("-12", "1.0"), false},
      {"an exponent", with("-12", "1e21"), false},
      {"minus zero", with("-12", "-0"), false},
      {"a number beyond 64 bits", with("18446744073709551615", "18446744073709551616"), false},
      {"two numbers the layout parts", with("-12", "1 2"), false},
      {"a literal the layout parts", with("false", "fa lse"), false},
      {"a control character unescaped", with("\\u0001", "\x01"), false},
      {"a list's end and another member", record + R"(], "more": [1)", false},
      {"a comma after the last record", record + ",", false},
      {"nested deeper than a record", nested(40), false},
      {"larger than a run is kept for", "\"" + std::string(checksum_parts::kLargestCanonicalRun, 'x') + "\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto taken = checksum_parts::canonical_run(c.run, kOpening);
    EXPECT_EQ(taken.has_value(), c.taken);
    if (taken) {
      EXPECT_EQ(*taken, written_again(c.run));
    }
  }
}

// The escapes and minus zeros are looked for several bytes at a time:
// each is told apart wherever it falls, at every place in such a step and
// across two, the text before it shifted a byte at a time.
TEST(CanonicalRun, TellsEscapesAndMinusZeroWhereverTheyFall) {
  struct Case {
    const char* name;
    std::string_view at_end;  // after the shifting text, in a string
    std::string_view after;   // after that string, as the run's next element
    bool taken;
  };
  const std::vector<Case> cases = {
      {"a new line", R"(\n)", "", true},
      {"a quote and a backslash", R"(\"\\)", "", true},
      {"a letter escaped", R"(\u0061)", "", false},
      {"an escaped backslash before u0061", R"(\\u0061)", "", true},
      {"two escaped backslashes and a tab", R"(\\\\\t)", "", true},
      {"a control character", R"(\u001f)", "", true},
      {"a control character in capitals", R"(\u001F)", "", false},
      {"a tab as \\u", R"(\u0009)", "", false},
      {"a backslash escaped then a letter escaped", R"(\\\u0061)", "", false},
      {"minus zero as a value", "", ", -0", false},
      {"minus zero in a list", "", ", [-0]", false},
      {"minus twelve", "", ", -12", true},
      {"minus zero within a string", "-0", "", true},
      {"minus zero after a comma within a string", ",-0", "", false},
  };
  for (const auto& c : cases) {
    for (std::size_t shift = 0; shift < 40; ++shift) {
      SCOPED_TRACE(fmt::format("{}, after {} bytes", c.name, shift));
      const std::string run = "\"" + std::string(shift, 'x') + std::string(c.at_end) + "\"" + std::string(c.after);
      const auto taken = checksum_parts::canonical_run(run, kOpening);
      ASSERT_EQ(taken.has_value(), c.taken);
      if (taken) {
        ASSERT_EQ(*taken, written_again(run));
      }
    }
  }
}

using tvl_testing::sha256_hex;

// A large document whose runs are mostly taken as they lie, one of them
// now and then read value by value, gets the digest of its whole canonical
// text, as the whole document and as a download holds it.
TEST(CanonicalRun, ADocumentOfRunsTakenAndReadHasItsWholeTextsDigest) {
  nlohmann::ordered_json snippets = nlohmann::ordered_json::array();
  for (int i = 0; i < 4000; ++i) {
    snippets.push_back({{"description", fmt::format("line\none \"{}\" \\ \x01 caf\u00e9", i)},
                        {"files", {fmt::format("file_{}", i)}},
                        {"flag", i % 3 - 1},
                        {"gid", nullptr},
                        {"key", fmt::format("snippet_{}", i)},
                        {"public", i % 2 == 0}});
  }
  nlohmann::ordered_json doc;
  doc["account_type"] = "webdav";
  doc["groups"] = nlohmann::ordered_json::array();
  doc["snippets"] = snippets;
  doc["timestamp"] = "2024-05-06T07:08:09+00:00";
  doc["version"] = "3.0";
  const std::string text = doc.dump(2);
  ASSERT_GT(text.size(), std::size_t{600} << 10);
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"every run canonical", text},
      {"one record out of order", tvl_testing::replaced(text, "\"gid\": null,\n      \"key\": \"snippet_2500\"",
                                                        "\"key\": \"snippet_2500\",\n      \"gid\": null")},
      {"one number with a fraction", tvl_testing::replaced(text, "\"flag\": 1,", "\"flag\": 1.50,")},
      {"one escape not canonical", tvl_testing::replaced(text, "caf\u00e9", "caf\\u00e9")},
      {"one record that does not read", tvl_testing::replaced(text, "\"flag\": 0,", "\"flag\": 0 0,")},
  };
  const tvl_testing::LogCapture quiet;
  for (const auto& [name, form] : forms) {
    SCOPED_TRACE(name);
    const auto canonical = canonical_backup_text(form);
    const std::string expected = canonical ? sha256_hex(*canonical) : sha256_hex(form);
    EXPECT_EQ(calculate_checksum(form), expected);
    EXPECT_EQ(download_checksum(tvl_models::json::PaddedText(form)).checksum, expected);
  }
}

}  // namespace
}  // namespace tvl_sync
