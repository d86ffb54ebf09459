#include "tvl_sync/group_rebase.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tvl_models/group.h"

namespace tvl_sync::group_rebase {
namespace {

using Opt = std::optional<std::string>;

TEST(MergeThreeWay, OneSideChangedTakesItsValueBothChangedKeepLocalWithAConflict) {
  struct Case {
    const char* local;
    const char* remote;
    const char* base;
    const char* value;
    bool conflict;
  };
  const std::vector<Case> cases = {
      {"same", "same", "old", "same", false},    // both sides agree
      {"old", "new", "old", "new", false},       // only the remote changed
      {"new", "old", "old", "new", false},       // only the local changed
      {"mine", "theirs", "old", "mine", true},   // both changed
      {"", "remote", "", "remote", false},       // an empty text is a value like any other
      {"Title", "title", "TITLE", "Title", true},  // case counts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merge_three_way(c.local, c.remote, c.base), (Merged<std::string>{c.value, c.conflict}))
        << c.local << "/" << c.remote << "/" << c.base;
  }
}

TEST(MergeThreeWay, AnAbsentParentIsAValueOfItsOwn) {
  struct Case {
    Opt local, remote, base, value;
    bool conflict;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "g1", std::nullopt, "g1", false},
      {"g1", std::nullopt, std::nullopt, "g1", false},
      {"g1", "g2", std::nullopt, "g1", true},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {std::nullopt, std::nullopt, "g1", std::nullopt, false},
      {"g1", std::nullopt, "g1", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merge_three_way_optional(c.local, c.remote, c.base), (Merged<Opt>{c.value, c.conflict}));
  }
}

TEST(CloudParentId, TheRootAndTheEmptyKeyHaveNoParent) {
  EXPECT_EQ(cloud_parent_id(""), std::nullopt);
  EXPECT_EQ(cloud_parent_id("group_root_id_"), std::nullopt);
  EXPECT_EQ(cloud_parent_id("group_root_id_local"), std::nullopt);
  EXPECT_EQ(cloud_parent_id("group_root_id"), Opt("group_root_id"));  // 13 bytes: not the root
  EXPECT_EQ(cloud_parent_id("group_id_1"), Opt("group_id_1"));
  EXPECT_EQ(cloud_parent_id("Group_root_id_x"), Opt("Group_root_id_x"));
}

TEST(GroupBaseline, TakesTheCloudFormOfTheParent) {
  tvl_models::Group group;
  group.title = "Work";
  group.prefix = ";";
  group.super_key = "group_root_id_local";
  EXPECT_EQ(group_baseline(group, 4), (GroupBaseline{"Work", ";", std::nullopt, 4}));
  group.super_key = "group_id_9";
  EXPECT_EQ(group_baseline(group, 0).parent_id, Opt("group_id_9"));
}

TEST(RebaseGroup, WithoutABaseTheLocalValuesStayAndNothingConflicts) {
  const GroupBaseline local{"Mine", "m", "g1", 3};
  const GroupBaseline remote{"Theirs", "m", "g1", 8};
  EXPECT_EQ(rebase_group(local, remote, std::nullopt), (RebasedGroup{local, true, false}));
  EXPECT_EQ(rebase_group(local, {"Mine", "m", "g1", 8}, std::nullopt), (RebasedGroup{local, false, false}));
}

TEST(RebaseGroup, FieldByFieldAgainstTheBase) {
  const GroupBaseline base{"Old", "o", "g1", 1};
  struct Case {
    const char* name;
    GroupBaseline local, remote;
    RebasedGroup expected;
  };
  const std::vector<Case> cases = {
      {"the base is the remote: local wins, the cloud is behind", {"New", "o", "g1", 2}, base,
       {{"New", "o", "g1", 2}, true, false}},
      {"the base is the local: the remote is taken over", {"Old", "o", "g1", 2}, {"Renamed", "r", std::nullopt, 9},
       {{"Renamed", "r", std::nullopt, 2}, false, false}},
      {"one field each", {"New", "o", "g1", 2}, {"Old", "x", "g2", 9}, {{"New", "x", "g2", 2}, true, false}},
      {"both renamed differently", {"Mine", "o", "g1", 2}, {"Theirs", "x", "g1", 9},
       {{"Mine", "x", "g1", 2}, true, true}},
      {"both renamed alike", {"Same", "o", "g1", 2}, {"Same", "o", "g1", 9}, {{"Same", "o", "g1", 2}, false, false}},
      {"both moved apart", {"Old", "o", "g2", 2}, {"Old", "o", std::nullopt, 9}, {{"Old", "o", "g2", 2}, true, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(rebase_group(c.local, c.remote, base), c.expected) << c.name;
}

}  // namespace
}  // namespace tvl_sync::group_rebase
