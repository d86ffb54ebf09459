#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

#include <nlohmann/json.hpp>

#include "library_fixture.h"
#include "trigger_reads_ahead.h"
#include "tvl_testing/cores.h"
#include "tvl_testing/numbered_library.h"
#include "tvl_testing/resident_pages.h"

namespace tvl_db {
namespace {

using testing_support::LibraryTest;
using testing_support::ok;

// Where two lists first differ, in words; empty where they are equal.
std::string first_difference(std::span<const TriggerEntry> got,
                             std::span<const TriggerEntry> wanted);

// Where a list's abbreviations, in order, first differ from `wanted`, in
// words; empty where they are the same.
std::string first_abbr_difference(const std::vector<std::string>& got, const std::vector<std::string>& wanted) {
  const auto [at, _] = std::ranges::mismatch(got, wanted);
  const auto i = static_cast<std::size_t>(at - got.begin());
  if (got.size() == wanted.size() && i == got.size()) return "";
  return fmt::format("entry {} of {}: {}, not {} (of {})", i, got.size(), i < got.size() ? got[i] : "nothing",
                     i < wanted.size() ? wanted[i] : "nothing", wanted.size());
}

class TriggerTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    rebuilt_ = db_->on_triggers_rebuilt([this](std::span<const TriggerEntry> list) {
      ++rebuilds_;
      rebuilt_size_ = list.size();
    });
  }
  void TearDown() override { rebuilt_.reset(); }

  std::vector<std::string> abbrs() {
    std::vector<std::string> out;
    for (const auto& e : *ok(db_->reset_triggers())) out.emplace_back(e.abbr_prefix());
    return out;
  }

  void put_file(File f) { ok(db_->update_file(f.key, f)); }

  // Stores the shared copy, from the server `id`, of the snippet `s` with
  // its first file; gives the copy's snippet key.
  std::string put_shared_copy(const std::string& id, const Snippet& s) {
    const std::string shared_snippet = "shared_snippet_id_" + id + "_" + s.key;
    const std::string shared_file = "shared_file_id_" + id + "_" + s.files[0];
    File copy = file(s.files[0]).value();
    copy.key = shared_file;
    copy.super_key = shared_snippet;
    ok(db_->put(shared_file, copy.serialize()));
    ok(db_->put(shared_snippet,
                Snippet{.key = shared_snippet, .super_key = "shared_group_id_" + id, .files = {shared_file}}.serialize()));
    return shared_snippet;
  }

  // The list a handle on a copy of the store, reading on one thread and
  // keeping no summaries of the scan, makes from scratch.
  std::vector<TriggerEntry> one_thread_build() {
    tvl_testing::TempDir copy;
    auto fresh = fresh_copy(copy, OpenOptions{.read_library_side_by_side = false, .summarize_in_scan = false});
    return fresh ? *ok(fresh->reset_triggers()) : std::vector<TriggerEntry>{};
  }
  // How a first build may read: its texts in the map and through the
  // store's file, with the scan's summaries, and side by side without.
  static std::vector<OpenOptions> first_build_reads() {
    return {OpenOptions{.read_library_through_file_above = 0}, OpenOptions{},
            OpenOptions{.summarize_in_scan = false}};
  }
  static std::string read_as(const OpenOptions& options) {
    return fmt::format("through the file above {}, summaries {}", options.read_library_through_file_above,
                       options.summarize_in_scan);
  }
  // The first build of a fresh copy of the store, read each way, lists
  // `wanted` entry for entry.
  void expect_first_builds_list(std::span<const TriggerEntry> wanted) {
    for (const OpenOptions& options : first_build_reads()) {
      SCOPED_TRACE(read_as(options));
      tvl_testing::TempDir copy;
      auto fresh = fresh_copy(copy, options);
      ASSERT_TRUE(fresh);
      EXPECT_EQ(first_difference(*ok(fresh->reset_triggers()), wanted), "");
    }
  }
  // The file `key` stored again with no abbreviation, straight to the store.
  void put_blank_abbr(const std::string& key) {
    File blank = file(key).value();
    blank.abbr = "";
    ok(db_->put(blank.key, blank.serialize()));
  }
  // After the writes straight to the store since the list `first`, the
  // next build differs from it and lists what a one-thread build does.
  TriggerList expect_rebuilt_as_one_thread_builds(std::span<const TriggerEntry> first) {
    ok(db_->flush());
    TriggerList rebuilt = ok(db_->reset_triggers());
    EXPECT_NE(first_difference(*rebuilt, first), "");
    EXPECT_EQ(first_difference(*rebuilt, one_thread_build()), "");
    return rebuilt;
  }
  // The handle closed and opened again with `options`, as a start leaves it.
  void reopen_as_started(OpenOptions options) {
    rebuilt_.reset();
    db_.reset();
    options.credentials.use_keyring = false;
    db_ = ok(Database::open(dir_.path().string(), options));
  }

  // The list a handle on a copy of the store, which has built nothing yet,
  // makes from scratch.
  std::vector<TriggerEntry> full_rebuild() {
    tvl_testing::TempDir copy;
    auto fresh = fresh_copy(copy);
    if (!fresh) return {};
    return *ok(fresh->reset_triggers());
  }

  // Groups, snippets and files of every kind a first build reads, from
  // `kEveryKindSnippets` snippets (see its definition); flushed.
  static constexpr int kEveryKindSnippets = 600;
  void put_library_of_every_kind();

  struct Edit {
    const char* edit;
    std::function<void()> apply;
  };

  std::atomic<int> rebuilds_{0};
  std::atomic<std::size_t> rebuilt_size_{0};
  Subscription rebuilt_;
};

TEST_F(TriggerTest, EmptyTreeGivesAnEmptyListAndTellsTheSubscribers) {
  EXPECT_TRUE(db_->get_triggers()->empty());
  const int before = rebuilds_;
  EXPECT_TRUE(ok(db_->reset_triggers())->empty());
  EXPECT_EQ(rebuilds_ - before, 1);
  EXPECT_EQ(rebuilt_size_.load(), 0u);
}

TEST_F(TriggerTest, EntriesCarryTheirImmediateGroup) {
  const auto outer = add_group("Outer", root_);
  const auto inner = add_group("Inner", outer);
  ok(db_->update_group_prefix(outer, ";"));
  ok(db_->update_group_prefix(inner, "/"));
  ok(db_->update_group_expand_in(outer, {"@", {"editor"}}));
  ok(db_->update_group_expand_when(outer, "space"));
  const Snippet in_outer = add_snippet(outer, "outer snippet", {"abcd", "own"});
  File own = file(in_outer.files[1]).value();
  own.expand_in = ExpandIn{"-", {"term"}};
  put_file(own);
  add_snippet(inner, "inner snippet", {"xy"});

  const TriggerList list = ok(db_->reset_triggers());
  ASSERT_EQ(list->size(), 3u);
  // Inner was made first, so Outer lists it before its own snippet.
  EXPECT_EQ((*list)[0].abbr_prefix(), "/xy");  // the nested group's prefix only
  EXPECT_EQ((*list)[0].group_key(), inner);
  EXPECT_EQ((*list)[0].expand_in(), (ExpandIn{"*", {}}));
  const TriggerEntry& entry = (*list)[1];
  EXPECT_EQ(entry.abbr_prefix(), ";abcd");
  EXPECT_EQ(entry.group_key(), outer);
  EXPECT_EQ(entry.expand_in(), (ExpandIn{"@", {"editor"}}));
  EXPECT_EQ(entry.expand_when(), "space");
  EXPECT_EQ(entry.snippet_title(), "outer snippet");
  EXPECT_EQ(ok(db_->current_content(entry)), "text of abcd");
  EXPECT_EQ((*list)[2].expand_in(), (ExpandIn{"-", {"term"}}));
  EXPECT_EQ(db_->get_triggers(), list);
}

TEST_F(TriggerTest, FilesThatCannotTrigger) {
  const Snippet s = add_snippet(root_, "s", {"live", "gone", "blank", "voice"});
  File gone = file(s.files[1]).value();
  gone.valid = 0;
  put_file(gone);
  File blank = file(s.files[2]).value();
  blank.abbr = " \t\u3000";
  put_file(blank);
  File voice = file(s.files[3]).value();
  voice.abbr = "  ";
  voice.voice_alias = {" ", "say hello"};
  put_file(voice);
  EXPECT_EQ(abbrs(), (std::vector<std::string>{"live", "  "}));

  ok(db_->update_snippet_flag(s.key, 3));
  EXPECT_TRUE(abbrs().empty());
}

TEST_F(TriggerTest, TriggerOptionsResolveAgainstTheSettings) {
  const struct {
    std::optional<std::vector<std::string>> group_keys;
    std::optional<bool> group_need;
    bool settings_need;
    std::vector<std::string> keys;
    bool need;
  } cases[] = {
      {std::nullopt, std::nullopt, true, {"tab"}, true},
      {std::vector<std::string>{}, true, false, {"tab"}, true},
      {std::vector<std::string>{}, false, true, {}, false},
      {std::vector<std::string>{"enter"}, std::nullopt, true, {"enter"}, true},
  };
  const auto g = add_group("G", root_);
  add_snippet(g, "s", {"ab"});
  for (const auto& c : cases) {
    use_settings("local", {"tab"}, c.settings_need);
    ok(db_->update_group_trigger_keys(g, c.group_keys));
    ok(db_->update_group_enable_trigger_key(g, c.group_need));
    const auto list = ok(db_->reset_triggers());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().effective_trigger_keys(), c.keys);
    EXPECT_EQ(list->front().effective_enable_trigger_key(), c.need);
  }
  ok(db_->put("config_id_shared", "garbage"));  // the defaults serve
  EXPECT_EQ(ok(db_->reset_triggers())->size(), 1u);
}

TEST_F(TriggerTest, SharedCopiesStandInForParkedGroups) {
  const auto personal = add_group("Mine", root_);
  const Snippet s = add_snippet(personal, "s", {"pp"});
  const std::string id = "S1";
  const std::string shared_group = "shared_group_id_" + id;
  const std::string shared_file = "shared_file_id_" + id + "_" + s.files[0];
  const std::string shared_snippet = put_shared_copy(id, s);
  ok(db_->put(shared_group, Group{.key = shared_group, .children = {shared_snippet}}.serialize()));

  // Not linked: the personal file yields the entry, its shared duplicate none.
  auto list = ok(db_->reset_triggers());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().group_key(), personal);

  // Linked and the copy stored: parked, the shared copy stands in.
  Group linked = group(personal);
  linked.cloud_shared_group_id = id;
  ok(db_->put(personal, linked.serialize()));
  list = ok(db_->reset_triggers());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().group_key(), shared_group);
  EXPECT_EQ(list->front().file_key(), shared_file);
}

// What an entry listed before a write expands to after it, whether or not
// the list was rebuilt since: the text stored now, or nothing where the
// abbreviation no longer names that file.
TEST_F(TriggerTest, AnEntryExpandsTheContentStoredNowOrNothing) {
  struct Case {
    const char* write;
    std::function<void(File&)> change;  // none: the record is removed
    bool rebuilt;                       // written through the library, which rebuilds the list
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"nothing", [](File&) {}, true, "text of ab"},
      {"new text", [](File& f) { f.content = "new text"; }, true, "new text"},
      {"new text, list not rebuilt", [](File& f) { f.content = "newer"; }, false, "newer"},
      {"new name only", [](File& f) { f.filename = "renamed"; }, false, "text of ab"},
      {"another abbreviation", [](File& f) { f.abbr = "cd"; }, true, std::nullopt},
      {"another abbreviation, list not rebuilt", [](File& f) { f.abbr = "cd"; }, false, std::nullopt},
      {"deleted but not yet synced", [](File& f) { f.valid = 0; }, false, std::nullopt},
      {"record gone", nullptr, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write);
    const Snippet s = add_snippet(root_, c.write, {"ab"});
    const TriggerList listed = ok(db_->reset_triggers());
    const auto entry = std::ranges::find(*listed, s.files[0], [](const TriggerEntry& e) { return e.file_key(); });
    ASSERT_NE(entry, listed->end());
    File stored = file(s.files[0]).value();
    if (!c.change) {
      ok(db_->remove_key(stored.key));
    } else {
      c.change(stored);
      if (c.rebuilt) {
        put_file(stored);
      } else {
        ok(db_->put(stored.key, stored.serialize()));
      }
    }
    EXPECT_EQ(ok(db_->current_content(*entry)), c.want);
    ok(db_->delete_snippet(s.key));
  }
}

TEST_F(TriggerTest, SnapshotsStayAsTheyWereAndTheNewestWins) {
  add_snippet(root_, "s", {"one"});
  const TriggerList before = db_->get_triggers();
  ASSERT_EQ(before->size(), 1u);
  const Snippet more = add_snippet(root_, "t", {"two"});
  EXPECT_EQ(before->size(), 1u);  // an old snapshot never changes
  EXPECT_EQ(db_->get_triggers()->size(), 2u);

  // Rebuilds racing with edits: the list installed last reflects the tree
  // as it was last changed.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        if (t == 0) {
          EXPECT_TRUE(db_->create_file(more.key, file_input("k" + std::to_string(i), "c")).has_value());
        } else {
          EXPECT_TRUE(db_->reset_triggers().has_value());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(db_->get_triggers()->size(), 7u);
}

// Start-up builds the first list off the main thread while keys may
// already arrive: a reader in that time gets the whole library (waiting for
// it), never the empty list of a fresh handle; the builder, which reads the
// list it replaces, does not wait for itself.
TEST_F(TriggerTest, AReaderDuringAHeldFirstBuildGetsTheWholeList) {
  add_snippet(root_, "s", {"one", "two"});
  add_snippet(root_, "t", {"three"});
  db_.reset();
  OpenOptions options;
  options.credentials.use_keyring = false;
  db_ = ok(Database::open(dir_.path().string(), options));
  ASSERT_TRUE(db_->get_triggers()->empty());

  db_->hold_triggers();
  std::promise<std::size_t> seen;
  std::thread reader([&] { seen.set_value(db_->get_triggers()->size()); });
  auto answer = seen.get_future();
  // The reader is held until a build has finished.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  std::thread builder([&] { EXPECT_EQ(ok(db_->build_held_triggers())->size(), 3u); });
  EXPECT_EQ(answer.get(), 3u);
  builder.join();
  reader.join();
  // Released: later readers answer at once.
  EXPECT_EQ(db_->get_triggers()->size(), 3u);
}

// An edit whose rebuild starts while the held build has not: the edit waits
// for it (instead of holding the library copy the build needs), and its own
// list, started later, is the one installed.
TEST_F(TriggerTest, AnEditDuringAHeldFirstBuildWaitsForItAndWins) {
  add_snippet(root_, "s", {"one"});
  db_->hold_triggers();
  auto edited = std::async(std::launch::async, [&] { return add_snippet(root_, "t", {"two"}).key; });
  // Give the edit time to reach its rebuild before the held one starts.
  EXPECT_EQ(edited.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  auto built = std::async(std::launch::async, [&] { return db_->build_held_triggers().has_value(); });
  ASSERT_EQ(built.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the held build is stuck";
  ASSERT_EQ(edited.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the edit is stuck";
  EXPECT_TRUE(built.get());
  edited.get();
  EXPECT_EQ(db_->get_triggers()->size(), 2u);
}

// A rebuild writes over a list it retired only once nobody holds it.
TEST_F(TriggerTest, AListAReaderHoldsIsNeverWrittenOver) {
  const Snippet s = add_snippet(root_, "s", {"one", "two"});
  const TriggerList held = db_->get_triggers();
  const std::vector<TriggerEntry> as_read = *held;
  for (int i = 0; i < 4; ++i) {
    File f = file(s.files[0]).value();
    f.abbr = "edit" + std::to_string(i);
    put_file(f);
    ok(db_->update_snippet_description(s.key, "s" + std::to_string(i)));
    ok(db_->reset_triggers());
  }
  EXPECT_EQ(db_->get_triggers()->front().abbr_prefix(), "edit3");
  EXPECT_EQ(*held, as_read);
}

// An entry copied out of the list keeps its texts while the rebuilds after
// it retire that list and write over it; the entries they carry over from
// one list to the next keep theirs.
TEST_F(TriggerTest, AnEntryCopiedOutOfAListOutlivesTheListsAfterIt) {
  const std::string title(300, 't');  // far past a string's own room
  const Snippet kept = add_snippet(root_, title, {"kept"});
  const Snippet edited = add_snippet(root_, "e", {"one"});
  const auto of_kept = [&](const std::vector<TriggerEntry>& list) {
    return std::ranges::find(list, kept.files[0], &TriggerEntry::file_key);
  };
  std::optional<TriggerEntry> copy;
  {
    const TriggerList list = db_->get_triggers();
    ASSERT_NE(of_kept(*list), list->end());
    copy = *of_kept(*list);
  }
  const tvl_models::TriggerEntryFields as_read = copy->fields();
  EXPECT_EQ(as_read.snippet_title, title);
  EXPECT_EQ(as_read.abbr_prefix, "kept");
  for (int i = 0; i < 6; ++i) {
    File f = file(edited.files[0]).value();
    f.abbr = "edit" + std::to_string(i);
    put_file(f);
    ok(db_->reset_triggers());
  }
  EXPECT_EQ(copy->fields(), as_read);
  const TriggerList now = db_->get_triggers();
  ASSERT_NE(of_kept(*now), now->end());
  EXPECT_EQ(*of_kept(*now), *copy);
  EXPECT_EQ(*now, full_rebuild());
}

// The walks keep the library in memory between rebuilds: a change by any
// write path, one that removes a record or leaves bytes that are not UTF-8,
// is what the next rebuild reads.
TEST_F(TriggerTest, EveryWriteReachesTheNextRebuild) {
  const Snippet s = add_snippet(root_, "s", {"one", "two"});
  ASSERT_EQ(abbrs(), (std::vector<std::string>{"one", "two"}));

  File first = file(s.files[0]).value();
  first.abbr = "uno";
  ok(db_->put(first.key, first.serialize()));  // the raw write path
  EXPECT_EQ(abbrs(), (std::vector<std::string>{"uno", "two"}));

  ok(db_->remove_key(s.files[1]));  // a listed file that is gone is passed over
  EXPECT_EQ(abbrs(), (std::vector<std::string>{"uno"}));

  std::string broken = first.serialize();
  broken.replace(broken.find("uno"), 3, "u\xffo");
  ok(db_->put(first.key, broken));
  EXPECT_EQ(abbrs(), (std::vector<std::string>{"u\xef\xbf\xbdo"}));

  ok(db_->put(first.key, "not json"));  // an unreadable file is not live
  EXPECT_TRUE(abbrs().empty());
  ok(db_->put(first.key, first.serialize()));
  EXPECT_EQ(abbrs(), (std::vector<std::string>{"uno"}));
}

// A rebuild after an edit reuses what the last one made of everything the
// edit left alone: after each edit of a table, the list is the one a
// handle that never built one (a copy of the store) makes from scratch.
TEST_F(TriggerTest, AfterEachEditTheListIsWhatAFullRebuildGives) {
  const auto work = add_group("Work", root_);
  const auto home = add_group("Home", root_);
  const auto inner = add_group("Inner", work);
  ok(db_->update_group_prefix(work, ";"));
  const Snippet mail = add_snippet(work, "mail", {"ml", "sig"});
  const Snippet addr = add_snippet(inner, "address", {"adr"});
  const Snippet note = add_snippet(home, "note", {"nt"});
  const std::string id = "S7";
  const std::string shared_group = "shared_group_id_" + id;
  const std::string shared_snippet = "shared_snippet_id_" + id + "_" + note.key;
  const std::string shared_file = "shared_file_id_" + id + "_" + note.files[0];
  ok(db_->reset_triggers());

  const Edit edits[] = {
      {"add a snippet", [&] { add_snippet(inner, "new", {"nw"}); }},
      {"change an abbreviation",
       [&] {
         File f = file(mail.files[1]).value();
         f.abbr = "signature";
         put_file(f);
       }},
      {"change a description", [&] { ok(db_->update_snippet_description(mail.key, "mail!")); }},
      {"move between groups", [&] { ok(db_->move_snippet(addr.key, home)); }},
      {"change a group's prefix", [&] { ok(db_->update_group_prefix(home, "/")); }},
      {"change a group's scope",
       [&] {
         ok(db_->update_group_expand_in(work, {"-", {"term"}}));
       }},
      {"change a group's trigger keys",
       [&] {
         ok(db_->update_group_trigger_keys(inner, std::vector<std::string>{"tab"}));
         ok(db_->update_group_enable_trigger_key(inner, true));
       }},
      {"change the settings", [&] { use_settings("local", {"enter"}, true); }},
      {"move a group", [&] { ok(db_->move_group(inner, home)); }},
      {"add a snippet in a new nested group",
       [&] { add_snippet(add_group("Deeper", inner), "deep", {"dp"}); }},
      {"change the options of a group with children",
       [&] {
         ok(db_->update_group_prefix(home, "!"));
         ok(db_->update_group_expand_in(home, {"+", {"mail"}}));
       }},
      {"rename a group with children", [&] { ok(db_->update_group_title(home, "House")); }},
      // Its snippets are out of one rebuild and back in the next, unchanged.
      {"take a group out of the tree",
       [&] {
         Group root = group(root_);
         std::erase(root.children, home);
         ok(db_->put(root_, root.serialize()));
         ok(db_->flush());
       }},
      {"an edit elsewhere", [&] { ok(db_->update_snippet_description(mail.key, "mail again")); }},
      {"put it back",
       [&] {
         Group root = group(root_);
         root.children.insert(root.children.begin(), home);
         ok(db_->put(root_, root.serialize()));
         ok(db_->flush());
       }},
      {"store a shared copy",
       [&] {
         File copy = file(note.files[0]).value();
         copy.key = shared_file;
         copy.super_key = shared_snippet;
         copy.abbr = "shared";
         ok(db_->put(shared_file, copy.serialize()));
         ok(db_->put(shared_snippet, Snippet{.key = shared_snippet,
                                             .super_key = shared_group,
                                             .description = "shared note",
                                             .files = {shared_file}}
                                         .serialize()));
         ok(db_->put(shared_group,
                     Group{.key = shared_group, .title = "Team", .children = {shared_snippet}}.serialize()));
         ok(db_->flush());
       }},
      {"blank the personal copy of a shared file",
       [&] {
         File f = file(note.files[0]).value();
         f.abbr = "";
         ok(db_->put(f.key, f.serialize()));
         ok(db_->flush());
       }},
      {"disable a group: park it behind the shared copy",
       [&] {
         Group g = group(home);
         g.cloud_shared_group_id = id;
         ok(db_->put(home, g.serialize()));
         ok(db_->flush());
       }},
      {"a file that does not read",
       [&] {
         ok(db_->put(mail.files[0], "not json"));
         ok(db_->flush());
       }},
      {"delete a file", [&] { ok(db_->delete_file_from_snippet(mail.key, mail.files[1])); }},
      {"delete a snippet", [&] { ok(db_->delete_snippet(note.key)); }},
      {"delete a group", [&] { ok(db_->delete_group(work)); }},
  };
  for (const auto& e : edits) {
    e.apply();
    const TriggerList incremental = ok(db_->reset_triggers());
    EXPECT_EQ(*incremental, full_rebuild()) << "after: " << e.edit;
    EXPECT_EQ(*db_->get_triggers(), *incremental) << "after: " << e.edit;
  }
}

// A rebuild after edits that leave every snippet's count of entries as it
// was redoes only the edited snippets and writes their entries where the
// last list held theirs; edits that change a count, list a snippet twice or
// are too many to recall walk everything. Either way the list is the one a
// handle that never built one makes, whether the engine holds on to every
// list (so that no retired one can be written over) or lets each go.
TEST_F(TriggerTest, AfterEditsInPlaceTheListIsWhatAFullRebuildGives) {
  const auto work = add_group("Work", root_);
  const auto home = add_group("Home", root_);
  ok(db_->update_group_prefix(work, ";"));
  const Snippet mail = add_snippet(work, "mail", {"ml", "sig"});
  const Snippet addr = add_snippet(work, "address", {"adr"});
  const Snippet note = add_snippet(home, "note", {"nt"});
  const Snippet quiet = add_snippet(home, "quiet", {""});  // makes no entry
  const File street = file(addr.files[0]).value();

  // Written the way a sync writes, with no rebuild of their own, so that
  // several can come before one rebuild.
  auto put_snippet = [&](const std::string& key, const std::function<void(Snippet&)>& change) {
    Snippet s = snippet_raw(key).value();
    change(s);
    ok(db_->put(key, s.serialize()));
  };
  auto put_abbr = [&](const std::string& key, const std::string& abbr) {
    File f = file(key).value();
    f.abbr = abbr;
    ok(db_->put(key, f.serialize()));
  };
  const Edit edits[] = {
      {"a description",
       [&] { put_snippet(mail.key, [](Snippet& s) { s.description = "mail!"; }); }},
      {"an abbreviation, through its file", [&] { put_abbr(mail.files[1], "signature"); }},
      {"one snippet twice and another once",
       [&] {
         put_abbr(addr.files[0], "home");
         put_abbr(addr.files[0], "street");
         put_abbr(note.files[0], "memo");
       }},
      {"the other file of the same snippet", [&] { put_abbr(mail.files[0], "letter"); }},
      {"a file loses its abbreviation", [&] { put_abbr(mail.files[0], ""); }},
      {"and has it back", [&] { put_abbr(mail.files[0], "ml"); }},
      {"a snippet that made nothing makes an entry", [&] { put_abbr(quiet.files[0], "hush"); }},
      {"a file that stops being live",
       [&] {
         File f = file(addr.files[0]).value();
         f.valid = 0;
         ok(db_->put(f.key, f.serialize()));
       }},
      {"it is live again",
       [&] {
         File f = ok(db_->get_file(addr.files[0])).value();
         f.valid = 1;
         ok(db_->put(f.key, f.serialize()));
       }},
      {"a snippet deleted here",
       [&] {
         put_snippet(note.key, [](Snippet& s) { s.flag = tvl_models::kSnippetDeletedLocally; });
       }},
      {"and taken back",
       [&] { put_snippet(note.key, [](Snippet& s) { s.flag = tvl_models::kSnippetInStep; }); }},
      {"a file that does not read", [&] { ok(db_->put(addr.files[0], "not json")); }},
      {"it reads again", [&] { ok(db_->put(street.key, street.serialize())); }},
      {"more edits than are recalled",
       [&] {
         for (int i = 0; i < 300; ++i) put_abbr(note.files[0], "n" + std::to_string(i));
       }},
      {"an edit after them", [&] { put_abbr(mail.files[1], "sig"); }},
      {"a group change", [&] { ok(db_->update_group_prefix(home, "/")); }},
      {"an edit after it", [&] { put_abbr(note.files[0], "nt"); }},
      {"the snippet listed a second time",
       [&] {
         Group g = group(home);
         g.children.push_back(mail.key);
         ok(db_->put(home, g.serialize()));
       }},
      {"an edit of it",
       [&] { put_snippet(mail.key, [](Snippet& s) { s.description = "twice"; }); }},
      {"an edit of another", [&] { put_abbr(note.files[0], "nota"); }},
  };
  for (const bool hold_every_list : {false, true}) {
    std::vector<std::pair<TriggerList, std::vector<TriggerEntry>>> held;
    for (const auto& e : edits) {
      e.apply();
      const TriggerList incremental = ok(db_->reset_triggers());
      if (hold_every_list) held.emplace_back(incremental, *incremental);
      EXPECT_EQ(*incremental, full_rebuild())
          << "after: " << e.edit << (hold_every_list ? ", lists held" : "");
      EXPECT_EQ(*db_->get_triggers(), *incremental) << "after: " << e.edit;
    }
    // A list once handed out never changes.
    for (const auto& [list, as_read] : held) EXPECT_EQ(*list, as_read);
    // The second round starts from the tree as the first left it.
    Group g = group(home);
    std::erase(g.children, mail.key);
    ok(db_->put(home, g.serialize()));
    ok(db_->reset_triggers());
  }
}

// The rebuild reads a snippet for itself and keeps only its entries, while a
// search keeps the snippet as read: whichever ran first, an edit of a file
// that two snippets list, of a file listed before it was stored, or a
// rescan that drops records reaches both, and each answers as a handle that
// read nothing before.
TEST_F(TriggerTest, RebuildsAndSearchesBothFollowEveryEditInEitherOrder) {
  const auto work = add_group("Work", root_);
  const Snippet mail = add_snippet(work, "mail", {"ml", "sig"});
  const Snippet copy = add_snippet(work, "copy", {"cp"});
  const Snippet waits = add_snippet(work, "waits", {"wt"});
  const std::string late_key = "file_id_late";
  // Records written raw, as a sync writes them, with no rebuild of their own.
  auto put = [&](const auto& record) { ok(db_->put(record.key, record.serialize())); };
  auto put_abbr = [&](const std::string& key, const std::string& abbr) {
    File f = file(key).value();
    f.abbr = abbr;
    f.content = "text of " + abbr;
    put(f);
  };
  // One file listed by two snippets, and one listed before it exists.
  Snippet copied = snippet_raw(copy.key).value();
  copied.files.push_back(mail.files[0]);
  put(copied);
  Snippet waiting = snippet_raw(waits.key).value();
  waiting.files.push_back(late_key);
  put(waiting);
  File late = file(waits.files[0]).value();
  late.key = late_key;
  late.super_key = waits.key;
  Snippet many = snippet_raw(waits.key).value();
  many.key = "snippet_id_many";
  many.files.clear();

  const Edit edits[] = {
      {"the file two snippets list", [&] { put_abbr(mail.files[0], "both"); }},
      {"the file listed before it was stored appears",
       [&] {
         late.abbr = "late";
         late.content = "text of late";
         put(late);
       }},
      {"and changes", [&] { put_abbr(late_key, "later"); }},
      {"and goes", [&] { ok(db_->apply({{late_key, std::nullopt}})); }},
      {"and comes back", [&] { put(late); }},
      {"a snippet deleted here",
       [&] {
         copied.flag = tvl_models::kSnippetDeletedLocally;
         put(copied);
       }},
      {"the shared file again", [&] { put_abbr(mail.files[0], "again"); }},
      {"a snippet of many files with long keys",
       [&] {
         std::vector<KeyWrite> writes;
         File f = file(waits.files[0]).value();
         f.super_key = many.key;
         for (int i = 0; i < 2000; ++i) {
           f.key = "file_id_" + std::string(40, 'm') + std::to_string(i);
           f.abbr = "m" + std::to_string(i);
           many.files.push_back(f.key);
           writes.push_back({f.key, f.serialize()});
         }
         writes.push_back({many.key, many.serialize()});
         Group g = group(work);
         g.children.push_back(many.key);
         writes.push_back({g.key, g.serialize()});
         ok(db_->apply(writes));
       }},
      {"most of them gone",
       [&] {
         std::vector<KeyWrite> writes;
         for (std::size_t i = 10; i < many.files.size(); ++i) writes.push_back({many.files[i], std::nullopt});
         ok(db_->apply(writes));
       }},
      {"one left changes",
       [&] {
         File f = file(waits.files[0]).value();
         f.key = many.files[3];
         f.super_key = many.key;
         f.abbr = "kept";
         put(f);
       }},
      {"too many writes to note, dropping a snippet and its own file",
       [&] {
         std::vector<KeyWrite> writes{{mail.key, std::nullopt}, {mail.files[1], std::nullopt}};
         File f = file(waits.files[0]).value();
         for (int i = 0; i < 5000; ++i) {
           f.abbr = "w" + std::to_string(i);
           writes.push_back({f.key, f.serialize()});
         }
         ok(db_->apply(writes));
       }},
      {"the file the dropped snippet shared", [&] { put_abbr(mail.files[0], "after"); }},
      {"the snippet back", [&] { put(mail); }},
  };
  auto searched = [](const Database& db) {
    std::vector<std::vector<SnippetWithFiles>> out;
    for (const char* keyword : {"", "text of", "both", "late", "again", "after"})
      out.push_back(ok(db.search_snippets_with_files(keyword, std::nullopt)));
    return out;
  };
  for (const bool search_first : {true, false}) {
    for (const auto& e : edits) {
      e.apply();
      const std::string after =
          std::string("after: ") + e.edit + (search_first ? ", searched first" : ", rebuilt first");
      auto found = search_first ? searched(*db_) : decltype(searched(*db_)){};
      const TriggerList list = ok(db_->reset_triggers());
      if (!search_first) found = searched(*db_);
      tvl_testing::TempDir dir;
      auto fresh = fresh_copy(dir);
      ASSERT_TRUE(fresh) << after;
      EXPECT_EQ(*list, *ok(fresh->reset_triggers())) << after;
      EXPECT_EQ(found, searched(*fresh)) << after;
    }
  }
}

}  // namespace
}  // namespace tvl_db

namespace tvl_db {
namespace {

// A restore hands the records it read to the library cache, and the rebuild
// after it keeps what it made of every record the restore left as it was:
// after each restore, small (its writes noted one by one) or large (the
// library scanned again), the trigger list and the back-up made from the
// cached records are those of a handle that has read nothing yet.
TEST_F(TriggerTest, AfterEachRestoreTheLibraryIsWhatAFreshHandleReads) {
  const auto work = add_group("Work", root_);
  add_snippet(work, R"(quote \" tab \t é 漢 😀)", {"mail", "sig"});
  const auto base = nlohmann::json::parse(ok(db_->backup()));

  // The library with `n` more snippets of one file each in Work.
  auto library = [&](int n) {
    auto doc = base;
    auto& group = doc["groups"][0];
    const auto snippet = doc["snippets"][0];
    const auto file = doc["files"][0];
    for (int i = 0; i < n; ++i) {
      const std::string snippet_key = fmt::format("snippet_id_{:05}", i);
      const std::string file_key = fmt::format("file_id_{:05}", i);
      auto s = snippet;
      s["key"] = snippet_key;
      s["description"] = fmt::format("generated {}", i);
      s["files"] = {file_key};
      auto f = file;
      f["key"] = file_key;
      f["superKey"] = snippet_key;
      f["abbr"] = fmt::format("g{}", i);
      f["content"] = fmt::format("text \"{}\"\n", i);
      group["children"].push_back(snippet_key);
      doc["snippets"].push_back(std::move(s));
      doc["files"].push_back(std::move(f));
    }
    return doc;
  };
  auto changed = [](nlohmann::json doc, auto change) {
    change(doc);
    return doc.dump(2);
  };
  auto without_timestamp = [](std::string text) {
    const auto at = text.find("\n  \"timestamp\": ");
    if (at != std::string::npos) text.erase(at, text.find('\n', at + 1) - at);
    return text;
  };

  // Past the writes the cache notes one by one, a restore scans.
  const auto large = library(2100);
  const auto small = library(3);
  const struct {
    const char* restore;
    std::string document;
  } restores[] = {
      {"a large library", large.dump(2)},
      {"the same again", large.dump(2)},
      {"one abbreviation changed", changed(large, [](auto& d) { d["files"][7]["abbr"] = "changed"; })},
      {"a description changed", changed(large, [](auto& d) { d["snippets"][100]["description"] = "changed"; })},
      {"half the snippets gone", changed(large, [](auto& d) {
         auto& children = d["groups"][0]["children"];
         children.erase(children.begin() + 1000, children.end());
         d["snippets"].erase(d["snippets"].begin() + 1000, d["snippets"].end());
         d["files"].erase(d["files"].begin() + 1000, d["files"].end());
       })},
      {"a small library", small.dump(2)},
      {"a small library changed", changed(small, [](auto& d) { d["files"][1]["abbr"] = "changed"; })},
      {"the large library back", large.dump(2)},
      {"an empty library", library(0).dump(2)},
  };
  for (const auto& r : restores) {
    ok(db_->restore(r.document));
    tvl_testing::TempDir copy;
    auto fresh = fresh_copy(copy);
    ASSERT_TRUE(fresh);
    fresh->set_user_id(db_->get_user_id());
    EXPECT_EQ(*db_->get_triggers(), *ok(fresh->reset_triggers())) << "after: " << r.restore;
    EXPECT_EQ(without_timestamp(ok(db_->backup())), without_timestamp(ok(fresh->backup()))) << "after: " << r.restore;
  }
}


// A handle's first build reads a large library's snippets side by side on
// a few threads; what it lists is what a build reading each on its own
// thread lists, whatever the records read as: damaged, repaired, listing a
// file not stored, in a parked group, shared, listed by many groups. And
// it depends on every file it read: after a write of each kind, the next
// build is the one a fresh handle makes.
// Where two lists first differ, in words; empty where they are equal.
std::string first_difference(std::span<const TriggerEntry> got, std::span<const TriggerEntry> wanted) {
  for (std::size_t i = 0; i < std::max(got.size(), wanted.size()); ++i) {
    auto told = [&](std::span<const TriggerEntry> list) {
      if (i >= list.size()) return std::string("nothing");
      return fmt::format("{} {} in {}", list[i].abbr_prefix(), list[i].file_key(), list[i].group_key());
    };
    if (i >= got.size() || i >= wanted.size() || !(got[i] == wanted[i]))
      return fmt::format("entry {} of {}: {}, not {}", i, got.size(), told(got), told(wanted));
  }
  return {};
}

TEST_F(TriggerTest, AFirstBuildReadSideBySideListsWhatOneThreadReads) {
  const auto work = add_group("Work", root_);
  const auto home = add_group("Home", root_);
  // Written as records, which is quicker than a change each.
  constexpr int kSnippets = 600;
  std::vector<Snippet> made;
  Group work_group = group(work);
  for (int i = 0; i < kSnippets; ++i) {
    Snippet s{.key = fmt::format("snippet_id_w{}", i), .super_key = work, .description = fmt::format("s{}", i)};
    for (const char* name : {"a", "b"}) {
      File f{.key = fmt::format("file_id_w{}{}", name, i),
             .super_key = s.key,
             .filename = fmt::format("{}.txt", name),
             .content = fmt::format("text {}", i),
             .env = "plain",
             .abbr = fmt::format("{}{}", name, i)};
      if (i % 7 == 2 && *name == 'a') {
        ok(db_->put(f.key, "not json"));  // a file that does not read
      } else if (i % 7 == 3 && *name == 'b') {
        std::string text = f.serialize();
        text.replace(text.find(R"("abbr":"b)"), 8, "\"abbr\":\"\xff");
        ok(db_->put(f.key, text));  // read repaired
      } else {
        f.valid = i % 7 == 5 && *name == 'b' ? 0 : 1;
        // Options of its own, and texts past the usual ones.
        if (i % 5 == 0 && *name == 'b') f.expand_in = ExpandIn{"-", {"term"}};
        if (i % 3 == 0) f.voice_alias = {fmt::format("say {}", i), "again"};
        if (i % 11 == 0) {
          f.type = "text";
          f.language = "";
          f.size = fmt::format("{}", i);
          f.abbr_match = i % 2 == 0 ? "ignore" : "";
          f.hotkey = fmt::format("ctrl+{}", i % 10);
        }
        std::string text = f.serialize();
        // One that names another key than its record's.
        if (i % 13 == 0 && *name == 'a') text.replace(text.find(f.key), f.key.size(), f.key + "_named");
        ok(db_->put(f.key, text));
      }
      s.files.push_back(f.key);
    }
    if (i % 7 == 4) s.files.insert(s.files.begin() + 1, fmt::format("file_id_missing_{}", i));
    // One deleted here, whose files yield nothing.
    if (i % 50 == 3) s.flag = tvl_models::kSnippetDeletedLocally;
    std::string text = s.serialize();
    if (i % 7 == 1) text = "{\"key\":";  // a snippet that does not read
    if (i % 7 == 6) text.replace(text.find(R"("description":"s)"), 16, "\"description\":\"\xff");
    if (i % 7 == 0 && i % 10 == 7) {
      // A snippet that does not read for a text the entries are not made of.
      static const std::array<std::pair<std::string_view, std::string_view>, 3> kWrongType = {{
          {R"("key":")", R"("key":5,"k":")"},
          {R"("createdat":"")", R"("createdat":7)"},
          {R"("updatedat":"")", R"("updatedat":true)"},
      }};
      const auto& [was, wrong] = kWrongType[static_cast<std::size_t>(i / 70 % 3)];
      text.replace(text.find(was), was.size(), wrong);
    }
    ok(db_->put(s.key, text));
    work_group.children.push_back(s.key);
    made.push_back(std::move(s));
  }
  ok(db_->put(work, work_group.serialize()));
  // A parked group, its shared copy standing in for it.
  const std::string id = "S9";
  const std::string shared_group = "shared_group_id_" + id;
  Group shared{.key = shared_group, .title = "Team"};
  std::vector<Snippet> parked;
  for (int i = 0; i < 3; ++i) {
    parked.push_back(add_snippet(home, fmt::format("p{}", i), {fmt::format("p{}", i)}));
    shared.children.push_back(put_shared_copy(id, parked.back()));
  }
  ok(db_->put(shared_group, shared.serialize()));
  Group parking = group(home);
  parking.cloud_shared_group_id = id;
  ok(db_->put(home, parking.serialize()));
  // Work out of the tree, and in its place groups that each list its first
  // half, more snippets than are read at once, then one with the rest,
  // which are read in a window of their own.
  Group root = group(root_);
  std::erase(root.children, work);
  const auto half = work_group.children.begin() + kSnippets / 2;
  auto add_listing = [&](std::string key, std::vector<std::string> children) {
    ok(db_->put(key, Group{.key = key, .super_key = root_, .title = key, .children = std::move(children)}.serialize()));
    root.children.push_back(std::move(key));
  };
  for (int g = 0; g < 28; ++g) add_listing(fmt::format("group_id_many_{}", g), {work_group.children.begin(), half});
  add_listing("group_id_late", {half, work_group.children.end()});
  // Groups of a few snippets each that do not read as plain groups: one
  // damaged, one read repaired, one holding a snippet's text, listed among
  // the rest.
  const auto few = [&](std::size_t from) {
    return std::vector<std::string>(work_group.children.begin() + static_cast<std::ptrdiff_t>(from),
                                    work_group.children.begin() + static_cast<std::ptrdiff_t>(from + 6));
  };
  auto listed_as = [&](const Group& g, std::string text) {
    ok(db_->put(g.key, text));
    root.children.insert(root.children.begin() + 1, g.key);
  };
  Group damaged_group{.key = "group_id_damaged", .super_key = root_, .title = "D", .children = few(20), .prefix = "d_"};
  listed_as(damaged_group, "{\"key\":");
  Group repaired_group{.key = "group_id_repaired", .super_key = root_, .title = "R", .children = few(40), .prefix = "r_"};
  std::string repaired_text = repaired_group.serialize();
  repaired_text.replace(repaired_text.find(R"("title":"R)"), 10, "\"title\":\"\xff");
  listed_as(repaired_group, repaired_text);
  listed_as(Group{.key = "group_id_other_kind"}, made[60].serialize());
  ok(db_->put(root_, root.serialize()));
  ok(db_->flush());

  // Just opened, as a start leaves it, and reading through the store's
  // file as a large library's first build does; the one-thread build reads
  // in the map.
  reopen_as_started(OpenOptions{.read_library_through_file_above = 0});
  ASSERT_TRUE(db_);
  const TriggerList first = ok(db_->reset_triggers());
  const std::vector<TriggerEntry> alone = one_thread_build();
  EXPECT_GT(alone.size(), std::size_t{14 * kSnippets});
  EXPECT_EQ(first_difference(*first, alone), "");

  auto put_plain_file = [&](const std::string& key, const std::string& snippet, std::string abbr) {
    ok(db_->put(key, File{.key = key, .super_key = snippet, .filename = "f.txt", .env = "plain", .abbr = std::move(abbr)}
                         .serialize()));
  };
  // One write of each kind a read depends on, in snippets of either window,
  // each straight to the store: a change would rebuild the list after it.
  for (const std::size_t i : {0, 147, 301, 588}) {
    const Snippet& listing = made[i + 4];
    const Snippet& damaged = made[i + 2];
    const Snippet& repaired = made[i + 3];
    const Snippet& plain = made[i + 7];
    // A listed file that was missing is stored; a file that did not read
    // is mended, one that read repaired too.
    put_plain_file(listing.files[1], listing.key, fmt::format("found{}", i));
    put_plain_file(damaged.files[0], damaged.key, fmt::format("mended{}", i));
    put_plain_file(repaired.files[1], repaired.key, fmt::format("valid{}", i));
    // A plain snippet's first file's abbreviation changes; another's last
    // file is removed.
    File changed = file(plain.files[0]).value();
    changed.abbr = fmt::format("changed{}", i);
    ok(db_->put(changed.key, changed.serialize()));
    ok(db_->remove_key(made[i].files[1]));
  }
  // A parked snippet's file changes.
  put_blank_abbr(parked[1].files[0]);
  const TriggerList rebuilt = expect_rebuilt_as_one_thread_builds(*first);

  // Most snippets edited, then more writes than are noted between two
  // builds: the next one scans the whole library again, and reads what it
  // stores now. Some are deleted here, some become a plug-in's, the rest
  // list their files the other way round; a shared copy's personal one
  // loses its files.
  for (std::size_t i = 0; i < made.size(); ++i) {
    auto read = db_->get_snippet_raw(made[i].key);
    if (!read || !*read) continue;  // one that does not read
    auto& edited = *read;
    if (i % 9 == 0) {
      edited->flag = tvl_models::kSnippetDeletedLocally;
    } else if (i % 9 == 1) {
      edited->is_public = true;
      edited->plugin_mode = true;
      edited->plugin_entry = edited->files.back();
    } else {
      std::ranges::reverse(edited->files);
    }
    ok(db_->put(edited->key, edited->serialize()));
  }
  Snippet fewer = snippet_raw(parked[2].key).value();
  fewer.files.clear();
  ok(db_->put(fewer.key, fewer.serialize()));
  // The groups edited too: the scan must not keep what it parsed of them
  // before. The one that listed the rest lists them the other way round
  // under a prefix, the damaged one is mended, the repaired one is plain
  // now with another prefix, and the one of another kind is a group.
  Group late = group("group_id_late");
  std::ranges::reverse(late.children);
  late.prefix = "late_";
  ok(db_->put(late.key, late.serialize()));
  ok(db_->put(damaged_group.key, damaged_group.serialize()));
  repaired_group.prefix = "plain_";
  ok(db_->put(repaired_group.key, repaired_group.serialize()));
  ok(db_->put("group_id_other_kind",
              Group{.key = "group_id_other_kind", .super_key = root_, .title = "O", .children = few(80)}.serialize()));
  File noted = file(made[21].files[0]).value();
  for (int i = 0; i <= 4096; ++i) {
    noted.abbr = fmt::format("noted{}", i % 2);
    ok(db_->put(noted.key, noted.serialize()));
  }
  expect_rebuilt_as_one_thread_builds(*rebuilt);
}

// A first build of a few hundred snippets is read side by side on as many
// threads as they fill, one window below a thousand and one above it: its
// list is what one thread reads.
TEST_F(TriggerTest, AFirstBuildOfAFewHundredSnippetsListsWhatOneThreadReads) {
  std::size_t files = 0;
  for (const int snippets : {300, 700}) {
    SCOPED_TRACE(snippets);
    const auto work = add_group(fmt::format("Work {}", snippets), root_);
    Group work_group = group(work);
    for (int i = 0; i < snippets; ++i) {
      Snippet s{.key = fmt::format("snippet_id_{}_{}", snippets, i),
                .super_key = work,
                .description = fmt::format("s{}", i)};
      for (const char* name : {"a", "b"}) {
        File f{.key = fmt::format("file_id_{}_{}{}", snippets, name, i),
               .super_key = s.key,
               .filename = fmt::format("{}.txt", name),
               .content = fmt::format("text {}", i),
               .env = "plain",
               .abbr = fmt::format("{}{}_{}", name, snippets, i)};
        if (i % 4 == 0 && *name == 'b') f.expand_in = ExpandIn{"-", {"term"}};
        ok(db_->put(f.key, f.serialize()));
        s.files.push_back(f.key);
        ++files;
      }
      ok(db_->put(s.key, s.serialize()));
      work_group.children.push_back(s.key);
    }
    ok(db_->put(work, work_group.serialize()));
    ok(db_->flush());
    tvl_testing::TempDir side_by_side;
    tvl_testing::TempDir alone;
    auto threads = fresh_copy(side_by_side);
    auto one = fresh_copy(alone, OpenOptions{.read_library_side_by_side = false});
    ASSERT_TRUE(threads && one);
    const TriggerList listed = ok(threads->reset_triggers());
    EXPECT_EQ(listed->size(), files);
    EXPECT_EQ(first_difference(*listed, *ok(one->reset_triggers())), "");
  }
}

// A first build takes what its threads read piece by piece while they
// read on, and settles for the whole window before it reads anything
// itself. In two windows, each snippet listed once, the pieces it takes
// early are plain and each window ends in snippets it must read itself
// (damaged, repaired, shared copies whose personal copies it reads, a
// parked group's): its list is what one thread lists, and so is the list
// after a write to a file of each kind.
TEST_F(TriggerTest, AFirstBuildTakingPiecesAsTheyAreReadListsWhatOneThreadReads) {
  const auto work = add_group("Work", root_);
  const auto home = add_group("Home", root_);
  // More than a window, and more than the fewest read ahead after it.
  constexpr int kSnippets = 2400;
  // Where each window's snippets that are not plain to read begin.
  auto late_in_window = [](int i) { return i % 2048 >= 1800; };
  Group work_group = group(work);
  std::vector<Snippet> made;
  for (int i = 0; i < kSnippets; ++i) {
    Snippet s{.key = fmt::format("snippet_id_p{}", i),
              .super_key = work,
              .description = fmt::format("p{}", i)};
    for (const char* name : {"a", "b"}) {
      File f{.key = fmt::format("file_id_p{}{}", name, i),
             .super_key = s.key,
             .filename = fmt::format("{}.txt", name),
             .env = "plain",
             .abbr = fmt::format("{}{}", name, i)};
      f.valid = i % 9 == 4 && *name == 'b' ? 0 : 1;
      if (i % 5 == 0 && *name == 'b') f.expand_in = ExpandIn{"-", {"term"}};
      if (i % 3 == 0) f.voice_alias = {fmt::format("say {}", i)};
      std::string text = f.serialize();
      if (late_in_window(i) && i % 6 == 1 && *name == 'a') text = "not json";
      if (late_in_window(i) && i % 6 == 2 && *name == 'b')
        text.replace(text.find(R"("abbr":"b)"), 8, "\"abbr\":\"\xff");
      ok(db_->put(f.key, text));
      s.files.push_back(f.key);
    }
    if (i % 11 == 3) s.files.push_back(fmt::format("file_id_missing_{}", i));
    std::string text = s.serialize();
    if (late_in_window(i) && i % 6 == 3) text = "{\"key\":";
    ok(db_->put(s.key, text));
    work_group.children.push_back(s.key);
    made.push_back(std::move(s));
  }
  ok(db_->put(work, work_group.serialize()));
  // A parked group, its shared copy standing in for it, and another shared
  // group whose copies' personal copies are in Work, one of them blank.
  Group parked_copy{.key = "shared_group_id_S1", .title = "Parked"};
  for (int i = 0; i < 3; ++i) {
    parked_copy.children.push_back(
        put_shared_copy("S1", add_snippet(home, fmt::format("h{}", i), {fmt::format("h{}", i)})));
  }
  ok(db_->put(parked_copy.key, parked_copy.serialize()));
  Group parking = group(home);
  parking.cloud_shared_group_id = "S1";
  ok(db_->put(home, parking.serialize()));
  Group team{.key = "shared_group_id_S2", .title = "Team"};
  for (const int i : {10, 700, 2100})
    team.children.push_back(put_shared_copy("S2", made[static_cast<std::size_t>(i)]));
  ok(db_->put(team.key, team.serialize()));
  put_blank_abbr(made[700].files[0]);
  ok(db_->flush());

  reopen_as_started({});
  ASSERT_TRUE(db_);
  const TriggerList first = ok(db_->reset_triggers());
  EXPECT_GT(first->size(), std::size_t{3 * kSnippets / 2});
  EXPECT_EQ(first_difference(*first, one_thread_build()), "");

  // A file of a snippet of each piece and window edited, one removed, one
  // listed but missing stored, and a shared copy's personal copy blanked.
  for (const int i : {0, 40, 333, 1500, 2050, 2301}) {
    File edited = file(made[static_cast<std::size_t>(i)].files[0]).value();
    edited.abbr = fmt::format("edited{}", i);
    ok(db_->put(edited.key, edited.serialize()));
    ok(db_->remove_key(made[static_cast<std::size_t>(i + 1)].files[1]));
  }
  const std::string missing = made[14].files.back();
  ok(db_->put(missing, File{.key = missing,
                            .super_key = made[14].key,
                            .filename = "m.txt",
                            .env = "plain",
                            .abbr = "found"}
                           .serialize()));
  put_blank_abbr(made[2100].files[0]);
  expect_rebuilt_as_one_thread_builds(*first);
}

// The threads of a process, by id, whose name is `name`.
std::set<std::string> threads_named(std::string_view name) {
  std::set<std::string> found;
  std::error_code failed;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", failed)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found.insert(task.path().filename().string());
  }
  return found;
}

// A first build reads its windows ahead on readers started once for the
// walk, no more than one window is read on: a walk of three windows is read
// by those few readers, not by as many again for each window, and lists
// what one thread lists.
TEST_F(TriggerTest, AFirstBuildOfSeveralWindowsReadsThemOnTheSameFewThreads) {
  // Three windows of the walk, the last with enough snippets to be read
  // ahead as well.
  constexpr int kSnippets = 2 * 2048 + 600;
  ok(tvl_testing::fill_numbered_library(
      *db_, kSnippets, [](int i, int f) { return fmt::format("w{}_{}", i, f); },
      [](int i, int) { return fmt::format("text {}", i); }));
  ok(db_->flush());
  const std::vector<TriggerEntry> alone = one_thread_build();
  ASSERT_EQ(alone.size(), std::size_t{2 * kSnippets});

  tvl_testing::TempDir copy;
  auto fresh = fresh_copy(copy);
  ASSERT_TRUE(fresh);
  std::atomic<bool> building{true};
  std::set<std::string> readers;
  std::jthread counter([&] {
    while (building.load()) readers.merge(threads_named(ReadsAhead::kReaderName));
  });
  const std::vector<TriggerEntry> listed = *ok(fresh->reset_triggers());
  building = false;
  counter.join();
  EXPECT_EQ(first_difference(listed, alone), "");
  // A window is read on as many threads as the cores allow, up to the
  // first build's most.
  const std::size_t one_window = build_threads();
  // One core reads nothing ahead.
  EXPECT_GE(readers.size(), one_window > 1 ? 1u : 0u);
  EXPECT_LE(readers.size(), one_window);
}

// The threads of a first build read the snippets of a piece together, each
// stage of their look-ups across all of them: whatever a snippet of the
// piece lists (no file, one, several, one twice, a key that is stored under
// none, keys of every length, a file that does not read) and whichever of
// its neighbours are read by the walk itself, each snippet lists what it
// lists read alone, with or without the scan's summaries.
TEST_F(TriggerTest, SnippetsReadTogetherListWhatEachListsAlone) {
  const auto work = add_group("Work", root_);
  Group work_group = group(work);
  constexpr int kSnippets = 700;
  for (int i = 0; i < kSnippets; ++i) {
    Snippet s{.key = fmt::format("snippet_id_t{}", i), .super_key = work, .description = fmt::format("t{}", i)};
    for (int f = 0; f < i % 4; ++f) {
      // From one byte after the prefix to a few dozen.
      File file{.key = fmt::format("file_id_{}{}", std::string(static_cast<std::size_t>((i * 7 + f) % 61), 'k'),
                                   i * 4 + f),
                .super_key = s.key,
                .filename = "a.txt",
                .env = "plain",
                .abbr = fmt::format("t{}_{}", i, f)};
      ok(db_->put(file.key, i % 17 == 9 && f == 1 ? std::string("not json") : file.serialize()));
      s.files.push_back(file.key);
      if (i % 13 == 5) s.files.push_back(fmt::format("file_id_none_{}_{}", i, f));
    }
    if (i % 7 == 2 && !s.files.empty()) s.files.push_back(s.files.front());
    // A snippet that does not read among them.
    ok(db_->put(s.key, i % 29 == 11 ? std::string("{\"key\":") : s.serialize()));
    work_group.children.push_back(s.key);
  }
  ok(db_->put(work, work_group.serialize()));
  ok(db_->flush());
  const std::vector<TriggerEntry> alone = one_thread_build();
  ASSERT_GT(alone.size(), std::size_t{kSnippets});
  expect_first_builds_list(alone);
}

// The groups have a prefix, a scope and trigger keys of their own; the
// files texts beyond ASCII, escapes, spoken aliases with or without an
// abbreviation, a case rule, a hot key, a scope of their own, a key of
// their own under another record's, none live, none stored, one that does
// not read, a shared copy's key; some snippets are deleted here, one is
// listed by two groups. The keys spread over the key ranges of a scan
// read in ranges.
void TriggerTest::put_library_of_every_kind() {
  const std::string plain = add_group("Plain", root_);
  const std::string marked = add_group("Marked", root_);
  const std::string inner = add_group("Inner", marked);
  Group marked_group = group(marked);
  marked_group.prefix = ";";
  marked_group.trigger_keys = std::vector<std::string>{"tab", "space"};
  marked_group.enable_need_trigger_key = true;
  Group inner_group = group(inner);
  inner_group.prefix = "\u00e9/";
  inner_group.expand_in = ExpandIn{"-", {"xterm"}};
  std::array<Group*, 3> groups = {nullptr, &marked_group, &inner_group};
  Group plain_group = group(plain);
  groups[0] = &plain_group;
  for (int i = 0; i < kEveryKindSnippets; ++i) {
    Group& parent = *groups[static_cast<std::size_t>(i % 3)];
    Snippet s{.key = fmt::format("snippet_id_{:x}v{}", i % 16, i),
              .super_key = parent.key,
              .description = i % 5 == 1 ? fmt::format("Café \"{}\"\t✓", i) : fmt::format("v{}", i)};
    if (i % 23 == 7) s.flag = tvl_models::kSnippetDeletedLocally;
    for (int f = 0; f < i % 4; ++f) {
      const int kind = (i / 4 + f * 7) % 12;
      File file{.key = fmt::format("file_id_{:x}v{}_{}", (i + f) % 16, i, f),
                .super_key = s.key,
                .filename = f == 0 ? "a.txt" : "b.md",
                .content = fmt::format("text {} {}", i, f),
                .env = "plain",
                .abbr = fmt::format("v{}_{}", i, f)};
      std::optional<std::string> stored;
      switch (kind) {
        case 1: file.abbr = fmt::format("çé✓{}_{}", i, f); break;
        case 2: file.abbr = fmt::format("q\"b\\s\t{}_{}", i, f); break;
        case 3:
          file.abbr = "  ";
          file.voice_alias = {fmt::format("say {}", i), fmt::format("dire ✓{}", f)};
          break;
        case 4: file.valid = 0; break;
        case 5:
          file.abbr_match = "ignoreCase";
          file.hotkey = fmt::format("ctrl+alt+{}", f);
          file.voice_alias = {fmt::format("alias {}", i)};
          break;
        case 6: file.expand_in = ExpandIn{"@", {"code", "term ✓"}}; break;
        case 7: file.expand_in = parent.expand_in; break;
        case 8: {
          // Its record says another key than the one it is stored under.
          File other = file;
          other.key = fmt::format("file_id_other_{}", i);
          stored = other.serialize();
          break;
        }
        case 9: stored = "{\"key\": 1"; break;
        case 10: file.abbr = ""; break;
        case 11: file.key = fmt::format("shared_file_id_srv_file_id_{:x}v{}_{}", (i + f) % 16, i, f); break;
        default: break;
      }
      // One in seven is listed and never stored.
      if (kind != 0 || i % 7 != 3) ok(db_->put(file.key, stored.value_or(file.serialize())));
      s.files.push_back(file.key);
    }
    ok(db_->put(s.key, s.serialize()));
    parent.children.push_back(s.key);
  }
  // A snippet two groups list.
  plain_group.children.push_back("snippet_id_4v4");
  for (const Group* g : groups) ok(db_->put(g->key, g->serialize()));
  ok(db_->flush());
}

// A first build reads the scan's summaries of every snippet and file where
// they lie and makes the entries of those views: over a library of every
// kind of file it lists what a build that parses each record does, entry
// for entry, texts and options alike.
TEST_F(TriggerTest, AFirstBuildReadInPlaceListsWhatARecordByRecordBuildLists) {
  put_library_of_every_kind();
  const std::vector<TriggerEntry> alone = one_thread_build();
  ASSERT_GT(alone.size(), std::size_t{kEveryKindSnippets});
  expect_first_builds_list(alone);
}

// The same library among enough others (16,800 records) that a fresh
// handle's first scan reads the store in key ranges on threads of its own
// (given two cores or more), as every large library is read, each range's
// records marked and summarized where it was read: its entries are those
// a record-by-record build listed of it alone, before the others came (a
// scan of so few records reads in windows), and the others' are theirs,
// in order, however the build reads.
TEST_F(TriggerTest, AFirstBuildOfALibraryScannedInKeyRangesListsWhatARecordByRecordBuildLists) {
  put_library_of_every_kind();
  const std::vector<TriggerEntry> alone = one_thread_build();
  ASSERT_GT(alone.size(), std::size_t{kEveryKindSnippets});
  constexpr int kNumbered = 5'600;
  const auto numbered = [](int i, int f) { return fmt::format("n{}_{}", i, f); };
  ok(tvl_testing::fill_numbered_library(*db_, kNumbered, numbered,
                                        [](int i, int f) { return fmt::format("numbered {} {}", i, f); }));
  ok(db_->flush());
  for (const OpenOptions& options : first_build_reads()) {
    SCOPED_TRACE(read_as(options));
    tvl_testing::TempDir copy;
    auto fresh = fresh_copy(copy, options);
    ASSERT_TRUE(fresh);
    const TriggerList listed = ok(fresh->reset_triggers());
    std::vector<TriggerEntry> of_every_kind;
    std::vector<std::string> numbered_abbrs;
    for (const TriggerEntry& entry : *listed) {
      if (entry.abbr().starts_with("n")) {
        numbered_abbrs.emplace_back(entry.abbr());
      } else {
        of_every_kind.push_back(entry);
      }
    }
    EXPECT_EQ(first_difference(of_every_kind, alone), "");
    ASSERT_EQ(numbered_abbrs.size(), std::size_t{2 * kNumbered});
    for (int i = 0; i < kNumbered; ++i) {
      for (int f = 0; f < 2; ++f) {
        ASSERT_EQ(numbered_abbrs[static_cast<std::size_t>(2 * i + f)], numbered(i, f));
      }
    }
  }
}

// A first order of thousands of snippets makes their places on a thread
// of its own, their keys handed over 2,048 at a time as the groups are
// walked. Around the edges of those batches (a snippet listed again in
// the next one, one listed and not stored, one that does not read, the
// first and the last of a batch, a group whose snippets span two), each
// slot's entry is its own snippet's, in the tree's order, however the
// build reads, and a rebuild after an edit of a snippet there finds it
// where the first build placed it.
TEST_F(TriggerTest, AFirstOrderOfThousandsOfSnippetsPlacesEachWhereItsRebuildsFindIt) {
  if (tvl_testing::cores_to_run_on().size() < 2) GTEST_SKIP() << "the places are made aside on two cores or more";
  constexpr int kSlots = 5'000;
  constexpr std::array<int, 3> kGroupEnds = {1'800, 3'600, kSlots};  // a group's slots span batches
  constexpr int kListedAgain = 2'047;                                 // the snippet of slot 100, again
  constexpr int kAbsent = 2'048;
  constexpr int kUnreadable = 4'095;
  const auto snippet_key = [](int i) { return fmt::format("snippet_id_o{}", i); };
  const auto file_key = [](int i) { return fmt::format("file_id_o{}", i); };
  std::vector<std::string> wanted;  // each slot's abbreviation, empty for none
  std::vector<Group> groups;
  for (std::size_t g = 0; g < kGroupEnds.size(); ++g) {
    groups.push_back(Group{.key = fmt::format("group_id_o{}", g), .super_key = root_, .title = fmt::format("o{}", g)});
  }
  for (int i = 0, g = 0; i < kSlots; ++i) {
    if (i == kGroupEnds[static_cast<std::size_t>(g)]) ++g;
    Group& parent = groups[static_cast<std::size_t>(g)];
    if (i == kListedAgain) {
      parent.children.push_back(snippet_key(100));
      wanted.push_back("o100");
      continue;
    }
    parent.children.push_back(snippet_key(i));
    if (i == kAbsent) {
      wanted.emplace_back();
      continue;
    }
    File f{.key = file_key(i), .super_key = snippet_key(i), .filename = "a.txt",
           .content = fmt::format("text {}", i), .env = "plain", .abbr = fmt::format("o{}", i)};
    ok(db_->put(f.key, f.serialize()));
    const Snippet s{.key = snippet_key(i), .super_key = parent.key, .description = fmt::format("s{}", i),
                    .files = {f.key}};
    ok(db_->put(s.key, i == kUnreadable ? std::string("{\"key\":") : s.serialize()));
    wanted.push_back(i == kUnreadable ? std::string() : f.abbr);
  }
  Group root = group(root_);
  for (Group& g : groups) {
    ok(db_->put(g.key, g.serialize()));
    root.children.push_back(g.key);
  }
  ok(db_->put(root_, root.serialize()));
  ok(db_->flush());
  const auto listed = [](const TriggerList& list) {
    std::vector<std::string> abbrs;
    for (const TriggerEntry& entry : *list) abbrs.emplace_back(entry.abbr());
    return abbrs;
  };
  // Where the list first differs from `wanted`, in words; empty where it does not.
  const auto differs = [&wanted](const std::vector<std::string>& got) -> std::string {
    std::vector<std::string> abbrs;
    std::ranges::copy_if(wanted, std::back_inserter(abbrs), [](const std::string& a) { return !a.empty(); });
    return first_abbr_difference(got, abbrs);
  };
  for (const OpenOptions& options : first_build_reads()) {
    SCOPED_TRACE(read_as(options));
    tvl_testing::TempDir copy;
    auto fresh = fresh_copy(copy, options);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(differs(listed(ok(fresh->reset_triggers()))), "");
    // The first of the last batch, the last of them all, one listed in
    // two batches, and one each side of a batch's edge, edited one by one.
    for (const int edited : {4'096, kSlots - 1, 100, 2'046, 2'049}) {
      SCOPED_TRACE(fmt::format("slot {} edited", edited));
      File f = ok(fresh->get_file(file_key(edited))).value();
      f.abbr = fmt::format("edited{}", edited);
      ok(fresh->update_file(f.key, f));
      for (std::string& abbr : wanted) {
        if (abbr == fmt::format("o{}", edited)) abbr = f.abbr;
      }
      ASSERT_EQ(differs(listed(ok(fresh->reset_triggers()))), "");
    }
    for (const int edited : {4'096, kSlots - 1, 100, 2'046, 2'049}) {
      for (std::string& abbr : wanted) {
        if (abbr == fmt::format("edited{}", edited)) abbr = fmt::format("o{}", edited);
      }
    }
  }
}

// A first build read side by side notes, on the threads that read ahead,
// the files each snippet is read with wherever no other snippet is read
// with the same file yet, and leaves the rest to the walk: after it, a
// file that snippets on every thread, piece and window list, one that
// snippets of one piece list, one listed but not stored, and one a single
// snippet lists, each changed in turn, are each listed anew wherever a
// snippet lists them.
TEST_F(TriggerTest, FilesListedByManySnippetsReadAheadAreListedAnewWhereverTheyChange) {
  if (tvl_testing::cores_to_run_on().size() < 2) GTEST_SKIP() << "the reads ahead run on two cores or more";
  constexpr int kSnippets = 2'400;  // two windows of reads ahead
  constexpr int kShared = 7;        // snippet i lists shared file i % 7 too
  constexpr int kAbsentEvery = 500;
  const auto snippet_key = [](int i) { return fmt::format("snippet_id_d{}", i); };
  const auto own_key = [](int i) { return fmt::format("file_id_d{}", i); };
  const auto shared_key = [](int k) { return fmt::format("file_id_shared{}", k); };
  const std::string absent_key = "file_id_absent";
  // Of one piece: the snippets 40 to 47, read by one thread in turn.
  const std::string piece_key = "file_id_piece";
  const auto file_of = [](const std::string& key, const std::string& abbr) {
    return File{.key = key, .super_key = "snippet_id_d0", .filename = "a.txt", .content = "text " + abbr,
                .env = "plain", .abbr = abbr};
  };
  // The abbreviation each file key gives now; none for a file not stored.
  std::map<std::string, std::string> abbr_of;
  const auto put_file = [&](Database& db, const std::string& key, const std::string& abbr) {
    ok(db.put(key, file_of(key, abbr).serialize()));
    abbr_of[key] = abbr;
  };
  std::vector<std::vector<std::string>> listed_by(kSnippets);
  Group parent{.key = "group_id_d", .super_key = root_, .title = "d"};
  for (int k = 0; k < kShared; ++k) put_file(*db_, shared_key(k), fmt::format("shared{}", k));
  put_file(*db_, piece_key, "piece");
  for (int i = 0; i < kSnippets; ++i) {
    put_file(*db_, own_key(i), fmt::format("d{}", i));
    std::vector<std::string>& files = listed_by[static_cast<std::size_t>(i)];
    files = {own_key(i), shared_key(i % kShared)};
    if (i % kAbsentEvery == 3) files.push_back(absent_key);
    if (i >= 40 && i < 48) files.push_back(piece_key);
    const Snippet s{.key = snippet_key(i), .super_key = parent.key, .description = fmt::format("s{}", i),
                    .files = files};
    ok(db_->put(s.key, s.serialize()));
    parent.children.push_back(s.key);
  }
  ok(db_->put(parent.key, parent.serialize()));
  Group root = group(root_);
  root.children.push_back(parent.key);
  ok(db_->put(root_, root.serialize()));
  ok(db_->flush());
  const std::map<std::string, std::string> stored = abbr_of;
  // Where the list first differs from what the files give now, in words;
  // empty where it does not.
  const auto differs = [&](const TriggerList& list) -> std::string {
    std::vector<std::string> wanted;
    for (const auto& files : listed_by) {
      for (const std::string& key : files) {
        if (auto it = abbr_of.find(key); it != abbr_of.end()) wanted.push_back(it->second);
      }
    }
    std::vector<std::string> got;
    for (const TriggerEntry& entry : *list) got.emplace_back(entry.abbr());
    return first_abbr_difference(got, wanted);
  };
  for (const OpenOptions& options : first_build_reads()) {
    SCOPED_TRACE(read_as(options));
    abbr_of = stored;
    tvl_testing::TempDir copy;
    auto fresh = fresh_copy(copy, options);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(differs(ok(fresh->reset_triggers())), "");
    struct Change {
      std::string key;
      std::string abbr;
    };
    for (const Change& change : {Change{shared_key(3), "edited shared"}, Change{piece_key, "edited piece"},
                                 Change{absent_key, "stored at last"}, Change{own_key(2'200), "edited own"},
                                 Change{shared_key(0), "edited again"}}) {
      SCOPED_TRACE(change.key);
      put_file(*fresh, change.key, change.abbr);
      ok(fresh->flush());
      ASSERT_EQ(differs(ok(fresh->reset_triggers())), "");
    }
  }
}

// A first order of a large library walks the groups under the root side
// by side, a group the root lists (with everything below it) on each of a
// few threads: its list is still the one walk's, depth first, each group
// entered once in the tree. Around the rules that span those groups (a
// group listed twice by the root, a group listing itself or its own
// ancestor, a group not stored, the root's own snippets between its
// groups), and where two of them list one group below each
// (listed under both, or one listing another), each entry is in the one
// walk's place, and a rebuild after an edit finds each edited snippet
// where the first build placed it.
TEST_F(TriggerTest, AFirstOrderWalkedSideBySideByTopGroupsListsInTheOneWalksOrder) {
  if (tvl_testing::cores_to_run_on().size() < 3) GTEST_SKIP() << "the groups are walked side by side on three cores or more";
  constexpr int kTops = 8;
  constexpr int kSnippetsEach = 700;  // 24 groups of them: 16,800 snippets
  const auto top_key = [](int t) { return fmt::format("group_id_p{}", t); };
  const auto sub_key = [](int t, int s) { return fmt::format("group_id_p{}s{}", t, s); };
  struct Crossing {
    const char* name;
    // Groups listed again below a top group other than their own.
    std::vector<std::pair<std::string, std::string>> listed;  // parent, child
  };
  const std::array<Crossing, 4> crossings = {{
      {"no group listed under two top groups", {}},
      {"a sub-group listed under a later top group too", {{top_key(5), sub_key(1, 0)}}},
      {"a group listing an earlier top group", {{sub_key(7, 1), top_key(0)}}},
      {"a group listing a later top group", {{sub_key(0, 1), top_key(6)}}},
  }};
  for (const Crossing& crossing : crossings) {
    SCOPED_TRACE(crossing.name);
    // Every group written again as this crossing has it; the snippets alike.
    std::map<std::string, std::vector<std::string>> children;  // of every group stored
    std::map<std::string, std::string> abbr_of;                // of every snippet stored
    std::vector<KeyWrite> writes;
    // Each group's entries carry its own prefix: an entry under the wrong
    // group reads so.
    const auto prefix_of = [this](const std::string& key) {
      return key == root_ ? std::string() : key.substr(std::string_view("group_id_").size()) + "-";
    };
    int numbered = 0;
    const auto add_snippets = [&](const std::string& group_key, int count) {
      for (int i = 0; i < count; ++i, ++numbered) {
        const std::string key = fmt::format("snippet_id_p{}", numbered);
        File f{.key = fmt::format("file_id_p{}", numbered), .super_key = key, .filename = "a.txt",
               .content = fmt::format("text {}", numbered), .env = "plain", .abbr = fmt::format("p{}", numbered)};
        writes.push_back({f.key, f.serialize()});
        writes.push_back({key, Snippet{.key = key, .super_key = group_key, .files = {f.key}}.serialize()});
        children[group_key].push_back(key);
        abbr_of[key] = f.abbr;
      }
    };
    auto& top = children[root_];
    add_snippets(root_, 1);
    for (int t = 0; t < kTops; ++t) {
      top.push_back(top_key(t));
      if (t == 1) add_snippets(root_, 2);  // the root's own, between its groups
      add_snippets(top_key(t), kSnippetsEach);
      for (int g = 0; g < 2; ++g) {
        children[top_key(t)].push_back(sub_key(t, g));
        add_snippets(sub_key(t, g), kSnippetsEach);
      }
    }
    top.insert(top.begin() + 3, top_key(1));  // listed twice by the root
    top.push_back("group_id_pabsent");        // never stored
    children[sub_key(2, 0)].push_back(top_key(2));  // its own ancestor
    children[sub_key(4, 1)].push_back(sub_key(4, 1));  // itself
    for (const auto& [parent, child] : crossing.listed) children[parent].push_back(child);
    Group root = group(root_);
    root.children = children[root_];
    writes.push_back({root_, root.serialize()});
    for (const auto& [key, members] : children) {
      if (key == root_) continue;
      writes.push_back({key, Group{.key = key, .super_key = root_, .title = key, .children = members,
                                   .prefix = prefix_of(key)}
                                 .serialize()});
    }
    ok(db_->apply(writes));
    ok(db_->flush());

    // The one walk: depth first from the root, each group entered once.
    std::vector<std::string> wanted;
    std::set<std::string> entered{root_};
    const std::function<void(const std::string&)> walk = [&](const std::string& group_key) {
      for (const std::string& child : children[group_key]) {
        if (child.starts_with("group_id_")) {
          if (entered.insert(child).second && children.contains(child)) walk(child);
        } else {
          wanted.push_back(prefix_of(group_key) + abbr_of.at(child));
        }
      }
    };
    walk(root_);
    ASSERT_GT(wanted.size(), std::size_t{16'384});
    const auto differs = [&wanted](const TriggerList& list) -> std::string {
      std::vector<std::string> got;
      for (const TriggerEntry& entry : *list) got.emplace_back(entry.abbr_prefix());
      const auto [at, _] = std::ranges::mismatch(got, wanted);
      const auto i = static_cast<std::size_t>(at - got.begin());
      if (got.size() == wanted.size() && i == got.size()) return "";
      return fmt::format("entry {} of {}: {}, not {} (of {})", i, got.size(), i < got.size() ? got[i] : "nothing",
                         i < wanted.size() ? wanted[i] : "nothing", wanted.size());
    };
    tvl_testing::TempDir copy;
    auto fresh = fresh_copy(copy);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(differs(ok(fresh->reset_triggers())), "");
    // The root's first own snippet, one between its groups, the first of
    // the first top group, the first of a group listed twice, and the
    // last of them all.
    for (const int edited : {0, 3 * kSnippetsEach + 1, 1, 3 * kSnippetsEach + 3, numbered - 1}) {
      SCOPED_TRACE(fmt::format("snippet {} edited", edited));
      File f = ok(fresh->get_file(fmt::format("file_id_p{}", edited))).value();
      f.abbr = fmt::format("edited{}", edited);
      ok(fresh->update_file(f.key, f));
      for (std::string& abbr : wanted) {
        if (abbr.ends_with(fmt::format("-p{}", edited)) || abbr == fmt::format("p{}", edited)) {
          abbr = abbr.substr(0, abbr.size() - fmt::format("p{}", edited).size()) + f.abbr;
        }
      }
      ASSERT_EQ(differs(ok(fresh->reset_triggers())), "");
    }
  }
}

// A first build read side by side lets go of what it read on threads of
// its own while its list is used: whatever the handle does at once (it is
// closed and opened again, a file is edited, the library restored and read
// ahead again), it lists what a handle reading on one thread lists.
TEST_F(TriggerTest, AFirstBuildsReadsAreLetGoOfWhileItsHandleGoesOn) {
  const auto work = add_group("Work", root_);
  Group work_group = group(work);
  // Written as records, which is quicker than a change each.
  for (int i = 0; i < 300; ++i) {
    Snippet s{.key = fmt::format("snippet_id_{}", i), .super_key = work, .description = fmt::format("s{}", i)};
    for (const char* name : {"a", "b"}) {
      File f{.key = fmt::format("file_id_{}{}", name, i),
             .super_key = s.key,
             .filename = fmt::format("{}.txt", name),
             .content = fmt::format("text {}", i),
             .env = "plain",
             .abbr = fmt::format("{}{}", name, i)};
      ok(db_->put(f.key, f.serialize()));
      s.files.push_back(f.key);
    }
    ok(db_->put(s.key, s.serialize()));
    work_group.children.push_back(s.key);
  }
  ok(db_->put(work, work_group.serialize()));
  ok(db_->flush());
  const std::string backup = ok(db_->backup());
  struct Then {
    const char* then;
    std::function<void(std::unique_ptr<Database>&, const tvl_testing::TempDir&, OpenOptions)> act;
  };
  const std::array<Then, 3> thens = {{
      {"closed and opened again",
       [](std::unique_ptr<Database>& handle, const tvl_testing::TempDir& dir, OpenOptions options) {
         handle.reset();
         options.credentials.use_keyring = false;
         handle = ok(Database::open(dir.path().string(), options));
       }},
      {"a file edited",
       [&](std::unique_ptr<Database>& handle, const tvl_testing::TempDir&, OpenOptions) {
         File edited = ok(handle->get_file("file_id_b299")).value();
         edited.abbr = "edited";
         ok(handle->update_file(edited.key, edited));
       }},
      {"restored",
       [&](std::unique_ptr<Database>& handle, const tvl_testing::TempDir&, OpenOptions) {
         ok(handle->restore(backup));
       }},
  }};
  for (const Then& t : thens) {
    SCOPED_TRACE(t.then);
    std::array<std::vector<TriggerEntry>, 2> lists;
    for (const bool side_by_side : {true, false}) {
      tvl_testing::TempDir copy;
      const OpenOptions options{.read_library_side_by_side = side_by_side};
      auto handle = fresh_copy(copy, options);
      ASSERT_TRUE(handle);
      ASSERT_EQ(ok(handle->reset_triggers())->size(), 600u);
      t.act(handle, copy, options);
      ASSERT_TRUE(handle);
      lists[side_by_side ? 0 : 1] = *ok(handle->reset_triggers());
    }
    EXPECT_EQ(lists[0].size(), 600u);
    EXPECT_EQ(first_difference(lists[0], lists[1]), "");
  }
}

// The first build on a handle scans the library in the store's order, then
// walks it in the tree's: the pages of the store's file the scan mapped in
// are given back, and the walk reads the records without mapping them in
// again, its list the same as ever.
TEST_F(TriggerTest, TheFirstBuildLeavesTheLibrarysPagesOutOfMemory) {
  // Enough snippets for the walk to read ahead on its threads.
  const std::string words(300, 'w');
  std::vector<std::string> groups;
  for (int g = 0; g < 10; ++g) groups.push_back(add_group("g" + std::to_string(g), root_));
  for (int s = 0; s < 300; ++s) {
    std::vector<std::string> abbrs;
    for (int f = 0; f < 4; ++f) abbrs.push_back("s" + std::to_string(s) + "f" + std::to_string(f) + words);
    // Round the groups, so that the tree's order is not the one written.
    add_snippet(groups[static_cast<std::size_t>(s * 7 % 10)], "s" + std::to_string(s), abbrs);
  }
  ok(db_->flush());
  const auto truth = ok(db_->reset_triggers());
  ASSERT_EQ(truth->size(), 1200u);
  // This library is small enough to be read in the map, unless told.
  for (const std::size_t through_file_above : {std::size_t{0}, OpenOptions{}.read_library_through_file_above}) {
    tvl_testing::TempDir copy;
    auto fresh = fresh_copy(copy, OpenOptions{.read_library_through_file_above = through_file_above});
    ASSERT_TRUE(fresh);
    const auto store_file = copy.path() / "data.mdb";
    ok(fresh->release_read_memory());
    const std::size_t library_kib = std::filesystem::file_size(store_file) / 1024;
    ASSERT_GE(library_kib, std::size_t{1024});
    EXPECT_EQ(*ok(fresh->reset_triggers()), *truth) << through_file_above;
    const std::size_t resident_kib = tvl_testing::resident_kib_of_mapped(store_file);
    if (through_file_above == 0) {
      // What stays is the tree's inner pages, the settings and the list's own.
      EXPECT_LE(resident_kib, library_kib / 4) << "of " << library_kib << " KiB";
    } else {
      EXPECT_GT(resident_kib, library_kib / 4) << "of " << library_kib << " KiB";
    }
  }
}

// Reading every listed file at once, for the contents or the whole
// records, leaves none of the files' pages of the store's file in memory:
// what the readers keep is copied out of the map, and the files, read in
// the list's order all over the map, are not read again soon.
TEST_F(TriggerTest, ReadingEveryListedFileGivesBackItsPages) {
  const std::string words(300, 'w');
  for (int s = 0; s < 300; ++s) {
    std::vector<std::string> abbrs;
    for (int f = 0; f < 4; ++f) abbrs.push_back("s" + std::to_string(s) + "f" + std::to_string(f) + words);
    add_snippet(root_, "s" + std::to_string(s), abbrs);
  }
  ok(db_->flush());
  const TriggerList list = ok(db_->reset_triggers());
  ASSERT_EQ(list->size(), 1200u);
  std::size_t files_bytes = 0;
  for (const File& f : ok(db_->get_files())) files_bytes += f.key.size() + f.serialize().size();
  ASSERT_GE(files_bytes, std::size_t{1} << 20);
  const auto store_file = dir_.path() / "data.mdb";
  struct Case {
    const char* read;
    std::function<std::size_t()> count;  // of the files read
  };
  const std::vector<Case> cases = {
      {"contents",
       [&] {
         std::atomic<std::size_t> n{0};
         ok(db_->current_contents(*list, [&](std::size_t place, std::string_view content) {
           n += content == "text of " + std::string((*list)[place].abbr()) ? 1 : 0;
         }));
         return n.load();
       }},
      {"whole records", [&] { return ok(db_->trigger_files(*list)).size(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    ok(db_->release_read_memory());
    const std::size_t before_kib = tvl_testing::resident_kib_of_mapped(store_file);
    EXPECT_EQ(c.count(), 1200u);
    // What the read leaves is the tree's inner pages.
    EXPECT_LE(tvl_testing::resident_kib_of_mapped(store_file), before_kib + files_bytes / 1024 / 4)
        << "of " << files_bytes / 1024 << " KiB, " << before_kib << " KiB before";
  }
}

// Marks, in the store's file, the tree's leaf that holds `key` as a page of
// no kind, so that a read that comes to it fails (and the rest of its
// read transaction with it); answers how many pages were marked: every
// copy of the leaf an earlier write left, the live one among them.
std::size_t break_leaf_of(const std::filesystem::path& store_file, std::string_view key) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kFlags = 10;       // where a page's kind lies in its header
  constexpr std::uint16_t kLeaf = 0x02;    // the kind of a leaf
  std::string bytes;
  {
    std::ifstream in(store_file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  std::fstream out(store_file, std::ios::binary | std::ios::in | std::ios::out);
  std::size_t marked = 0;
  for (std::size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
    // A node's key follows its length, in the page of a leaf.
    const std::size_t page = at / kPage * kPage;
    if (at < page + 2 || u16(at - 2) != key.size() || (u16(page + kFlags) & kLeaf) == 0) continue;
    const char none[2] = {0, 0};
    out.seekp(static_cast<std::streamoff>(page + kFlags));
    out.write(none, sizeof none);
    ++marked;
  }
  out.flush();
  return out ? marked : 0;
}

// A read of every listed file that the store fails part way fails, and
// gives back the pages of the files it had read.
TEST_F(TriggerTest, AReadOfEveryListedFileThatFailsGivesBackItsPages) {
  // Texts that lie in the tree's leaves.
  const auto abbr = [](int i, int f) { return fmt::format("n{}f{}", i, f); };
  ok(tvl_testing::fill_numbered_library(*db_, 1200, abbr, [](int, int) { return std::string(1000, 'c'); }));
  ok(db_->flush());
  const TriggerList list = ok(db_->reset_triggers());
  ASSERT_EQ(list->size(), 2400u);
  const auto store_file = dir_.path() / "data.mdb";
  const std::size_t store_kib = std::filesystem::file_size(store_file) / 1024;
  // Half of the list, in its order, before the file that does not read.
  ASSERT_GE(break_leaf_of(store_file, (*list)[1200].file_key()), 1u);
  struct Case {
    const char* read;
    std::function<bool()> fails;
  };
  const std::vector<Case> cases = {
      {"contents", [&] { return !db_->current_contents(*list, [](std::size_t, std::string_view) {}); }},
      {"whole records", [&] { return !db_->trigger_files(*list); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    ok(db_->release_read_memory());
    const std::size_t before_kib = tvl_testing::resident_kib_of_mapped(store_file);
    EXPECT_TRUE(c.fails());
    // What the read leaves is the tree's inner pages.
    EXPECT_LE(tvl_testing::resident_kib_of_mapped(store_file), before_kib + store_kib / 4)
        << "of " << store_kib << " KiB, " << before_kib << " KiB before";
  }
}

// The read of every listed content, of many files whose keys lie in
// another order than their texts in the store's file, holds little of it
// in memory at any time: the texts are found in their keys' order, where
// the tree's leaves lie all over the map, then read in the map's order,
// side by side where the reader may run on more than one core, and what
// each has read is given back as it goes. Every content is read once, and
// an exception from the reader of them ends the read once every thread
// has stopped.
TEST_F(TriggerTest, ReadingEveryListedContentHoldsLittleOfTheStoreAtOnce) {
  // Twelve times as many files as a give-back takes texts, each of more
  // than half a page: their texts lie apart from the tree's leaves, which
  // hold some fifty keys each.
  const auto abbr = [](int i, int f) { return fmt::format("n{}f{}", i, f); };
  const auto content_of = [](std::string_view of) { return fmt::format("{:->2500}", of); };
  ok(tvl_testing::fill_numbered_library(*db_, 6144, abbr, [&](int i, int f) { return content_of(abbr(i, f)); }));
  ok(db_->flush());
  const TriggerList list = ok(db_->reset_triggers());
  ASSERT_EQ(list->size(), 12288u);
  const auto store_file = dir_.path() / "data.mdb";
  const std::size_t store_kib = std::filesystem::file_size(store_file) / 1024;
  ok(db_->release_read_memory());
  const std::size_t before_kib = tvl_testing::present_kib_of_mapped(store_file);
  tvl_testing::ResidentPeak peak(store_file);
  std::vector<std::atomic<int>> read(list->size());
  std::atomic<std::size_t> wrong{0};
  std::mutex threads_lock;
  std::set<std::thread::id> threads;
  ok(db_->current_contents(*list, [&](std::size_t place, std::string_view content) {
    ++read[place];
    if (content != content_of((*list)[place].abbr())) ++wrong;
    const std::lock_guard lock(threads_lock);
    threads.insert(std::this_thread::get_id());
  }));
  const std::size_t peak_kib = peak.stop();
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_EQ(std::ranges::count_if(read, [](const std::atomic<int>& n) { return n.load() != 1; }), 0);
  EXPECT_EQ(threads.size() > 1, tvl_testing::cores_to_run_on().size() > 1) << threads.size() << " threads";
  // The read maps in what it reads: none seen is the page map not read.
  EXPECT_GT(peak_kib, before_kib);
  EXPECT_LE(peak_kib, before_kib + store_kib / 6) << "of " << store_kib << " KiB, " << before_kib << " KiB before";

  // A reader that throws halfway: the exception, once no thread reads on.
  std::atomic<std::size_t> visits{0};
  const auto visit = [&](std::size_t, std::string_view) {
    if (++visits == list->size() / 2) throw std::runtime_error("reader gave up");
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  };
  EXPECT_THROW((void)db_->current_contents(*list, visit), std::runtime_error);
  const std::size_t at_the_throw = visits.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(visits.load(), at_the_throw);
  std::atomic<std::size_t> again{0};
  ok(db_->current_contents(*list, [&](std::size_t, std::string_view) { ++again; }));
  EXPECT_EQ(again.load(), list->size());
}

}  // namespace
}  // namespace tvl_db
