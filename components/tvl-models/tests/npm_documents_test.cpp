// The npm registry's replies as the plug-in commands read them: a reply
// that breaks a rule is refused whole, never read in part.
#include <gtest/gtest.h>

#include <string>

#include "tvl_models/json/io.h"
#include "tvl_models/npm_package.h"

namespace tvl_models {
namespace {

TEST(NpmDocuments, DownloadCountsAreWholeNumbersGivenOnce) {
  struct DownloadCase {
    const char* body;
    bool readable;
    std::optional<std::uint64_t> downloads;
  };
  const DownloadCase cases[] = {
      {R"({"downloads":12})", true, 12},
      {R"({"downloads":18446744073709551615,"package":"x","start":"2026-01-01"})", true,
       18446744073709551615ull},
      {R"({})", true, std::nullopt},
      {R"({"downloads":null})", true, std::nullopt},
      {"{\"downloads\":3}\n", true, 3},
      {R"({"downloads":12.0})", false, std::nullopt},
      {R"({"downloads":1e2})", false, std::nullopt},
      {R"({"downloads":-1})", false, std::nullopt},
      {R"({"downloads":"12"})", false, std::nullopt},
      {R"({"downloads":true})", false, std::nullopt},
      {R"({"downloads":18446744073709551616})", false, std::nullopt},
      {R"({"downloads":1,"downloads":2})", false, std::nullopt},
      {R"({"downloads":1} {})", false, std::nullopt},
      {R"({"downloads":1} x)", false, std::nullopt},
      {"null", false, std::nullopt},
      {"", false, std::nullopt},
      {"12", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = json::read_text<NpmDownloadsResponse>(c.body);
    ASSERT_EQ(read.has_value(), c.readable) << c.body;
    if (read) {
      EXPECT_EQ(read->downloads, c.downloads) << c.body;
    }
  }
}

TEST(NpmDocuments, TheSixObjectSearchSampleGivesTwoItemsInOrder) {
  const auto read = json::read_text<NpmSearchResponse>(R"({"objects":[
      {"package":{"name":"only-name"}},
      {"package":null},
      {},
      {"package":{"name":""}},
      {"package":{"version":"1.0.0"}},
      {"package":{"name":"full","version":"2.1.0","description":"All three"},"score":{"final":1}}
    ],"total":6})");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  const auto items = collect_search_items(read->objects);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (NpmSearchPackage{"only-name", std::nullopt, std::nullopt}));
  EXPECT_EQ(items[1], (NpmSearchPackage{"full", "All three", "2.1.0"}));
  EXPECT_EQ(json::write_text(items),
            R"([{"name":"only-name","description":null,"version":null},)"
            R"({"name":"full","description":"All three","version":"2.1.0"}])");

  // No list is an empty list; a broken element refuses the reply.
  for (const char* empty : {R"({})", R"({"objects":null})", R"({"objects":[]})"}) {
    const auto none = json::read_text<NpmSearchResponse>(empty);
    ASSERT_TRUE(none.has_value()) << empty;
    EXPECT_TRUE(collect_search_items(none->objects).empty()) << empty;
  }
  for (const char* broken : {R"({"objects":[null]})", R"({"objects":[{"package":{"name":7}}]})",
                             R"({"objects":["x"]})", R"({"objects":{}})"}) {
    EXPECT_FALSE(json::read_text<NpmSearchResponse>(broken).has_value()) << broken;
  }
}

TEST(NpmDocuments, PackageDocumentsKeepTheirValuesAndRefuseWrongTypes) {
  const auto read = json::read_text<NpmPackageDoc>(R"({
      "name":"demo","versions":{"1.0.0":{"dist":{"tarball":"t"}}},
      "description":"A demo","readme":"# Demo",
      "dist-tags":{"latest":"1.2.0","next":"2.0.0-rc.1"},
      "time":{"created":"2026-01-01T00:00:00Z","1.2.0":"2026-02-01T00:00:00Z","created":"again"},
      "maintainers":[{"name":"b","email":"e"},null,"plain"],
      "license":{"type":"MIT","url":"u"}})");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->time->at("created"), "again");  // a repeated map key keeps its later value
  ASSERT_EQ(read->maintainers->size(), 3u);
  EXPECT_EQ((*read->maintainers)[0]["name"], "b");
  EXPECT_TRUE((*read->maintainers)[1].is_null());
  EXPECT_EQ((*read->maintainers)[2], "plain");
  const auto info = package_info_of(*read);
  EXPECT_EQ(info.version, "1.2.0");
  EXPECT_EQ(info.description, "A demo");
  EXPECT_EQ((*info.license)["type"], "MIT");

  const auto bare = json::read_text<NpmPackageDoc>(R"({"dist-tags":{"next":"2"},"license":"MIT"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(package_info_of(*bare).version, std::nullopt);
  EXPECT_EQ(*bare->license, "MIT");
  const auto empty = json::read_text<NpmPackageDoc>("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(
      json::write_text(package_info_of(*empty)),
      R"({"description":null,"readme":null,"version":null,"time":null,"maintainers":null,"license":null})");
  EXPECT_EQ(json::read_text<NpmPackageDoc>(R"({"license":null})")->license, std::nullopt);

  for (const char* broken :
       {R"({"time":{"created":"x","1.0.0":{"when":"y"}}})", R"({"time":{"a":null}})",
        R"({"dist-tags":{"latest":1}})", R"({"readme":7})", R"({"maintainers":{}})",
        R"({"description":"a","description":"b"})", "null", R"("text")"}) {
    EXPECT_FALSE(json::read_text<NpmPackageDoc>(broken).has_value()) << broken;
  }
}

}  // namespace
}  // namespace tvl_models
