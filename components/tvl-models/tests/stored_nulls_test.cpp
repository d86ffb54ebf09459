// Stored records as the writer leaves them: every key in table order, most
// optional fields null (an image host holds 27 of them). Such runs are read
// in one step; these tests check that the step takes exactly the members
// the one-by-one reading would, and that anything else in a run (a near miss
// of a name, an escaped key, white space, a malformed member) is read or
// reported as before, at the same line and column.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "settings_samples.h"
#include "tvl_models/config.h"
#include "tvl_models/image_host_config.h"
#include "tvl_models/json/io.h"

namespace tvl_models {
namespace {

using Hosts = std::vector<ImageHostConfig>;

// One host as stored: "id", "name", "type", "enabled", then every optional
// field null.
std::string stored_host(const char* id) {
  ImageHostConfig host{id, "H", ImageHostType::kS3, true};
  return json::write_text(host);
}

// Two hosts on lines of their own, the first one as stored.
std::string two_hosts(const std::string& second) {
  return "[\n" + stored_host("a") + ",\n" + second + "\n]";
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string error_text(const std::string& text) {
  auto read = json::read_text<Hosts>(text);
  if (read.has_value()) return "read without error";
  return read.error().text();
}

struct MalformedCase {
  const char* name;
  const char* from;  // in the second host
  const char* to;
  const char* error;  // message and position
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// The second of two hosts changed as `c` says fails with its error.
void expect_reported(const MalformedCase& c) {
  const std::string text = two_hosts(replaced(stored_host("b"), c.from, c.to));
  EXPECT_EQ(error_text(text), c.error) << text;
}

class MalformedInARunTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedInARunTest, IsReportedWhereItStands) {
  expect_reported(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, MalformedInARunTest,
    testing::Values(
        MalformedCase{"literal_cut_short", R"("bucket":null)", R"("bucket":nul)",
                      "expected ident at line 3 column 199"},
        MalformedCase{"literal_too_long", R"("bucket":null)", R"("bucket":nulll)",
                      "expected ident at line 3 column 199"},
        MalformedCase{"literal_in_capitals", R"("bucket":null)", R"("bucket":Null)",
                      "expected value at line 3 column 199"},
        MalformedCase{"two_literals", R"("bucket":null)", R"("bucket":null null)",
                      "expected `,` or `}` at line 3 column 204"},
        MalformedCase{"garbage_after_literal", R"("bucket":null)", R"("bucket":null x)",
                      "expected `,` or `}` at line 3 column 204"},
        MalformedCase{"separator_missing", R"("bucket":null,)", R"("bucket":null )",
                      "expected `,` or `}` at line 3 column 204"},
        MalformedCase{"separator_doubled", R"("bucket":null,)", R"("bucket":null,,)",
                      "key must be a string at line 3 column 204"},
        MalformedCase{"colon_missing", R"("bucket":null)", R"("bucket" null)",
                      "expected `:` at line 3 column 199"},
        MalformedCase{"colon_doubled", R"("bucket":null)", R"("bucket"::null)",
                      "expected value at line 3 column 199"},
        MalformedCase{"key_not_a_string", R"("bucket":null)", R"(bucket:null)",
                      "key must be a string at line 3 column 190"},
        MalformedCase{"key_given_twice", R"("bucket":null)", R"("bucket":null,"bucket":null)",
                      "duplicate field `bucket` at line 3 column 211"},
        MalformedCase{"bad_escape_in_key", R"("bucket":null)", R"("buck\et":null)",
                      "invalid escape at line 3 column 196"},
        MalformedCase{"trailing_comma", R"("clientId":null})", R"("clientId":null,})",
                      "trailing comma at line 3 column 486"},
        MalformedCase{"object_not_closed", R"("clientId":null})", R"("clientId":null)",
                      "expected `,` or `}` at line 4 column 1"},
        MalformedCase{"value_missing_in_run", R"("bucket":null,"region":null)", R"("bucket":null,"region":)",
                      "expected value at line 3 column 213"},
        MalformedCase{"wrong_kind_after_run", R"("port":null)", R"("port":"22")",
                      "invalid type: string \"22\", expected u16 at line 3 column 450"},
        MalformedCase{"out_of_range_after_run", R"("port":null)", R"("port":65536)",
                      "invalid value: integer `65536`, expected u16 at line 3 column 451"},
        MalformedCase{"required_name_missing", R"("name":"H",)", "",
                      "missing field `name` at line 3 column 474"},
        MalformedCase{"not_nullable_null", R"("enabled":true)", R"("enabled":null)",
                      "invalid type: null, expected a boolean at line 3 column 47"}));

// Values of the kinds the text reader stores itself (texts, optional texts,
// true/false, optional true/false), malformed or of another kind, in the
// second host: each is reported as its codec reports it, where it stands.
class MalformedValueTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedValueTest, IsReportedWhereItStands) {
  expect_reported(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, MalformedValueTest,
    testing::Values(
        MalformedCase{"text_given_a_number", R"("id":"b")", R"("id":7)",
                      "invalid type: integer `7`, expected a string at line 3 column 7"},
        MalformedCase{"text_given_null", R"("id":"b")", R"("id":null)",
                      "invalid type: null, expected a string at line 3 column 10"},
        MalformedCase{"text_with_a_bad_escape", R"("name":"H")", R"("name":"H\q")",
                      "invalid escape at line 3 column 21"},
        MalformedCase{
            "long_text_with_a_bad_escape", R"("name":"H")",
            R"("name":"0123456789012345678901234567890123456789012345678901234567890123\x")",
            "invalid escape at line 3 column 84"},
        MalformedCase{"optional_text_given_true", R"("basePath":null)", R"("basePath":true)",
                      "invalid type: boolean `true`, expected a string at line 3 column 63"},
        MalformedCase{"optional_text_given_an_object", R"("basePath":null)",
                      R"("basePath":{"a":1})",
                      "invalid type: map, expected a string at line 3 column 60"},
        MalformedCase{"optional_text_with_a_bad_escape", R"("bucket":null)", R"("bucket":"\u12")",
                      "invalid escape at line 3 column 201"},
        MalformedCase{"bool_given_a_text", R"("enabled":true)", R"("enabled":"yes")",
                      "invalid type: string \"yes\", expected a boolean at line 3 column 48"},
        MalformedCase{"bool_cut_short", R"("enabled":true)", R"("enabled":tru)",
                      "expected ident at line 3 column 44"},
        MalformedCase{"bool_given_an_array", R"("enabled":true)", R"("enabled":[true])",
                      "invalid type: sequence, expected a boolean at line 3 column 44"},
        MalformedCase{"optional_bool_given_a_number", R"("forcePathStyle":null)",
                      R"("forcePathStyle":1)",
                      "invalid type: integer `1`, expected a boolean at line 3 column 307"},
        MalformedCase{"optional_bool_cut_short", R"("forcePathStyle":null)",
                      R"("forcePathStyle":fals)", "expected ident at line 3 column 307"},
        MalformedCase{"optional_bool_null_cut_short", R"("forcePathStyle":null)",
                      R"("forcePathStyle":nul)", "expected ident at line 3 column 307"},
        MalformedCase{"bool_run_on", R"("enabled":true)", R"("enabled":truex)",
                      "expected ident at line 3 column 44"},
        MalformedCase{"bool_false_run_on", R"("enabled":true)", R"("enabled":false0)",
                      "expected ident at line 3 column 44"},
        MalformedCase{"bool_before_a_quote", R"("enabled":true)", R"("enabled":true"x")",
                      "expected ident at line 3 column 44"},
        MalformedCase{"bool_then_garbage", R"("enabled":true)", R"("enabled":true x)",
                      "expected `,` or `}` at line 3 column 49"},
        MalformedCase{"bool_then_no_separator", R"("enabled":true,)", R"("enabled":false )",
                      "expected `,` or `}` at line 3 column 50"},
        MalformedCase{"text_then_a_stray_value", R"("name":"H",)", R"("name":"H" 5 )",
                      "expected `,` or `}` at line 3 column 22"},
        MalformedCase{"bool_then_a_stray_value", R"("enabled":true,)", R"("enabled":true 5 )",
                      "expected `,` or `}` at line 3 column 49"},
        MalformedCase{"number_led_by_a_zero", R"("port":null)", R"("port":022)",
                      "invalid number at line 3 column 448"},
        MalformedCase{"null_then_a_stray_value", R"("bucket":null,)", R"("bucket":null 5 )",
                      "expected `,` or `}` at line 3 column 204"},
        MalformedCase{"optional_bool_run_on", R"("forcePathStyle":null)",
                      R"("forcePathStyle":falsey)", "expected ident at line 3 column 307"},
        MalformedCase{"optional_bool_last_then_comma", R"("forcePathStyle":null)",
                      R"("forcePathStyle":true,})", "trailing comma at line 3 column 312"},
        MalformedCase{"optional_bool_after_a_set_text",
                      R"("secretAccessKey":null,"forcePathStyle":null)",
                      R"("secretAccessKey":"k","forcePathStyle":"true")",
                      "invalid type: string \"true\", expected a boolean at line 3 column 311"}));

// A variant's name, as written or with escapes, reads as the tree reader
// reads it; a name of none of them fails where it ends.
TEST(StoredValues, VariantNamesReadAsFromATree) {
  for (const char* type : {R"("s3")", R"("s\u0033")", R"("\u0073\u0033")", R"("sftp")"}) {
    const std::string text =
        two_hosts(replaced(stored_host("b"), R"("type":"s3")", std::string(R"("type":)") + type));
    auto from_tree = json::read_tree<Hosts>(nlohmann::json::parse(text));
    ASSERT_TRUE(from_tree.has_value()) << from_tree.error().text() << "\n" << text;
    auto read = json::read_text<Hosts>(text);
    ASSERT_TRUE(read.has_value()) << read.error().text() << "\n" << text;
    EXPECT_EQ(*read, *from_tree) << text;
  }
  for (const auto& [type, name, column] :
       {std::tuple{R"("s3\\")", R"(s3\)", 34}, std::tuple{R"("S3")", "S3", 32}}) {
    const std::string unknown =
        two_hosts(replaced(stored_host("b"), R"("type":"s3")", std::string(R"("type":)") + type));
    EXPECT_EQ(error_text(unknown),
              std::string("unknown variant `") + name +
                  "`, expected one of `smms`, `github`, `qiniu`, `aliyun`, `tencent`, `upyun`, "
                  "`imgur`, `s3`, `webdav`, `local`, `sftp` at line 3 column " +
                  std::to_string(column));
  }
}

// Short hosts whose last member is true or false: an error found at the
// host's end is reported after it.
TEST(StoredValues, ErrorsAfterTrueOrFalseAreReportedAfterIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([{"id":"b","enabled":true}])", "missing field `name` at line 1 column 26"},
      {R"([{"id":"b","forcePathStyle":false}])", "missing field `name` at line 1 column 34"},
      {"[{\"id\":\"b\",\"enabled\":false\n}", "missing field `name` at line 2 column 1"},
      {R"([{"id":"b","name":"H","enabled":true}] x)", "trailing characters at line 1 column 40"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(error_text(text), error) << text;
  auto bare = json::read_text<bool>("true x");
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error().text(), "trailing characters at line 1 column 6");
}

// Texts that read as the stored host does, though the run of nulls is
// interrupted or written otherwise.
struct EquivalentCase {
  const char* name;
  const char* from;
  const char* to;
};

void PrintTo(const EquivalentCase& c, std::ostream* os) { *os << c.name; }

class EquivalentRunTest : public testing::TestWithParam<EquivalentCase> {};

TEST_P(EquivalentRunTest, ReadsAsTheStoredHost) {
  const std::string text = two_hosts(replaced(stored_host("b"), GetParam().from, GetParam().to));
  auto read = json::read_text<Hosts>(text);
  ASSERT_TRUE(read.has_value()) << read.error().text() << "\n" << text;
  const Hosts expected = *json::read_text<Hosts>(two_hosts(stored_host("b")));
  EXPECT_EQ(*read, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, EquivalentRunTest,
    testing::Values(
        EquivalentCase{"white_space_everywhere", R"("bucket":null,"region":null,"domain":null)",
                       " \"bucket\" \n:\tnull\r\n, \"region\"\t: null ,\n\"domain\":null "},
        EquivalentCase{"escaped_key", R"("bucket":null)", R"("buck\u0065t":null)"},
        EquivalentCase{"escaped_key_first", R"("basePath":null)", R"("\u0062asePath":null)"},
        EquivalentCase{"unknown_keys_inside",
                       R"("bucket":null)", R"("bucke":null,"bucketX":null,"Bucket":null,"":null,"bucket":null)"},
        EquivalentCase{"unknown_key_with_value_inside", R"("bucket":null)",
                       R"("bucket":null,"later":{"bucket":null,"region":[null]})"},
        EquivalentCase{"keys_out_of_order", R"("bucket":null,"region":null)", R"("region":null,"bucket":null)"},
        EquivalentCase{"key_left_out", R"("bucket":null,)", ""},
        EquivalentCase{"first_keys_left_out", R"("id":"b","name":"H","type":"s3","enabled":true,)",
                       R"("id":"b","name":"H","type":"s3",)"}));

// A key that differs from a field's name by one byte, by its last byte, or
// that is a prefix of the name or has it as a prefix names no field: the
// field's own key after it still reads, rather than failing as given twice.
std::vector<std::string> near_misses(const std::string& name) {
  std::vector<std::string> keys;
  for (const std::size_t at : {std::size_t{0}, name.size() / 2, name.size() - 1}) {
    std::string key = name;
    key[at] = key[at] == 'x' ? 'y' : 'x';
    keys.push_back(key);
  }
  keys.push_back(name.substr(0, name.size() - 1));
  keys.push_back(name + "x");
  keys.push_back(name + "\\u0000");
  return keys;
}

// Every key the stored form of `record` writes as null, with the value the
// same key has in `full`.
std::vector<std::pair<std::string, nlohmann::json>> null_keys(const nlohmann::ordered_json& record,
                                                              const nlohmann::json& full) {
  std::vector<std::pair<std::string, nlohmann::json>> keys;
  for (const auto& [key, value] : record.items()) {
    if (value.is_null()) keys.emplace_back(key, full.at(key));
  }
  return keys;
}

TEST(StoredNulls, NearMissesOfAnImageHostsNamesAreNoneOfThem) {
  ImageHostConfig full = testing_samples::every_field_set().image_hosts.at(0);
  const nlohmann::json full_value = nlohmann::json::parse(json::write_text(full));
  const std::string stored = stored_host("b");
  const auto keys = null_keys(nlohmann::ordered_json::parse(stored), full_value);
  ASSERT_EQ(keys.size(), 27u);
  for (const auto& [key, value] : keys) {
    for (const std::string& near : near_misses(key)) {
      const std::string text = two_hosts(replaced(
          stored, "\"" + key + "\":null", "\"" + near + "\":null,\"" + key + "\":" + value.dump()));
      auto read = json::read_text<Hosts>(text);
      ASSERT_TRUE(read.has_value()) << read.error().text() << "\n" << text;
      EXPECT_EQ(nlohmann::json::parse(json::write_text(read->at(1))).at(key), value) << text;
    }
  }
}

TEST(StoredNulls, NearMissesOfTheSettingsNamesAreNoneOfThem) {
  const Config defaults = Config::defaults();
  const std::string stored = defaults.serialize();
  const auto keys =
      null_keys(nlohmann::ordered_json::parse(stored), testing_samples::every_field_set().to_value());
  ASSERT_FALSE(keys.empty());
  for (const auto& [key, value] : keys) {
    for (const std::string& near : near_misses(key)) {
      const std::string text =
          replaced(stored, "\"" + key + "\":null", "\"" + near + "\":null,\"" + key + "\":" + value.dump());
      auto read = Config::from_json(text);
      ASSERT_TRUE(read.has_value()) << read.error().text() << "\n" << near;
      EXPECT_EQ(read->to_value().at(key), value) << near;
    }
  }
}

// Texts, optional texts and true/false as the text reader stores them
// itself: the values the tree reader gives for the same text, whether the
// record read into is new or already holds other values.
TEST(StoredValues, TheCommonKindsReadAsFromATree) {
  const std::vector<std::pair<std::string, std::string>> changes = {
      {R"("name":"H")", R"("name":"")"},
      {R"("name":"H")", R"("name":"tab\there")"},
      {R"("name":"H")",
       R"("name":"\u00e9t\u00e9 0123456789012345678901234567890123456789012345678901234567890")"},
      {R"("enabled":true)", R"("enabled":false)"},
      {R"("basePath":null)", R"("basePath":"")"},
      {R"("bucket":null)", R"("bucket":"p\"q")"},
      {R"("forcePathStyle":null)", R"("forcePathStyle":true)"},
      {R"("forcePathStyle":null)", R"("forcePathStyle":false)"},
      {R"("clientId":null)", R"("clientId":"last")"},
  };
  ImageHostConfig full = testing_samples::every_field_set().image_hosts.at(0);
  full.force_path_style = true;
  for (const auto& [from, to] : changes) {
    const std::string text = two_hosts(replaced(stored_host("b"), from, to));
    auto from_tree = json::read_tree<Hosts>(nlohmann::json::parse(text));
    ASSERT_TRUE(from_tree.has_value()) << from_tree.error().text() << "\n" << text;
    auto read = json::read_text<Hosts>(text);
    ASSERT_TRUE(read.has_value()) << read.error().text() << "\n" << text;
    EXPECT_EQ(*read, *from_tree) << text;
    Hosts into = {full, full};
    ASSERT_TRUE(json::detail::read_text(text, [&](json::Reader& r) {
      return json::Codec<Hosts>::read(r, into);
    })) << text;
    EXPECT_EQ(into, *from_tree) << text;
  }
}

// Whole numbers as the text reader stores them itself, in fields of every
// width and sign (some optional, some in a list's records): each text reads
// as the tree reader reads it, or fails with the tree reader's error, at the
// range's edges, past them, and in the forms a stored record does not hold
// (-0, a fraction, an exponent, white space before the separator).
TEST(StoredValues, WholeNumbersReadAsFromATree) {
  const std::string stored = testing_samples::every_field_set().serialize();
  const char* const keys[] = {"localApiPort", "dailyGoal",       "pluginBackendMaxInstances",
                              "autoSyncSecond", "cloudLastSyncAt", "port",
                              "sortOrder"};
  const char* const values[] = {"0",
                                "7",
                                "65535",
                                "65536",
                                "4294967295",
                                "4294967296",
                                "2147483647",
                                "2147483648",
                                "-1",
                                "-0",
                                "-2147483648",
                                "-2147483649",
                                "999999999999999999",
                                "1000000000000000000",
                                "18446744073709551615",
                                "18446744073709551616",
                                "-9223372036854775808",
                                "1.0",
                                "1e3",
                                "12 "};
  for (const char* key : keys) {
    const std::string name = std::string("\"") + key + "\":";
    const auto at = stored.find(name);
    ASSERT_NE(at, std::string::npos) << key;
    const auto from = at + name.size();
    const auto end = stored.find_first_of(",}", from);
    for (const char* value : values) {
      const std::string text = stored.substr(0, from) + value + stored.substr(end);
      auto from_tree = json::read_tree<Config>(nlohmann::json::parse(text));
      auto read = Config::from_json(text);
      if (from_tree.has_value()) {
        ASSERT_TRUE(read.has_value()) << read.error().text() << "\n" << key << ": " << value;
        EXPECT_EQ(*read, *from_tree) << key << ": " << value;
      } else {
        ASSERT_FALSE(read.has_value()) << key << ": " << value;
        EXPECT_EQ(read.error().message(), from_tree.error().message()) << key << ": " << value;
      }
    }
  }
}

// Runs of nulls broken by values at every place: each optional field set
// alone, every other one, all but one. Each text reads as the tree reader
// reads it (which takes no runs), into a new list and into a host that holds
// every field (a list's hosts are new ones), so that a run that takes a
// member too many or too few, starts where no null stands, or leaves a
// member it takes as it was, shows.
TEST(StoredNulls, RunsBrokenByValuesReadAsFromATree) {
  ImageHostConfig full = testing_samples::every_field_set().image_hosts.at(0);
  full.force_path_style = true;
  const nlohmann::ordered_json full_value = nlohmann::ordered_json::parse(json::write_text(full));
  const auto optional = null_keys(nlohmann::ordered_json::parse(stored_host("b")), full_value);
  ASSERT_EQ(optional.size(), 27u);
  std::vector<std::vector<bool>> patterns;
  for (std::size_t i = 0; i < optional.size(); ++i) {
    std::vector<bool> alone(optional.size(), false);
    alone[i] = true;
    patterns.push_back(alone);
    std::vector<bool> all_but(optional.size(), true);
    all_but[i] = false;
    patterns.push_back(all_but);
  }
  for (const std::size_t step : {2, 3}) {
    std::vector<bool> every(optional.size(), false);
    for (std::size_t i = 0; i < optional.size(); i += step) every[i] = true;
    patterns.push_back(every);
    patterns.push_back(std::vector<bool>(every.rbegin(), every.rend()));
  }
  for (const auto& pattern : patterns) {
    std::string second = stored_host("b");
    for (std::size_t i = 0; i < optional.size(); ++i) {
      if (!pattern[i]) continue;
      const auto& [key, value] = optional[i];
      second = replaced(second, "\"" + key + "\":null", "\"" + key + "\":" + value.dump());
    }
    const std::string text = two_hosts(second);
    auto from_tree = json::read_tree<Hosts>(nlohmann::json::parse(text));
    ASSERT_TRUE(from_tree.has_value()) << from_tree.error().text() << "\n" << text;
    auto read = json::read_text<Hosts>(text);
    ASSERT_TRUE(read.has_value()) << read.error().text() << "\n" << text;
    EXPECT_EQ(*read, *from_tree) << text;
    ImageHostConfig into = full;
    ASSERT_TRUE(json::detail::read_text(second, [&](json::Reader& r) {
      return json::Codec<ImageHostConfig>::read(r, into);
    })) << second;
    EXPECT_EQ(into, from_tree->at(1)) << second;
  }
}

// A run read into a record that already holds values empties each field.
TEST(StoredNulls, ARunEmptiesTheFieldsItNames) {
  Config stored = Config::defaults();
  stored.image_hosts = {ImageHostConfig{"b", "H", ImageHostType::kS3, true}};
  Config full = testing_samples::every_field_set();
  full.image_hosts.resize(1);
  const std::string text = stored.serialize();
  auto into = json::read_text<Config>(full.serialize());
  ASSERT_TRUE(into.has_value());
  ASSERT_TRUE(json::detail::read_text(text, [&](json::Reader& r) { return json::Codec<Config>::read(r, *into); }));
  EXPECT_EQ(*into, stored);
}

}  // namespace
}  // namespace tvl_models
