// Merging two back-up documents by key, on small documents that show each
// rule: what is missing is taken, what both hold is taken once, and every
// record stays listed by its group.

#include "tvl_sync/backup_merge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tvl_sync {
namespace {

using nlohmann::json;

json document(const std::string& root, json groups, json snippets, json files) {
  return {{"version", "3.0"},   {"account_type", "local"}, {"config", json::object()},
          {"root_group", {{"key", root}, {"superKey", ""}, {"children", json::array()}}},
          {"groups", std::move(groups)}, {"snippets", std::move(snippets)}, {"files", std::move(files)}};
}
json snippet(const std::string& key, const std::string& group, const std::string& updated, json files) {
  return {{"key", key}, {"superKey", group}, {"description", key + "@" + updated}, {"updatedat", updated},
          {"files", std::move(files)}};
}
json file(const std::string& key, const std::string& snippet_key, const std::string& content) {
  return {{"key", key}, {"superKey", snippet_key}, {"content", content}};
}
json by_key(const json& list, const std::string& key) {
  for (const auto& r : list) {
    if (r["key"] == key) return r;
  }
  return nullptr;
}

TEST(BackupMerge, TakesWhatIsMissingAndTheLaterOfWhatBothHold) {
  json local = document("group_id_root_a", json::array(),
                        {snippet("snippet_id_both", "group_id_root_a", "2026-01-01T00:00:00Z", {"file_id_b"}),
                         snippet("snippet_id_mine", "group_id_root_a", "2026-01-05T00:00:00Z", {"file_id_m"})},
                        {file("file_id_b", "snippet_id_both", "old"), file("file_id_m", "snippet_id_mine", "mine")});
  local["root_group"]["children"] = {"snippet_id_both", "snippet_id_mine"};
  // Another device's root, a group of its own, a newer copy of the shared
  // snippet, an older copy of this one's, and a shared-namespace record.
  json remote = document(
      "group_id_root_b", {{{"key", "group_id_new"}, {"superKey", "group_id_root_b"}, {"children", {"snippet_id_new"}}}},
      {snippet("snippet_id_both", "group_id_root_b", "2026-01-03T00:00:00Z", {"file_id_b"}),
       snippet("snippet_id_mine", "group_id_root_b", "2026-01-02T00:00:00Z", {"file_id_m"}),
       snippet("snippet_id_new", "group_id_new", "2026-01-04T00:00:00Z", {"file_id_n"}),
       snippet("shared_snippet_id_x", "group_id_root_b", "2026-01-04T00:00:00Z", json::array())},
      {file("file_id_b", "snippet_id_both", "new"), file("file_id_m", "snippet_id_mine", "theirs"),
       file("file_id_n", "snippet_id_new", "n")});
  remote["root_group"]["children"] = {"snippet_id_both", "group_id_new", "snippet_id_mine"};

  const auto merged = merge_backup_documents(local.dump(), remote.dump(), "local");
  ASSERT_TRUE(merged.has_value()) << merged.error().text();
  EXPECT_EQ(merged->taken, (MergeCounts{.groups = 1, .snippets = 2, .files = 2, .clipboard_items = 0}));
  const json out = json::parse(merged->document);
  ASSERT_EQ(out["snippets"].size(), 3u);
  EXPECT_EQ(by_key(out["snippets"], "snippet_id_both")["description"], "snippet_id_both@2026-01-03T00:00:00Z");
  EXPECT_EQ(by_key(out["snippets"], "snippet_id_both")["superKey"], "group_id_root_a");
  EXPECT_EQ(by_key(out["snippets"], "snippet_id_mine")["description"], "snippet_id_mine@2026-01-05T00:00:00Z");
  EXPECT_EQ(by_key(out["files"], "file_id_b")["content"], "new");
  EXPECT_EQ(by_key(out["files"], "file_id_m")["content"], "mine");
  EXPECT_EQ(by_key(out["groups"], "group_id_new")["superKey"], "group_id_root_a");
  EXPECT_EQ(out["root_group"]["key"], "group_id_root_a");
  EXPECT_EQ(out["root_group"]["children"], json({"snippet_id_both", "snippet_id_mine", "group_id_new"}));
  EXPECT_FALSE(out.contains("clipboardItems"));

  // The merged document merged again takes nothing.
  const auto again = merge_backup_documents(merged->document, remote.dump(), "local");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->taken, MergeCounts{});
  EXPECT_EQ(json::parse(again->document), out);
}

// One snippet with one file, as the last sync left it (the base) and as
// each side holds it now: which text stays in the file, and which other
// text the merge hands back to keep as a version and names the snippet by.
TEST(BackupMerge, KeepsTheTextOfEachSnippetBothSidesChangedAsAVersion) {
  constexpr std::int64_t kLastSync = 1768003200;  // 2026-01-10T00:00:00Z
  constexpr std::string_view kBefore = "2026-01-05T00:00:00Z";
  constexpr std::string_view kAfter = "2026-01-12T00:00:00Z";
  constexpr std::string_view kLater = "2026-01-14T00:00:00Z";
  // A side's copy: none when it lacks the snippet.
  struct Copy {
    std::string_view updated;
    std::string_view text;
    std::string_view file = "file_id_f";
  };
  struct Case {
    std::string name;
    std::optional<Copy> local;
    std::optional<Copy> remote;
    std::optional<std::int64_t> last_sync;
    std::string stays;  // the text of file_id_f after the merge; empty for none
    std::vector<KeptText> kept;
  };
  const std::vector<Case> cases = {
      {"changed on neither", Copy{kBefore, "base"}, Copy{kBefore, "base"}, kLastSync, "base", {}},
      {"changed here", Copy{kAfter, "mine"}, Copy{kBefore, "base"}, kLastSync, "mine", {}},
      {"changed there", Copy{kBefore, "base"}, Copy{kAfter, "theirs"}, kLastSync, "theirs", {}},
      {"changed on both, there later", Copy{kAfter, "mine"}, Copy{kLater, "theirs"}, kLastSync, "theirs",
       {{"file_id_f", "mine"}}},
      {"changed on both, here later", Copy{kLater, "mine"}, Copy{kAfter, "theirs"}, kLastSync, "mine",
       {{"file_id_f", "theirs"}}},
      {"changed on both to one text", Copy{kAfter, "same"}, Copy{kLater, "same"}, kLastSync, "same", {}},
      {"never synced, texts differ", Copy{kBefore, "mine"}, Copy{kAfter, "theirs"}, std::nullopt, "theirs",
       {{"file_id_f", "mine"}}},
      {"last sync in milliseconds", Copy{kAfter, "mine"}, Copy{kLater, "theirs"}, kLastSync * 1000, "theirs",
       {{"file_id_f", "mine"}}},
      // The text this side moved to a file of its own goes to the kept
      // copy's file.
      {"changed on both, another file here", Copy{kAfter, "mine", "file_id_g"}, Copy{kLater, "theirs"}, kLastSync,
       "theirs", {{"file_id_f", "mine"}}},
      {"added here", Copy{kAfter, "mine"}, std::nullopt, kLastSync, "mine", {}},
      {"added there", std::nullopt, Copy{kAfter, "theirs"}, kLastSync, "theirs", {}},
      // No deletion is recorded: what one side deleted, the other brings
      // back.
      {"deleted here", std::nullopt, Copy{kBefore, "base"}, kLastSync, "base", {}},
      {"deleted there", Copy{kBefore, "base"}, std::nullopt, kLastSync, "base", {}},
  };
  const auto side = [](const std::optional<Copy>& copy) {
    json doc = document("group_id_root", json::array(), json::array(), json::array());
    if (copy) {
      json s = snippet("snippet_id_s", "group_id_root", std::string(copy->updated), {std::string(copy->file)});
      s["description"] = "greeting";
      doc["snippets"].push_back(std::move(s));
      doc["files"].push_back(file(std::string(copy->file), "snippet_id_s", std::string(copy->text)));
      doc["root_group"]["children"] = {"snippet_id_s"};
    }
    return doc.dump();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merged = merge_backup_documents(side(c.local), side(c.remote), "local", c.last_sync);
    ASSERT_TRUE(merged.has_value()) << merged.error().text();
    const json out = json::parse(merged->document);
    ASSERT_EQ(out["snippets"].size(), 1u);
    const json stays = by_key(out["files"], by_key(out["snippets"], "snippet_id_s")["files"][0]);
    EXPECT_EQ(stays.value("content", ""), c.stays);
    if (c.kept.empty()) {
      EXPECT_TRUE(merged->both_changed.empty());
    } else {
      EXPECT_EQ(merged->both_changed, (std::vector<ChangedOnBoth>{{"snippet_id_s", "greeting", c.kept}}));
    }
  }
}

TEST(BackupMerge, ClipboardEntriesNewByIdAndContentAreAdded) {
  json local = document("group_id_r", json::array(), json::array(), json::array());
  local["clipboardItems"] = {{{"id", "1"}, {"hash", "h1"}}, {{"id", "2"}, {"hash", "h2"}}};
  json remote = local;
  remote["clipboardItems"] = {{{"id", "1"}, {"hash", "h1"}}, {{"id", "3"}, {"hash", "h2"}}, {{"id", "4"}, {"hash", "h4"}}};
  const auto merged = merge_backup_documents(local.dump(), remote.dump(), "local");
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->taken.clipboard_items, 1u);
  EXPECT_EQ(json::parse(merged->document)["clipboardItems"].size(), 3u);
}

TEST(BackupMerge, RefusesWhatAnImportRefuses) {
  const json local = document("group_id_r", json::array(), json::array(), json::array());
  struct Case {
    json remote;
    std::string error;
  };
  json other_version = local;
  other_version["version"] = "1.0";
  json other_kind = local;
  other_kind["account_type"] = "github";
  const std::vector<Case> cases = {
      {other_version, "Database error: Invalid operation: Unsupported backup version: 1.0"},
      {other_kind, "Database error: Invalid operation: Backup account type 'github' does not match current 'local'"},
      {json::array(), "JSON error: Remote backup is not a JSON object"},
  };
  for (const auto& c : cases) {
    const auto merged = merge_backup_documents(local.dump(), c.remote.dump(), "local");
    ASSERT_FALSE(merged.has_value()) << c.error;
    EXPECT_EQ(merged.error().text(), c.error);
  }
}

}  // namespace
}  // namespace tvl_sync
