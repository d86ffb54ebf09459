#include "tvl_sync/checksum.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "checksum_parts.h"

#include "tvl_models/json/padded_text.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/sha256.h"
#include "tvl_testing/text_edits.h"

namespace tvl_sync {
namespace {

std::string golden(const std::string& name) {
  std::ifstream in(std::string(TVL_SYNC_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CanonicalBackupText, OnePinnedForm) {
  struct Case {
    const char* name;
    std::string document;
    std::string canonical;
  };
  const std::vector<Case> cases = {
      {"compact, keys in byte order at every depth", R"( { "b" : 1 , "a" : { "y" : [ 2 , 1 ] , "x" : null } } )",
       R"({"a":{"x":null,"y":[2,1]},"b":1})"},
      {"a key that begins another comes first; upper case before lower", R"({"ab":1,"a":2,"B":3})",
       R"({"B":3,"a":2,"ab":1})"},
      {"the root's time goes, a nested one stays", R"({"timestamp":5,"groups":[{"timestamp":6}]})",
       R"({"groups":[{"timestamp":6}]})"},
      {"the root's settings go whole, nested ones stay",
       R"({"config":{"webdav_last_sync_checksum":"c","machineId":"m"},)"
       R"("webdav_last_sync_checksum":"kept","other":{"config":{"webdav_last_sync_timestamp":3}}})",
       R"({"other":{"config":{"webdav_last_sync_timestamp":3}},"webdav_last_sync_checksum":"kept"})"},
      {"settings of any kind go", R"({"config":"x","a":1})", R"({"a":1})"},
      {"a root array keeps everything", R"([{"timestamp":1}])", R"([{"timestamp":1}])"},
      {"whole numbers as integers, others shortest",
       R"([0,-0,-42,9223372036854775807,-9223372036854775808,18446744073709551615,18446744073709551616,)"
       R"(1.0,1.5e3,0.1,-0.0,1e21,1e-7,123456789012345678901234])",
       "[0,0,-42,9223372036854775807,-9223372036854775808,18446744073709551615,18446744073709551616,"
       "1,1500,0.1,-0,1e+21,1e-07,1.2345678901234569e+23]"},
      {"minimal escapes, raw UTF-8", R"(["\u00e9\/\"\\\b\f\n\r\t\u0000\u001F\u007f\u2028\ud83d\ude00"])",
       "[\"\xC3\xA9/\\\"\\\\\\b\\f\\n\\r\\t\\u0000\\u001f\x7F\xE2\x80\xA8\xF0\x9F\x98\x80\"]"},
      {"a repeated key stays, in its order among equals", R"({"b":1,"a":2,"b":0})", R"({"a":2,"b":1,"b":0})"},
  };
  for (const auto& c : cases) {
    const auto canonical = canonical_backup_text(c.document);
    ASSERT_TRUE(canonical.has_value()) << c.name << ": " << canonical.error();
    EXPECT_EQ(*canonical, c.canonical) << c.name;
  }
}

TEST(Checksum, DoesNotMoveWithTheTimeTheDeviceWhiteSpaceOrMemberOrder) {
  const std::string a = R"({"timestamp":1700000000,"version":"1.0","snippets":[{"key":"s1","files":["f1"]}]})";
  const std::string b = "{\n  \"snippets\": [\n    {\n      \"files\": [\"f1\"],\n      \"key\": \"s1\"\n    }\n  ],\n"
                        "  \"timestamp\": 1800000000,\n  \"version\": \"1.0\"\n}\n";
  const std::string c = R"({"version":"1.0","snippets":[{"key":"s1","files":["f1"]}],"timestamp":null})";
  // The settings of the device that made it.
  const std::string d =
      R"({"config":{"machineId":"b","webdavLastSyncChecksum":"x"},"version":"1.0","snippets":[{"key":"s1","files":["f1"]}]})";
  EXPECT_EQ(calculate_checksum(a), calculate_checksum(b));
  EXPECT_EQ(calculate_checksum(a), calculate_checksum(c));
  EXPECT_EQ(calculate_checksum(a), calculate_checksum(d));
  // But a change of the library moves it, in any member, at any depth.
  for (const std::string_view changed :
       {R"({"timestamp":1,"version":"1.0","snippets":[{"key":"s1","files":["f2"]}]})",
        R"({"timestamp":1,"version":"1.0","snippets":[{"key":"s1","files":["f1"],"timestamp":1}]})",
        R"({"timestamp":1,"version":"1.0","snippets":[{"files":["f1"],"key":"s1"}],"webdav_last_sync_checksum":"x"})"}) {
    EXPECT_NE(calculate_checksum(a), calculate_checksum(changed)) << changed;
  }
}

TEST(Checksum, GoldenDocuments) {
  // The digests are of the canonical texts beside the documents, which were
  // written from the rules, not by this code: a change of form shows here.
  struct Case {
    const char* document;
    const char* canonical;
    const char* digest;
  };
  const std::vector<Case> cases = {
      {"mixed_forms.json", "mixed_forms.canonical", "c994225c8f8e0c7fda27fba480afa36e8ff5e935bf596a4297286d56fbaf6611"},
  };
  for (const auto& c : cases) {
    const std::string document = golden(c.document);
    ASSERT_FALSE(document.empty()) << c.document;
    EXPECT_EQ(canonical_backup_text(document), golden(c.canonical)) << c.document;
    EXPECT_EQ(calculate_checksum(document), c.digest) << c.document;
  }
}

// A document of a megabyte is hashed in pieces as its canonical text is
// made, on a thread of its own while the next pieces are made,
// and is made again whole where an object turns out to be out of order
// after its start was hashed. The digests are of the canonical texts as
// another JSON writer makes them (keys sorted, compact, raw UTF-8).
TEST(Checksum, LargeDocumentsInAnyOrder) {
  struct Case {
    const char* name;
    int records;
    std::string document;  // with @ for the records
    const char* digest;
  };
  const std::vector<Case> cases = {
      {"root in order, its time and settings dropped", 20000,
       R"({"config":{"a":1},"snippets":[@],"timestamp":"t","version":"3.0"})",
       "a6b44e28da56e75be950dc0d4ff4a710831115c6483a4665e10979cb3293fb67"},
      {"a root key out of order after the long list", 20000, R"({"snippets":[@],"files":[]})",
       "23e05d4ef4bab96759a48b2494b17cd3fdfcbf3fa4bb1d4a473f28b1cfbedb7e"},
      {"a nested key out of order after the long list", 20000, R"({"groups":[{"z":[@],"a":1}]})",
       "eba8272f144ae732349627746bf2f1754bcd76ee6b2da23970296f8b8a7ef254"},
      {"four megabytes in order, more pieces than wait at once", 80000,
       R"({"config":{"a":1},"snippets":[@],"timestamp":"t","version":"3.0"})",
       "4b3f504166ac007c2858675b580226b35f80c325fa79a350dfc89b6f8b6559bc"},
  };
  for (const auto& c : cases) {
    std::string records;
    for (int i = 0; i < c.records; ++i) {
      if (i != 0) records += ',';
      records += R"({"key":"s)" + std::to_string(i) + R"(","content":"some text of the snippet"})";
    }
    std::string document = c.document;
    document.replace(document.find('@'), 1, records);
    EXPECT_EQ(calculate_checksum(document), c.digest) << c.name;
    // As a download holds it.
    EXPECT_EQ(calculate_checksum(tvl_models::json::PaddedText(document)), c.digest) << c.name;
  }
}

// A large document laid out as written is checksummed in pieces: however
// its lines fall, its root's order, or whether it reads at all, the digest
// is the one its whole text gives (the SHA-256 of its canonical text, or
// of its bytes when it does not read), and so is the account it names.
TEST(Checksum, ALargeDocumentsDigestIsItsWholeTextsHoweverItsLinesFall) {

  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  nlohmann::ordered_json snippets = nlohmann::ordered_json::array();
  for (int i = 0; i < 1500; ++i) {
    snippets.push_back({{"key", fmt::format("snippet_{}", i)},
                        {"files", {fmt::format("file_{}", i)}},
                        {"flag", i % 3 == 0 ? nlohmann::ordered_json(1.0) : nlohmann::ordered_json(-0.0)},
                        {"description", "quote \" slash \\ tab \t line \u2028 caf\u00e9 \U0001F600"}});
    files.push_back({{"superKey", fmt::format("snippet_{}", i)},
                     {"key", fmt::format("file_{}", i)},
                     {"content", std::string(120, static_cast<char>('a' + i % 26)) + "\x01\n"},
                     {"size", i % 2 == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(1e21)}});
  }
  const auto written = [&](bool in_order) {
    nlohmann::ordered_json doc;
    if (!in_order) doc["version"] = "3.0";
    doc["account_type"] = "webdav";
    doc["config"] = {{"account_type", "local"}, {"b", 1}};
    if (in_order) {
      doc["files"] = files;
      doc["groups"] = nlohmann::ordered_json::array();
    } else {
      doc["snippets"] = snippets;
      doc["groups"] = nlohmann::ordered_json::array();
      doc["files"] = files;
    }
    doc["root_group"] = {{"key", "root_1"}, {"children", {"group_1"}}};
    if (in_order) doc["snippets"] = snippets;
    doc["timestamp"] = "2024-05-06T07:08:09+00:00";
    if (in_order) doc["version"] = "3.0";
    return doc.dump(2);
  };
  const std::string text = written(true);
  ASSERT_GT(text.size(), std::size_t{600} << 10);
  const auto replaced = [&](std::string_view from, std::string_view to, bool all = false) {
    std::string changed = tvl_testing::replaced(text, from, to, all);
    EXPECT_NE(changed, text) << from;
    return changed;
  };
  const std::string files_end = "\n  ],\n  \"groups\"";
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"as written", text},
      {"compact", nlohmann::json::parse(text).dump()},
      {"the root out of order", written(false)},
      {"a root key given twice", "{\n  \"account_type\": \"other\"," + text.substr(1)},
      {"a record list's key escaped", replaced("\n  \"files\"", "\n  \"fil\\u0065s\"")},
      {"a member after a list on its last line", replaced(files_end, "\n  ], \"more\": [1],\n  \"groups\"")},
      {"a member two spaces in within another", replaced("\n    \"b\": 1", "\n  \"b\": 1")},
      {"every record's members four spaces in", replaced("\n      ", "\n    ", true)},
      {"a comma after the last member", replaced("\n}", ",\n}")},
      {"a record cut short", replaced("\n    }" + files_end, files_end)},
      // Its last element longer than a run, so that the comma is where the
      // next run would start.
      {"a comma after a list's last element",
       replaced("\n    }" + files_end,
                ",\n      \"pad\": \"" + std::string(40 << 10, 'p') + "\"\n    },\n    " + files_end.substr(3))},
  };
  const tvl_testing::LogCapture quiet;
  for (const auto& [name, form] : forms) {
    SCOPED_TRACE(name);
    const auto canonical = canonical_backup_text(form);
    const std::string expected = canonical ? tvl_testing::sha256_hex(*canonical) : tvl_testing::sha256_hex(form);
    EXPECT_EQ(calculate_checksum(form), expected);
    const auto read = download_checksum(tvl_models::json::PaddedText(form));
    EXPECT_EQ(read.checksum, expected);
    const auto root = nlohmann::json::parse(form, nullptr, false);
    EXPECT_EQ(read.account_type, canonical ? "webdav" : "") << root.is_discarded();
  }
}

// A download's checksum also tells the account its document names: only
// the root's own string, the last one given, and nothing of a document that
// does not read; the checksum is the plain one every time.
TEST(DownloadChecksum, TheAccountTheRootNamesAndTheSameChecksum) {
  struct Case {
    const char* name;
    std::string document;
    const char* account;
  };
  const std::string long_list = [] {
    std::string records;
    for (int i = 0; i < 20000; ++i) {
      if (i != 0) records += ',';
      records += R"({"key":"s)" + std::to_string(i) + R"(","account_type":"not the root's"})";
    }
    return records;
  }();
  const std::vector<Case> cases = {
      {"named first", R"({"account_type":"webdav","snippets":[]})", "webdav"},
      {"named after a long list", R"({"snippets":[)" + long_list + R"(],"account_type":"cloud"})", "cloud"},
      {"named after a long list, the root out of order",
       R"({"snippets":[)" + long_list + R"(],"files":[],"account_type":"cloud"})", "cloud"},
      {"given twice, the last kept", R"({"account_type":"a","account_type":"b"})", "b"},
      {"named only in records and settings",
       R"({"config":{"account_type":"x"},"snippets":[)" + long_list + R"(]})", ""},
      {"not a string", R"({"account_type":{"kind":"cloud"}})", ""},
      {"an array at the root", R"([{"account_type":"cloud"}])", ""},
      {"not JSON after the name", R"({"account_type":"cloud","snippets":[)", ""},
  };
  const tvl_testing::LogCapture quiet;
  for (const auto& c : cases) {
    const tvl_models::json::PaddedText document(c.document);
    const auto read = download_checksum(document);
    EXPECT_EQ(read.account_type, c.account) << c.name;
    EXPECT_EQ(read.checksum, calculate_checksum(c.document)) << c.name;
  }
}

TEST(Checksum, TextThatIsNotJsonIsHashedAsItsBytesWithOneWarning) {
  const tvl_testing::LogCapture log;
  // The digest of the bytes "not json" as sha256sum gives it.
  EXPECT_EQ(calculate_checksum("not json"), "7ccfa1fbf3940e6f0c0375d87c0f9235a50514e14cb427bdfaf5077987b26ccf");
  const auto warnings = log.messages("tvl_sync");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("[Sync] Failed to parse backup JSON for checksum normalization: "));
  EXPECT_TRUE(warnings[0].ends_with(". Using raw data.")) << warnings[0];
  // Trailing garbage is not JSON either.
  EXPECT_NE(calculate_checksum("{}x"), calculate_checksum("{}"));
}

// The digest hashed on its own thread is that of every byte taken, in
// order, whether the pieces are many and tiny (the queue full long before
// enough bytes wait to wake the thread), few and large, parts of texts, or
// none: the thread sleeps between pieces only while more is to come.
TEST(HashedAside, HashesEveryPieceTakenHoweverFewSmallOrManyWait) {
  struct Case {
    const char* name;
    std::size_t most_waiting;
    std::size_t pieces;
    std::size_t piece_size;
  };
  const Case cases[] = {
      {"no piece", 32, 0, 0},
      {"one byte", 32, 1, 1},
      {"tiny pieces, one waiting", 1, 3000, 1},
      {"tiny pieces, two waiting", 2, 3000, 3},
      {"tiny pieces, three waiting", 3, 3000, 7},
      {"small pieces, many waiting", 32, 2000, 100},
      {"pieces larger than a wake", 4, 6, 300'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string all;
    auto hashed = std::async(std::launch::async, [&] {
      checksum_parts::HashedAside digest(c.most_waiting);
      for (std::size_t i = 0; i < c.pieces; ++i) {
        std::string text(c.piece_size + 2, static_cast<char>('a' + i % 26));
        text[1] = static_cast<char>('0' + i % 10);
        if (i % 2 == 0) {
          // A part of a text, its first and last bytes left out.
          all.append(text, 1, c.piece_size);
          digest.take_part(std::move(text), 1, c.piece_size);
        } else {
          text.resize(c.piece_size);
          all += text;
          digest.take(text);
          EXPECT_TRUE(text.empty());
        }
      }
      return digest.hex();
    });
    if (hashed.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the hashing never ended: its thread slept with pieces waiting";
      std::abort();
    }
    EXPECT_EQ(hashed.get(), tvl_testing::sha256_hex(all));
  }
}

TEST(ModernChecksum, SixtyFourHexDigitsOfEitherCase) {
  const std::string lower(64, 'a');
  EXPECT_TRUE(is_modern_checksum(lower));
  EXPECT_TRUE(is_modern_checksum(std::string(32, 'F') + std::string(32, '0')));
  EXPECT_TRUE(is_modern_checksum(calculate_checksum("{}")));
  for (const std::string& legacy : {std::string(), std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                                   std::string(63, 'a') + " ", std::string("md5:abc")}) {
    EXPECT_FALSE(is_modern_checksum(legacy)) << legacy;
  }
}

}  // namespace
}  // namespace tvl_sync
