// The application list's records: the cache file's strict reader, the
// compact writer, the path key and de-duplication, the icon file an entry
// names, and when the file is stale.
#include "tavrel_lib/apps/app_records.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::apps {
namespace {

TEST(AppCacheReader, AcceptsBothFormsAndRejectsEveryViolation) {
  const AppEntry plain{"A", "/a.app", std::nullopt, std::nullopt};
  const struct {
    const char* name;
    std::string text;
    std::optional<DiskCache> expected;
  } rows[] = {
      {"objects",
       R"({"apps":[{"name":"A","path":"/a.app","icon":null,"icon_path":null}],"cached_at":5})",
       DiskCache{{plain}, 5}},
      {"keys in any order, optional ones left out",
       R"({"cached_at":5,"apps":[{"path":"/a.app","name":"A"}]})", DiskCache{{plain}, 5}},
      {"arrays of three", R"([[["A","/a.app",null]],5])", DiskCache{{plain}, 5}},
      {"arrays of four with an icon array",
       R"({"apps":[["A","/a.app",["d"],"/i.icns"]],"cached_at":5})",
       DiskCache{{{"A", "/a.app", AppIcon{"d"}, "/i.icns"}}, 5}},
      {"unknown keys at every level, repeated",
       R"({"x":1,"x":[{}],"apps":[{"name":"A","path":"/a.app","z":{"q":1},"z":2,"icon":{"image_data":"d","k":0}}],"cached_at":5})",
       DiskCache{{{"A", "/a.app", AppIcon{"d"}, std::nullopt}}, 5}},
      {"white space around", " \t\r\n{\"apps\":[],\"cached_at\":0}\n ", DiskCache{{}, 0}},
      {"the largest time", R"({"apps":[],"cached_at":18446744073709551615})",
       DiskCache{{}, 18446744073709551615u}},
      {"an entry array of two", R"({"apps":[["A","/a.app"]],"cached_at":5})", std::nullopt},
      {"an entry array of five", R"({"apps":[["A","/a.app",null,null,1]],"cached_at":5})",
       std::nullopt},
      {"an empty icon array", R"({"apps":[["A","/a.app",[]]],"cached_at":5})", std::nullopt},
      {"cached_at twice", R"({"apps":[],"cached_at":5,"cached_at":5})", std::nullopt},
      {"a field of an entry twice",
       R"({"apps":[{"name":"A","name":"B","path":"/a.app"}],"cached_at":5})", std::nullopt},
      {"cached_at -1", R"({"apps":[],"cached_at":-1})", std::nullopt},
      {"cached_at 1.5", R"({"apps":[],"cached_at":1.5})", std::nullopt},
      {"cached_at 1e3", R"({"apps":[],"cached_at":1e3})", std::nullopt},
      {"cached_at past 2^64", R"({"apps":[],"cached_at":18446744073709551616})", std::nullopt},
      {"cached_at missing", R"({"apps":[]})", std::nullopt},
      {"text after the value", R"({"apps":[],"cached_at":5} x)", std::nullopt},
      {"a second value", R"({"apps":[],"cached_at":5}{})", std::nullopt},
      {"empty", "", std::nullopt},
      {"truncated", R"({"apps":[{"name":"A")", std::nullopt},
      {"a name that is no string", R"({"apps":[{"name":1,"path":"/a.app"}],"cached_at":5})",
       std::nullopt},
      {"a path missing", R"({"apps":[{"name":"A"}],"cached_at":5})", std::nullopt},
      {"an icon that is a string",
       R"({"apps":[{"name":"A","path":"/a","icon":"d"}],"cached_at":5})", std::nullopt},
      {"apps that is no array", R"({"apps":{},"cached_at":5})", std::nullopt},
      {"nested without end",
       R"({"apps":[],"cached_at":5,"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
       std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(read_disk_cache(row.text), row.expected) << row.name;
  }
}

TEST(AppCacheWriter, WritesEveryKeyCompactInOrderAndReadsBack) {
  const DiskCache cache{{{"Tab\t\"q\" é/\x01", "/a\\b.app", std::nullopt, std::nullopt},
                         {"B", "/b.app", AppIcon{"data:image/png;base64,AA=="}, "/b.icns"}},
                        1700000000};
  const std::string text = write_disk_cache(cache);
  EXPECT_EQ(
      text,
      R"({"apps":[{"name":"Tab\t\"q\" é/\u0001","path":"/a\\b.app","icon":null,"icon_path":null},)"
      R"({"name":"B","path":"/b.app","icon":{"image_data":"data:image/png;base64,AA=="},"icon_path":"/b.icns"}],)"
      R"("cached_at":1700000000})");
  EXPECT_EQ(read_disk_cache(text), cache);
  EXPECT_EQ(write_icon(AppIcon{}), R"({"image_data":null})");
}

TEST(AppRecords, PathKeysAndDuplicates) {
  EXPECT_EQ(path_key("/Applications/Safari.app/"), path_key("/applications/safari.app"));
  EXPECT_EQ(path_key("C:\\Apps\\Tool.exe"), "c:/apps/tool.exe");
  EXPECT_EQ(path_key("/"), "");
  EXPECT_EQ(path_key("/ÄPFEL.app"), "/äpfel.app");
  const auto kept = dedupe_entries({{"Foo", "/Applications/Foo.app", {}, {}},
                                    {"Bar", "/Applications/Bar.app", {}, {}},
                                    {"Foo again", "\\applications\\foo.app/", {}, {}}});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].name, "Foo");
  EXPECT_EQ(kept[1].name, "Bar");
  // Bytes that are not UTF-8 are listed as U+FFFD.
  EXPECT_EQ(to_app_entry({"X", "/odd\xff.app", {}, {}}).path, "/odd\xEF\xBF\xBD.app");
}

TEST(AppRecords, IconIndexAndTheIconFileAnEntryNames) {
  const struct {
    const char* text;
    const char* stripped;
  } rows[] = {{"/X/Icon.icns,0", "/X/Icon.icns"}, {"/X/Icon.icns,-1", "/X/Icon.icns"},
              {"/X/Icon.icns,", "/X/Icon.icns"},  {"/X/Icon.icns,abc", "/X/Icon.icns,abc"},
              {"/X/Icon.icns", "/X/Icon.icns"},   {"/X,1/Icon", "/X,1/Icon"}};
  for (const auto& row : rows) EXPECT_EQ(strip_icon_index(row.text), row.stripped) << row.text;

  tvl_testing::TempDir dir;
  const std::string icon = (dir.path() / "Icon.icns").string();
  std::ofstream(icon) << "icns";
  EXPECT_EQ(resolve_icon_path({"X", "/x", icon + ",0", std::nullopt}), icon);
  EXPECT_EQ(resolve_icon_path({"X", "/x", icon + ",-1", std::nullopt}), icon);
  EXPECT_EQ(resolve_icon_path({"X", "/x", icon + ",abc", "/bin/x"}), "/bin/x");
  EXPECT_EQ(resolve_icon_path({"X", "/x", "/nowhere.icns", "/nowhere/x"}), "/nowhere/x");
  EXPECT_EQ(resolve_icon_path({"X", "/x", std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(to_app_entry({"X", "/x", icon + ",0", std::nullopt}).icon_path, icon);
}

TEST(AppRecords, StaleAfterADayAndNeverFromTheFuture) {
  const std::uint64_t now = 1'800'000'000;
  EXPECT_FALSE(is_stale(now - 86400, now));
  EXPECT_TRUE(is_stale(now - 86401, now));
  EXPECT_FALSE(is_stale(now + 1000, now));
  EXPECT_TRUE(is_stale(0, now));
}

}  // namespace
}  // namespace tavrel_lib::apps
