#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "database_state.h"
#include "library_fixture.h"
#include "orvane_utils/text.h"
#include "search_view.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/resident_pages.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_db {
namespace {

using testing_support::LibraryTest;
using testing_support::ok;

class SearchTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    work_ = add_group("Work", root_);
    hello_ = add_snippet(work_, "hello world", {"hw"});
    File md = file(hello_.files[0]).value();
    md.filename = "notes.md";
    md.content = "line1\nline2 école";
    ok(db_->update_file(md.key, md));
    add_snippet(root_, "Top level", {"tl"});
    add_snippet(work_, "no files", {});
  }

  std::vector<std::string> found(std::string_view keyword, std::optional<SearchFilter> filter) {
    std::vector<std::string> out;
    for (const auto& s : ok(db_->search_snippets_with_files(keyword, filter))) {
      out.push_back(s.snippet.description);
    }
    return out;
  }

  // A keyword and its filter, as a row of the searches a case runs.
  struct KeywordSearch {
    const char* keyword;
    std::optional<SearchFilter> filter;
  };

  // `count` copies of `model` (a snippet of one file) in the work group,
  // "NAME 0" on, each file holding `content_of(i)`, written in one batch.
  void add_copies(const Snippet& model, const std::string& name, int count,
                  const std::function<std::string(int)>& content_of) {
    const File model_file = file(model.files[0]).value();
    Group work = group(work_);
    std::vector<KeyWrite> writes;
    for (int s = 0; s < count; ++s) {
      Snippet copy = model;
      copy.key = "snippet_id_" + name + "_" + std::to_string(s);
      copy.description = name + " " + std::to_string(s);
      File its = model_file;
      its.key = "file_id_" + name + "_" + std::to_string(s);
      its.super_key = copy.key;
      its.abbr = name.substr(0, 1) + std::to_string(s);
      its.content = content_of(s);
      copy.files = {its.key};
      work.children.push_back(copy.key);
      writes.push_back({its.key, its.serialize()});
      writes.push_back({copy.key, copy.serialize()});
    }
    writes.push_back({work.key, work.serialize()});
    ok(db_->apply(writes));
    ok(db_->flush());
  }
  // The writes that add a snippet described `description`, under
  // "snippet_id_NAME", to the end of the work group: a copy of `model`
  // with one file, "file_id_NAME", a copy of its first file as `change`
  // leaves it. The same bytes for any handle.
  std::vector<KeyWrite> added_to_work(const Snippet& model, const std::string& name,
                                      const std::string& description,
                                      const std::function<void(File&)>& change) {
    File its = file(model.files[0]).value();
    its.key = "file_id_" + name;
    its.super_key = "snippet_id_" + name;
    change(its);
    Snippet added = snippet_raw(model.key).value();
    added.key = its.super_key;
    added.description = description;
    added.files = {its.key};
    Group listing = group(work_);
    listing.children.push_back(added.key);
    return {{its.key, its.serialize()}, {added.key, added.serialize()}, {work_, listing.serialize()}};
  }
  // "many 0" to "many 1199", each with a file of some 2 KB: a store of a
  // few MiB, more than the first search reads anew to give back.
  void add_many() {
    add_copies(add_snippet(work_, "model", {"model"}), "many", 1'200,
               [](int s) { return std::string(2'000, 'w') + std::to_string(s); });
  }

  // The view the handle holds now; none once it was let go.
  static std::shared_ptr<const SearchView> held_view(detail::DatabaseState& state) {
    std::lock_guard lock(state.search_view_mutex);
    return state.search_view;
  }
  // The order a search for a few hits walked, and the answer it kept,
  // while the handle holds them.
  static std::shared_ptr<const SearchOrder> held_order(detail::DatabaseState& state) {
    std::lock_guard lock(state.search_view_mutex);
    return state.few_hits_order;
  }
  static std::shared_ptr<const FewHitsAnswer> held_answer(detail::DatabaseState& state) {
    std::lock_guard lock(state.few_hits_answer_mutex);
    return state.few_hits_answer;
  }
  // "many 0" to "many 399" beside the model, and a copy of the store
  // opened as a large library for the searches for a few hits (404
  // snippets), with `quiet` for the view.
  std::unique_ptr<Database> few_hits_library(tvl_testing::TempDir& copy, std::chrono::milliseconds quiet) {
    add_copies(add_snippet(work_, "model", {"model"}), "many", 400,
               [](int s) { return "content " + std::to_string(s * 7); });
    OpenOptions options;
    options.clock = [this] { return tvl_models::TimePoint(std::chrono::nanoseconds(clock_ns_.load())); };
    options.few_hits_without_a_view_from = 400;
    options.search_view_quiet = quiet;
    return fresh_copy(copy, options);
  }
  // Whether the view the handle holds keeps any file's content; a case
  // that asks expects a view held.
  static bool keeps_a_content(detail::DatabaseState& state) {
    const auto view = held_view(state);
    if (!view) {
      ADD_FAILURE() << "no view held";
      return false;
    }
    return std::ranges::any_of(view->records, [](const auto& r) {
      for (std::size_t j = 0; j < r->files; ++j) {
        if (!r->content(j).empty()) return true;
      }
      return false;
    });
  }

  std::string work_;
  Snippet hello_;
};

TEST_F(SearchTest, EmptyKeywordReturnsEverythingWhateverTheFilter) {
  const SearchFilter filter{.scope = {"abbr"}, .include_files = "zzz", .exclude_files = ".txt"};
  const auto all = ok(db_->search_snippets_with_files("", filter));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].snippet.description, "hello world");
  EXPECT_EQ(all[0].files.size(), 1u);
  EXPECT_EQ(ok(db_->search_snippets("", filter)).size(), 3u);
  EXPECT_EQ(ok(db_->search_files("")).size(), 2u);
}

TEST_F(SearchTest, MatchRules) {
  using V = std::vector<std::string>;
  const struct {
    const char* keyword;
    std::optional<SearchFilter> filter;
    V expected;
  } cases[] = {
      {"Hello", std::nullopt, {}},
      {"Hello", SearchFilter{.ignore_case = true}, {"hello world"}},
      {"ÉCOLE", SearchFilter{.ignore_case = true}, {"hello world"}},
      {"hello", SearchFilter{.scope = {"unknown"}}, {}},
      {"Work", SearchFilter{.scope = {"groupName"}}, {"hello world", "no files"}},
      {"l", SearchFilter{.scope = {"description"}, .include_files = ".md"}, {"hello world"}},
      {"l", SearchFilter{.scope = {"description"}, .exclude_files = ".md"}, {"no files", "Top level"}},
      {"x", SearchFilter{.use_regex = true, .regex_pattern = "^line2"}, {"hello world"}},
      {"hel+o", SearchFilter{.use_regex = true, .regex_pattern = " \t"}, {"hello world"}},
      {"x", SearchFilter{.ignore_case = true, .use_regex = true, .regex_pattern = "TOP"}, {"Top level"}},
      {"tl", SearchFilter{.scope = {"abbr"}}, {"Top level"}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.keyword, c.filter), c.expected) << c.keyword;
  EXPECT_EQ(ok(db_->search_snippets("Top", std::nullopt)).size(), 1u);
}

TEST_F(SearchTest, BadPatternFailsWithTheEnginesText) {
  auto failed = db_->search_snippets_with_files(
      "x", SearchFilter{.use_regex = true, .regex_pattern = "(abc"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "Regex error: missing ): (abc");
}

TEST_F(SearchTest, GroupNamesDeletedSnippetsAndInvalidFiles) {
  // Listed by a second group too: the first group in tree order names it.
  const auto other = add_group("Other", work_);
  Group g = group(other);
  g.children.push_back(hello_.key);
  ok(db_->put(other, g.serialize()));
  EXPECT_EQ(found("Other", SearchFilter{.scope = {"groupName"}}), std::vector<std::string>{});
  EXPECT_EQ(found("Work", SearchFilter{.scope = {"groupName"}}).front(), "hello world");

  File gone = file(hello_.files[0]).value();
  gone.valid = 0;
  ok(db_->update_file(gone.key, gone));
  EXPECT_TRUE(found("line2", std::nullopt).empty());
  EXPECT_TRUE(found("hello", SearchFilter{.include_files = "md"}).empty());
  EXPECT_EQ(ok(db_->search_files("")).size(), 1u);

  ok(db_->update_snippet_flag(hello_.key, 3));
  EXPECT_EQ(ok(db_->search_snippets("", std::nullopt)).size(), 2u);
  EXPECT_TRUE(found("hello", std::nullopt).empty());
}

TEST_F(SearchTest, FilesAreListedOnceAndSharedCopiesCount) {
  const Snippet top = ok(db_->get_snippets())[1];
  Snippet twice = snippet_raw(top.key).value();
  twice.files.push_back(hello_.files[0]);
  ok(db_->put(top.key, twice.serialize()));
  const auto files = ok(db_->search_files("ÉCOLE"));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].key, hello_.files[0]);

  const std::string sg = "shared_group_id_9";
  const std::string ss = "shared_snippet_id_9_snippet_id_1";
  ok(db_->put(ss, Snippet{.key = ss, .super_key = sg, .description = "shared one"}.serialize()));
  ok(db_->put(sg, Group{.key = sg, .title = "Team", .children = {ss}}.serialize()));
  EXPECT_EQ(found("Team", SearchFilter{.scope = {"groupName"}}), std::vector<std::string>{"shared one"});
  EXPECT_EQ(ok(db_->search_snippets("", std::nullopt)).size(), 4u);
  db_->set_user_id("nobody");
  EXPECT_TRUE(ok(db_->search_snippets_with_files("x", std::nullopt)).empty());
}

// A window of a search is that part of the whole answer, whether every
// snippet is a hit or only some are; the hits before it are shown in order.
TEST_F(SearchTest, AWindowIsThatPartOfTheWholeAnswer) {
  for (int i = 0; i < 20; ++i)
    add_snippet(i % 2 == 0 ? work_ : root_, "item " + std::to_string(i), {"i" + std::to_string(i)});
  struct Window {
    std::uint64_t offset;
    std::optional<std::uint64_t> limit;
  };
  const std::vector<Window> windows = {
      {0, 5}, {5, 5},    {20, 5},  {21, 5}, {22, 5}, {0, std::nullopt}, {7, std::nullopt},
      {3, 0}, {1000, 2}, {0, 1000}};
  for (const std::string keyword : {"", "item", "item 1"}) {
    const auto whole = ok(db_->search_snippets_with_files(keyword, std::nullopt));
    ASSERT_GE(whole.size(), keyword.empty() ? 23u : 11u) << keyword;
    for (const auto& [offset, limit] : windows) {
      const auto from = std::min<std::size_t>(offset, whole.size());
      const auto to = limit ? std::min<std::size_t>(from + *limit, whole.size()) : whole.size();
      std::vector<std::string> passed;
      const auto part = ok(db_->search_snippets_with_files(
          keyword, std::nullopt, SearchWindow{.offset = offset, .limit = limit},
          [&](const Snippet& s, const std::vector<File>& files) {
            passed.push_back(s.key);
            EXPECT_EQ(files.size(), s.files.size());
          }));
      const std::string where = "\"" + keyword + "\" from " + std::to_string(offset);
      EXPECT_EQ(part, std::vector(whole.begin() + static_cast<std::ptrdiff_t>(from),
                                  whole.begin() + static_cast<std::ptrdiff_t>(to)))
          << where;
      std::vector<std::string> before;
      for (std::size_t i = 0; i < from; ++i) before.push_back(whole[i].snippet.key);
      EXPECT_EQ(passed, before) << where;
      // Without a look at those before it, the same window.
      EXPECT_EQ(ok(db_->search_snippets_with_files(keyword, std::nullopt,
                                                   SearchWindow{.offset = offset, .limit = limit})),
                part)
          << where;
      // The same hits, and the same shown before them, without a copy.
      std::vector<std::string> passed_by_hits;
      const auto hits = ok(db_->search_hits(
          keyword, std::nullopt, SearchWindow{.offset = offset, .limit = limit},
          [&](const Snippet& s, const std::vector<File>&) { passed_by_hits.push_back(s.key); }));
      ASSERT_EQ(hits.size(), part.size()) << where;
      for (std::size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits.snippet(i), part[i].snippet) << where << ", hit " << i;
        EXPECT_EQ(hits.files(i), part[i].files) << where << ", hit " << i;
      }
      EXPECT_EQ(hits.copies(), part) << where;
      EXPECT_EQ(passed_by_hits, before) << where;
    }
  }
  EXPECT_FALSE(db_->search_snippets_with_files("(", SearchFilter{.use_regex = true},
                                               SearchWindow{.offset = 1, .limit = 1})
                   .has_value());
}

// Hits held while the library changes are the snippets as they were when
// found: the edits, the deletions and the searches made after them change
// nothing in them.
TEST_F(SearchTest, HeldHitsStayAsFoundWhateverIsWrittenAfter) {
  std::vector<Snippet> items;
  for (int i = 0; i < 6; ++i) {
    items.push_back(add_snippet(work_, "item " + std::to_string(i), {"i" + std::to_string(i)}));
  }
  for (const std::string keyword : {"", "item", "item"}) {
    const SearchFilter filter{.ignore_case = keyword.empty()};
    const auto hits = ok(db_->search_hits(keyword, filter));
    const auto before = hits.copies();
    ASSERT_GE(before.size(), 6u) << keyword;
    ok(db_->update_snippet_description(items[1].key, "renamed " + keyword));
    File changed = file(items[2].files[0]).value();
    changed.content = std::string(4'096, 'z');
    ok(db_->update_file(changed.key, changed));
    ok(db_->delete_snippet(items[3].key));
    items.push_back(add_snippet(work_, "item later", {"il"}));
    // Made again by these, the store's view drops the one the hits were
    // found in.
    ASSERT_FALSE(ok(db_->search_snippets_with_files(keyword, std::nullopt)).empty());
    ASSERT_FALSE(ok(db_->search_snippets_with_files("z", SearchFilter{.ignore_case = true})).empty());
    EXPECT_EQ(hits.copies(), before) << keyword;
    items[3] = add_snippet(work_, "item 3", {"i3"});
  }
}

// A search finds its hits in its view and reads them from the store once
// found: a snippet written in between is not the one the view found. Each
// answer is one the store held: every hit holds the keyword as it is read,
// and no search fails, whatever a writer does meanwhile (renames a hit
// away from the keyword and back, or leaves a text that does not read).
TEST_F(SearchTest, EveryHitIsReadAsItsViewFoundItWhateverIsWrittenMeanwhile) {
  std::vector<Snippet> items;
  for (int i = 0; i < 40; ++i) {
    items.push_back(add_snippet(work_, "alpha " + std::to_string(i), {"a" + std::to_string(i)}));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::jthread writer([&] {
    // Each round changes every hit at once, so that each search after it
    // reads them all anew.
    const auto each = [&](auto text) {
      std::vector<KeyWrite> writes;
      for (const Snippet& s : items) writes.push_back({s.key, text(s)});
      return db_->apply(writes).has_value();
    };
    for (std::size_t round = 0; !stop.load(); ++round, ++rounds) {
      ASSERT_TRUE(each([&](Snippet renamed) {
        renamed.description = "beta " + std::to_string(round);
        return renamed.serialize();
      }));
      if (round % 3 == 0) {
        ASSERT_TRUE(each([](const Snippet&) { return std::string("{\"key\": 7"); }));
      }
      ASSERT_TRUE(each([](const Snippet& s) { return s.serialize(); }));
    }
  });
  const std::vector<KeywordSearch> searches = {
      {"alpha", std::nullopt},
      {"ALPHA", SearchFilter{.ignore_case = true}},
      {"alp", SearchFilter{.scope = {"description"}}},
      {"^alpha \\d+$", SearchFilter{.use_regex = true}},
  };
  // Stopped and joined however the test ends.
  const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> stops(
      &stop, [](std::atomic<bool>* s) { s->store(true); });
  int answers = 0;
  // As long as the writer takes for 200 rounds.
  for (int n = 0; (n < 40 || rounds.load() < 200) && !HasFatalFailure(); ++n) {
    for (const auto& [keyword, filter] : searches) {
      const auto hits = db_->search_snippets_with_files(keyword, filter);
      ASSERT_TRUE(hits) << keyword << ": " << hits.error().text();
      for (const auto& hit : *hits) {
        ASSERT_EQ(hit.snippet.description.rfind("alpha ", 0), 0u) << keyword << ": " << hit.snippet.description;
        ASSERT_EQ(hit.files.size(), 1u) << hit.snippet.description;
        EXPECT_EQ(hit.snippet.files, std::vector<std::string>{hit.files[0].key});
      }
      const auto named = db_->search_snippets(keyword, filter);
      ASSERT_TRUE(named) << keyword << ": " << named.error().text();
      for (const auto& snippet : *named) {
        ASSERT_EQ(snippet.description.rfind("alpha ", 0), 0u) << keyword << ": " << snippet.description;
        EXPECT_EQ(snippet.files.size(), 1u) << snippet.description;
      }
      answers += hits->empty() ? 0 : 1;
    }
  }
  stop = true;
  writer.join();
  EXPECT_GT(answers, 0);
}

// The first search of a handle reads every snippet from the store's map
// into the view later searches read: the pages it mapped in are given back
// once the view is built, and what it finds is what the store holds. A
// search after one edit reads that snippet alone and leaves the store's
// pages where they are, for the readers that follow.
TEST_F(SearchTest, TheFirstSearchGivesBackThePagesItsViewRead) {
  add_many();
  const auto truth = ok(db_->search_snippets_with_files("", std::nullopt));
  ASSERT_EQ(truth.size(), 1'204u);

  tvl_testing::TempDir copy;
  auto fresh = fresh_copy(copy);
  ASSERT_TRUE(fresh);
  const auto store_file = copy.path() / "data.mdb";
  const std::size_t library_kib = std::filesystem::file_size(store_file) / 1024;
  ASSERT_GE(library_kib, std::size_t{2048});
  ok(fresh->release_read_memory());
  EXPECT_EQ(ok(fresh->search_snippets_with_files("", std::nullopt)), truth);
  // What stays is the tree's inner pages and the settings.
  EXPECT_LE(tvl_testing::resident_kib_of_mapped(store_file), library_kib / 4) << "of " << library_kib << " KiB";
  EXPECT_EQ(ok(fresh->search_snippets_with_files("many 7", std::nullopt)).size(), 111u);

  // Every record read again maps the whole store in.
  ASSERT_GE(ok(fresh->get_with_prefix("", 999'999)).size(), 2'400u);
  ok(fresh->update_snippet_description(truth[0].snippet.key, "edited"));
  ASSERT_EQ(ok(fresh->search_snippets_with_files("edited", std::nullopt)).size(), 1u);
  EXPECT_GT(tvl_testing::resident_kib_of_mapped(store_file), library_kib / 2) << "of " << library_kib << " KiB";
}

// The pages of the store that a person's searches read their hits from
// go once the view holds those reads (the next keys find most of the same
// hits, and take them as read), and stay gone while the view goes once the
// searches have stopped for the quiet.
TEST_F(SearchTest, ThePagesTheSearchesReadTheirHitsFromGoWithTheView) {
  add_many();
  using namespace std::chrono_literals;
  tvl_testing::TempDir copy;
  OpenOptions options;
  options.search_view_quiet = 300ms;
  auto fresh = fresh_copy(copy, options);
  ASSERT_TRUE(fresh);
  detail::DatabaseState& state = detail_state(*fresh);
  const auto store_file = copy.path() / "data.mdb";
  const std::size_t library_kib = std::filesystem::file_size(store_file) / 1024;
  // The snippets numbered with a 5, all over the store: fewer hits than a
  // read of many gives back after.
  ASSERT_EQ(ok(fresh->search_snippets_with_files("5", std::nullopt)).size(), 309u);
  EXPECT_LE(tvl_testing::resident_kib_of_mapped(store_file), library_kib / 4)
      << "of " << library_kib << " KiB";
  ASSERT_TRUE(tvl_testing::eventually([&] { return held_view(state) == nullptr; }, 30s));
  // The pages go last, once the view's records are freed.
  EXPECT_TRUE(tvl_testing::eventually(
      [&] { return tvl_testing::resident_kib_of_mapped(store_file) <= library_kib / 4; }, 10s))
      << tvl_testing::resident_kib_of_mapped(store_file) << " of " << library_kib << " KiB";
  EXPECT_EQ(ok(fresh->search_snippets_with_files("5", std::nullopt)).size(), 309u);
}

// Another program's search asks for a few hits of a large library (names
// and abbreviations, ignoring case, twenty or fifty at a time). Each hit
// read maps in far more of the store than its records: the system maps a
// page touched with its neighbours. The view keeps those reads, so their
// pages go at once, and the searches after answer as a handle that read
// every hit afresh answers, a write between two of them included.
TEST_F(SearchTest, ThePagesOfAFewHitsTheViewKeepsGoAtOnceAndTheNextSearchesFindTheSame) {
  add_many();
  tvl_testing::TempDir copy;
  OpenOptions options;
  // Both handles stamp their writes alike.
  options.clock = [this] { return tvl_models::TimePoint(std::chrono::nanoseconds(clock_ns_.load())); };
  auto fresh = fresh_copy(copy, options);
  ASSERT_TRUE(fresh);
  const auto store_file = copy.path() / "data.mdb";
  const std::size_t library_kib = std::filesystem::file_size(store_file) / 1024;
  const SearchFilter by_name{.scope = {"description", "abbr"}, .ignore_case = true};
  // What stays is the tree's inner pages and the settings.
  const auto resident = [&] { return tvl_testing::resident_kib_of_mapped(store_file); };
  // Each search, on the handle whose pages go and on the one the library
  // was written through, which holds every page.
  const auto both = [&](std::string_view keyword, std::uint64_t limit) {
    const SearchWindow window{.offset = 0, .limit = limit};
    auto answer = ok(fresh->search_snippets_with_files(keyword, by_name, window));
    EXPECT_EQ(answer, ok(db_->search_snippets_with_files(keyword, by_name, window))) << keyword;
    return answer;
  };
  const auto first = both("MANY 1", 50);
  ASSERT_EQ(first.size(), 50u);
  EXPECT_LE(resident(), library_kib / 16) << "of " << library_kib << " KiB";
  // The same hits again, taken as read: nothing is mapped in.
  EXPECT_EQ(both("MANY 1", 50), first);
  EXPECT_LE(resident(), library_kib / 16) << "of " << library_kib << " KiB";

  // A hit renamed and another's content changed: both read anew.
  for (Database* db : {fresh.get(), db_.get()}) {
    ok(db->update_snippet_description(first[0].snippet.key, "many 1 renamed"));
    File changed = first[1].files[0];
    changed.content = "changed between two searches";
    ok(db->update_file(changed.key, changed));
  }
  // What the writes themselves mapped in is not the search's to give back.
  ok(fresh->release_read_memory());
  const auto after_the_write = both("many 1", 50);
  ASSERT_EQ(after_the_write.size(), 50u);
  EXPECT_EQ(after_the_write[0].snippet.description, "many 1 renamed");
  EXPECT_EQ(after_the_write[1].files[0].content, "changed between two searches");
  EXPECT_LE(resident(), library_kib / 16) << "of " << library_kib << " KiB";
  // Other hits, twenty as another program asks, and every hit of another word.
  EXPECT_EQ(both("many 7", 20).size(), 20u);
  EXPECT_EQ(both("m90", 1'000).size(), 11u);
  EXPECT_LE(resident(), library_kib / 16) << "of " << library_kib << " KiB";
}

// A search asked of a large library, and the hits it finds.
struct FewHitsSearch {
  const char* keyword;
  SearchFilter filter;
  SearchWindow window;
  std::size_t hits;
};

// Another program's search of a large library asks for its first few
// hits, which the library's first snippets nearly always hold: read in the
// tree's order a window at a time, they are found without a view of the
// whole library, and nothing is held after (the view was some 16 MiB at
// 100,000 snippets, for the quiet after one search). A search whose hits
// lie further makes the view, for the searches after it. Each answer is
// what a handle that searches through a view answers.
TEST_F(SearchTest, AFewHitsOfALargeLibraryAreFoundWithoutHoldingAView) {
  add_copies(add_snippet(work_, "model", {"model"}), "many", 400,
             [](int s) { return "content " + std::to_string(s * 7); });
  tvl_testing::TempDir copy;
  OpenOptions options;
  options.clock = [this] { return tvl_models::TimePoint(std::chrono::nanoseconds(clock_ns_.load())); };
  // 404 snippets: a large library here. A sixteenth of them is fewer than
  // the 256 walked at least before the view is made.
  options.few_hits_without_a_view_from = 400;
  auto fresh = fresh_copy(copy, options);
  ASSERT_TRUE(fresh);
  detail::DatabaseState& state = detail_state(*fresh);
  const SearchFilter by_name{.scope = {"description", "abbr"}, .ignore_case = true};
  const SearchFilter in_contents{.scope = {"content"}};
  const FewHitsSearch without_a_view[] = {
      {"MANY 1", by_name, {.offset = 0, .limit = 20}, 20},   // many 1, 10-19, 100-108
      {"many 1", by_name, {.offset = 5, .limit = 4}, 4},     // a window further on
      {"m2", by_name, {.offset = 0, .limit = 3}, 3},         // abbreviations
      {"content 7", in_contents, {.offset = 0, .limit = 2}, 2},  // many 1, many 11
  };
  for (const FewHitsSearch& c : without_a_view) {
    const auto answer = ok(fresh->search_snippets_with_files(c.keyword, c.filter, c.window));
    EXPECT_EQ(answer.size(), c.hits) << c.keyword;
    EXPECT_EQ(answer, ok(db_->search_snippets_with_files(c.keyword, c.filter, c.window))) << c.keyword;
    EXPECT_EQ(held_view(state), nullptr) << c.keyword;
  }
  // A pattern that does not compile fails as it does with a view.
  const SearchFilter bad{.use_regex = true, .regex_pattern = "("};
  EXPECT_FALSE(fresh->search_snippets_with_files("x", bad, SearchWindow{.limit = 5}).has_value());

  // A write between two searches: read anew.
  for (Database* db : {fresh.get(), db_.get()}) {
    ok(db->update_snippet_description("snippet_id_many_2", "many 1 renamed"));
  }
  const SearchWindow first_three{.offset = 0, .limit = 3};
  const auto after_the_write = ok(fresh->search_snippets_with_files("many 1", by_name, first_three));
  EXPECT_EQ(after_the_write, ok(db_->search_snippets_with_files("many 1", by_name, first_three)));
  ASSERT_EQ(after_the_write.size(), 3u);
  EXPECT_EQ(after_the_write[1].snippet.description, "many 1 renamed");
  EXPECT_EQ(held_view(state), nullptr);

  // Hits beyond the first window: "many 39" and "many 390" to "many 399",
  // eleven of the twenty asked, the last ones at the library's end.
  const SearchWindow twenty{.offset = 0, .limit = 20};
  const auto further = ok(fresh->search_snippets_with_files("many 39", by_name, twenty));
  EXPECT_EQ(further.size(), 11u);
  EXPECT_EQ(further, ok(db_->search_snippets_with_files("many 39", by_name, twenty)));
  EXPECT_NE(held_view(state), nullptr);
  // The view serves the next searches, few hits or not.
  EXPECT_EQ(ok(fresh->search_snippets_with_files("MANY 1", by_name, twenty)),
            ok(db_->search_snippets_with_files("MANY 1", by_name, twenty)));
}

// The searches for a few hits by name, twenty at a time.
const SearchFilter kByName{.scope = {"description", "abbr"}, .ignore_case = true};
const SearchWindow kTwenty{.offset = 0, .limit = 20};

// Another program asking the same few hits again while nothing was
// written is answered with the hits as they were read for it, a later
// window of them included, without walking the library again; any other
// search reads anew, and a write lets the kept hits go at once, after
// which the same search reads the store as it is.
TEST_F(SearchTest, AFewHitsSearchAskedAgainIsAnsweredAsReadUntilAWrite) {
  tvl_testing::TempDir copy;
  auto fresh = few_hits_library(copy, std::chrono::minutes(1));
  ASSERT_TRUE(fresh);
  detail::DatabaseState& state = detail_state(*fresh);
  const auto first = ok(fresh->search_hits("MANY 1", kByName, kTwenty));
  ASSERT_EQ(first.size(), 20u);
  const auto again = ok(fresh->search_hits("MANY 1", kByName, kTwenty));
  const auto further = ok(fresh->search_hits("MANY 1", kByName, SearchWindow{.offset = 5, .limit = 15}));
  ASSERT_EQ(again.size(), 20u);
  ASSERT_EQ(further.size(), 15u);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(&again.snippet(i), &first.snippet(i)) << i;
    if (i >= 5) {
      EXPECT_EQ(&further.snippet(i - 5), &first.snippet(i)) << i;
    }
  }
  EXPECT_EQ(again.copies(), ok(db_->search_snippets_with_files("MANY 1", kByName, kTwenty)));
  EXPECT_EQ(held_view(state), nullptr);

  // A write: the kept hits go with it, before any search.
  ASSERT_NE(held_answer(state), nullptr);
  for (Database* db : {fresh.get(), db_.get()}) {
    ok(db->update_snippet_description("snippet_id_many_1", "many 1 renamed"));
  }
  EXPECT_EQ(held_answer(state), nullptr);
  const auto after = ok(fresh->search_snippets_with_files("MANY 1", kByName, kTwenty));
  EXPECT_EQ(after, ok(db_->search_snippets_with_files("MANY 1", kByName, kTwenty)));
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0].snippet.description, "many 1 renamed");
  // Hits handed out before the write read as they did.
  EXPECT_EQ(first.snippet(0).description, "many 1");

  // Not the same search: none is answered from the kept hits (the last
  // one finds none in the walk's first part, and makes the view).
  const FewHitsSearch others[] = {
      {"MANY 2", kByName, kTwenty, 20},                                     // another keyword
      {"MANY 1", kByName, {.offset = 0, .limit = 21}, 21},                  // more hits
      {"content 7", {.scope = {"content"}}, {.offset = 0, .limit = 2}, 2},  // another field
      {"MANY 1", {.scope = {"description", "abbr"}}, kTwenty, 0},           // case counts
  };
  for (const FewHitsSearch& o : others) {
    const auto answer = ok(fresh->search_snippets_with_files(o.keyword, o.filter, o.window));
    EXPECT_EQ(answer.size(), o.hits) << o.keyword;
    EXPECT_EQ(answer, ok(db_->search_snippets_with_files(o.keyword, o.filter, o.window)))
        << o.keyword;
  }
}

// The order walked by searches for a few hits, and their kept answer, go
// about a second after the last of them where no view was searched, long
// before the view's quiet; meanwhile the next such search walks the same
// order, and after it one walks anew and finds the same.
TEST_F(SearchTest, TheOrderOfSearchesForAFewHitsGoesSoonAfterThem) {
  tvl_testing::TempDir copy;
  auto fresh = few_hits_library(copy, std::chrono::minutes(1));
  ASSERT_TRUE(fresh);
  detail::DatabaseState& state = detail_state(*fresh);
  const auto hits = ok(fresh->search_snippets_with_files("MANY 1", kByName, kTwenty));
  auto order = held_order(state);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(ok(fresh->search_snippets_with_files("MANY 2", kByName, kTwenty)),
            ok(db_->search_snippets_with_files("MANY 2", kByName, kTwenty)));
  EXPECT_EQ(held_order(state), order);
  order.reset();
  ASSERT_TRUE(tvl_testing::eventually(
      [&] { return held_order(state) == nullptr && held_answer(state) == nullptr; }, std::chrono::seconds(20)));
  EXPECT_EQ(held_view(state), nullptr);
  EXPECT_EQ(ok(fresh->search_snippets_with_files("MANY 1", kByName, kTwenty)), hits);
  EXPECT_NE(held_order(state), nullptr);
}

// A search for a few hits that goes on to make the view, right after one
// that found its hits at once and left the release of its walk due: the
// release comes while the second walks. Each answers as a handle with its
// view kept; none waits for the release for ever (it takes the cache's
// lock under the view's, and a search holds the cache's while it walks).
TEST_F(SearchTest, FewHitsSearchesThatMakeTheViewGoOnBesideTheReleaseOfTheLast) {
  tvl_testing::TempDir copy;
  auto fresh = few_hits_library(copy, std::chrono::milliseconds(1));
  ASSERT_TRUE(fresh);
  // Twenty among the first snippets; "many 39" and "many 390" to "many
  // 399", most of them past the part walked before the view is made.
  const auto at_once = ok(db_->search_snippets_with_files("MANY 1", kByName, kTwenty));
  const auto far_in = ok(db_->search_snippets_with_files("many 39", kByName, kTwenty));
  ASSERT_EQ(at_once.size(), 20u);
  ASSERT_EQ(far_in.size(), 11u);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(ok(fresh->search_snippets_with_files("MANY 1", kByName, kTwenty)), at_once) << i;
    ASSERT_EQ(ok(fresh->search_snippets_with_files("many 39", kByName, kTwenty)), far_in) << i;
    // The view made by the second goes before the next pair.
    ASSERT_TRUE(tvl_testing::eventually([&] { return held_view(detail_state(*fresh)) == nullptr; },
                                        std::chrono::seconds(20)));
  }
}

// What the searches made of the library goes once they have stopped for
// the quiet, and not while a person goes on typing; the next search makes
// it again and finds what the searches before found, in every mode, an edit
// made meanwhile included. Hits held from before read as they did, and the
// trigger list, which keeps its own part of each snippet's slot, stays
// what a fresh handle builds.
TEST_F(SearchTest, TheSearchesLetTheirViewGoOnceTheyStopAndFindTheSameAfter) {
  for (int i = 0; i < 60; ++i) {
    const Snippet s = add_snippet(i % 2 == 0 ? work_ : root_, "Many Café " + std::to_string(i),
                                  {"m" + std::to_string(i), "n" + std::to_string(i)});
    File f = file(s.files[0]).value();
    f.content =
        "Number " + std::to_string(i * 7) + " \u212Aelvin line\nÉCOLE " + std::to_string(i);
    ok(db_->update_file(f.key, f));
  }
  using namespace std::chrono_literals;
  constexpr auto kQuiet = 300ms;
  tvl_testing::TempDir copy;
  OpenOptions options;
  options.search_view_quiet = kQuiet;
  options.clock = [this] {
    return tvl_models::TimePoint(std::chrono::nanoseconds(clock_ns_.load()));
  };
  auto fresh = fresh_copy(copy, options);
  ASSERT_TRUE(fresh);
  detail::DatabaseState& state = detail_state(*fresh);
  const auto view = [&] { return held_view(state); };
  const KeywordSearch searches[] = {
      {"", std::nullopt},
      {"Number 1", std::nullopt},
      {"kelvin line", SearchFilter{.ignore_case = true}},
      {"école", SearchFilter{.scope = {"content"}, .ignore_case = true}},
      {"many café", SearchFilter{.scope = {"description", "abbr"}, .ignore_case = true}},
      {"x", SearchFilter{.use_regex = true, .regex_pattern = "^ÉCOLE [0-9]$"}},
      {"Work", SearchFilter{.scope = {"groupName"}}},
  };
  std::vector<std::vector<SnippetWithFiles>> before;
  for (const auto& s : searches) {
    before.push_back(ok(fresh->search_snippets_with_files(s.keyword, s.filter)));
    ASSERT_FALSE(before.back().empty()) << s.keyword;
  }
  const auto held = ok(fresh->search_hits("Number 1", std::nullopt, SearchWindow{}));
  ASSERT_EQ(*ok(fresh->reset_triggers()), *ok(db_->reset_triggers()));

  // Typing on, a key every tenth of the quiet for twice the quiet: the
  // view made at the first key serves every key.
  const auto first = view();
  ASSERT_TRUE(first);
  const auto until = std::chrono::steady_clock::now() + 2 * kQuiet;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kQuiet / 10);
    ASSERT_EQ(ok(fresh->search_snippets_with_files("Number 1", std::nullopt)), before[1]);
    ASSERT_EQ(view(), first);
  }
  ASSERT_TRUE(tvl_testing::eventually([&] { return view() == nullptr; }, 20 * kQuiet));

  EXPECT_EQ(*ok(fresh->reset_triggers()), *ok(db_->reset_triggers()));
  EXPECT_EQ(held.copies(), before[1]);
  for (std::size_t i = 0; i < std::size(searches); ++i) {
    const auto& [keyword, filter] = searches[i];
    EXPECT_EQ(ok(fresh->search_snippets_with_files(keyword, filter)), before[i]) << keyword;
  }
  // Let go again, then an edit before the next search.
  ASSERT_TRUE(tvl_testing::eventually([&] { return view() == nullptr; }, 20 * kQuiet));
  for (Database* db : {fresh.get(), db_.get()}) {
    ok(db->update_snippet_description(before[1][0].snippet.key, "edited after the quiet"));
  }
  ASSERT_EQ(ok(fresh->search_snippets_with_files("after the quiet", std::nullopt)).size(), 1u);
  EXPECT_EQ(*ok(fresh->reset_triggers()), *ok(db_->reset_triggers()));
}

// A view of a whole library (a handle's first search, its first after the
// quiet) is read on a few threads a window at a time, each through a read
// of the same store state. It finds what a handle reading on one thread
// finds, in every mode, with the snippets that are not plain to read among
// them (deleted here, a file deleted or not stored, a text that does not
// parse or is not UTF-8), and every file it read is depended on: an edit
// of a file alone reaches the next search.
TEST_F(SearchTest, AViewReadOnThreadsFindsWhatOneThreadFindsAndHearsOfItsFiles) {
  const Snippet model = add_snippet(work_, "model", {"model"});
  const File model_file = file(model.files[0]).value();
  Group work = group(work_);
  std::vector<KeyWrite> writes;
  constexpr int kSnippets = 5'000;
  std::size_t hidden = 0;
  for (int s = 0; s < kSnippets; ++s) {
    Snippet many = model;
    many.key = "snippet_id_side_" + std::to_string(s);
    many.description = "side " + std::to_string(s);
    if (s % 11 == 0) {
      many.flag = tvl_models::kSnippetDeletedLocally;
      ++hidden;
    }
    many.files.clear();
    for (int f = 0; f < 1 + s % 3; ++f) {
      File its = model_file;
      its.key = "file_id_side_" + std::to_string(s) + "_" + std::to_string(f);
      its.super_key = many.key;
      its.filename = f == 0 ? "a.txt" : "b.md";
      its.abbr = "s" + std::to_string(s) + "f" + std::to_string(f);
      its.content = "Content " + std::to_string(s * 7) + (f == 1 ? " Beta" : " alpha");
      if (s % 7 == 0 && f == 1) its.valid = 0;
      many.files.push_back(its.key);
      if (s % 13 == 0 && f == 0) continue;  // listed, not stored
      std::string text = its.serialize();
      if (s % 17 == 0 && f == 0) {
        text = R"({"key":)";
      } else if (s % 19 == 0 && f == 0) {
        text.replace(text.find(" alpha"), 0, " caf\xE9");
      }
      writes.push_back({its.key, text});
    }
    work.children.push_back(many.key);
    writes.push_back({many.key, many.serialize()});
  }
  writes.push_back({work.key, work.serialize()});
  ok(db_->apply(writes));
  ok(db_->flush());

  using namespace std::chrono_literals;
  constexpr auto kQuiet = 1s;
  OpenOptions options;
  options.search_view_quiet = kQuiet;
  tvl_testing::TempDir threads_copy;
  tvl_testing::TempDir one_copy;
  auto on_threads = fresh_copy(threads_copy, options);
  options.read_library_side_by_side = false;
  auto on_one = fresh_copy(one_copy, options);
  ASSERT_TRUE(on_threads && on_one);
  const KeywordSearch searches[] = {
      {"alpha", std::nullopt},
      {"BETA", SearchFilter{.ignore_case = true}},
      {"caf", std::nullopt},
      {"Content 7", SearchFilter{.scope = {"content"}}},
      {"side 4", SearchFilter{.scope = {"description"}}},
      {"b.md", SearchFilter{.scope = {"filename"}}},
      {"s49", SearchFilter{.scope = {"abbr"}}},
      {"x", SearchFilter{.use_regex = true, .regex_pattern = "^Content [0-9]*7 alpha$"}},
  };
  // The hits' texts, in order: the handles' own edits differ in their times.
  const auto texts_found = [](Database& db, std::string_view keyword, const std::optional<SearchFilter>& filter) {
    std::vector<std::string> out;
    for (const auto& hit : ok(db.search_snippets_with_files(keyword, filter))) {
      std::string texts = hit.snippet.key + " " + hit.snippet.description;
      for (const File& f : hit.files) texts += " | " + f.key + " " + f.filename + " " + f.abbr + " " + f.content;
      out.push_back(std::move(texts));
    }
    return out;
  };
  const auto same_answers = [&](const char* when) {
    for (const auto& [keyword, filter] : searches) {
      const auto want = texts_found(*on_one, keyword, filter);
      EXPECT_FALSE(want.empty()) << when << ": " << keyword;
      EXPECT_EQ(texts_found(*on_threads, keyword, filter), want) << when << ": " << keyword;
    }
  };
  // The file's record alone, as a sync writes it: its snippet stays as it
  // is. Searched for at once on the handle reading on threads, from the
  // view it held, which keeps every record but that snippet's. Nothing
  // else read the snippet before (as a hit, say), so only the view's read
  // can have told the store's cache what it depends on.
  detail::DatabaseState& state = detail_state(*on_threads);
  const auto edit_and_find = [&](const std::string& key, const std::string& content) {
    ASSERT_EQ(texts_found(*on_threads, "no files", std::nullopt).size(), 1u);
    const auto before = held_view(state);
    ASSERT_TRUE(before);
    for (Database* db : {on_threads.get(), on_one.get()}) {
      File f = ok(db->get_file(key)).value();
      f.content = content;
      ok(db->apply({{key, f.serialize()}}));
    }
    EXPECT_EQ(ok(on_threads->search_snippets_with_files(content, std::nullopt)).size(), 1u) << content;
    const auto after = held_view(state);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->records.back(), before->records.back()) << "the view was let go of meanwhile";
  };
  edit_and_find("file_id_side_4502_0", "edited in the first view");
  same_answers("first view");
  const auto all = texts_found(*on_threads, "", std::nullopt);
  EXPECT_EQ(all.size(), 4 + kSnippets - hidden);
  EXPECT_EQ(all, texts_found(*on_one, "", std::nullopt));

  // Made again, its texts read through the threads' own reads.
  ASSERT_TRUE(tvl_testing::eventually([&] { return held_view(state) == nullptr; }, 20 * kQuiet));
  same_answers("after the quiet");
  EXPECT_EQ(texts_found(*on_threads, "", std::nullopt), all);
}

// A place to search that opens makes the view on the handle's own thread,
// the one the release runs on. It never changes what a search finds: a
// search right behind it waits for that one build and reads the store as
// it is at the search, an edit made meanwhile included. The view still
// goes after the quiet, which a closing place starts again.
TEST_F(SearchTest, APlaceToSearchMakesTheViewAheadAndTheSearchesFindTheSame) {
  for (int i = 0; i < 60; ++i) {
    const Snippet s = add_snippet(i % 2 == 0 ? work_ : root_, "Ahead Café " + std::to_string(i),
                                  {"a" + std::to_string(i)});
    File f = file(s.files[0]).value();
    f.content = "Number " + std::to_string(i * 7) + "\nÉCOLE " + std::to_string(i);
    ok(db_->update_file(f.key, f));
  }
  using namespace std::chrono_literals;
  constexpr auto kQuiet = 600ms;
  OpenOptions options;
  options.search_view_quiet = kQuiet;
  // One clock for both handles: the edit below stamps the same time.
  options.clock = [this] {
    return tvl_models::TimePoint(std::chrono::nanoseconds(clock_ns_.load()));
  };
  tvl_testing::TempDir warm_dir;
  tvl_testing::TempDir cold_dir;
  auto warm = fresh_copy(warm_dir, options);
  auto cold = fresh_copy(cold_dir, options);
  ASSERT_TRUE(warm && cold);
  detail::DatabaseState& state = detail_state(*warm);
  const auto view = [&] { return held_view(state); };
  const KeywordSearch searches[] = {
      {"", std::nullopt},
      {"Number 1", std::nullopt},
      {"école", SearchFilter{.scope = {"content"}, .ignore_case = true}},
      {"ahead café", SearchFilter{.scope = {"description", "abbr"}, .ignore_case = true}},
      {"x", SearchFilter{.use_regex = true, .regex_pattern = "^ÉCOLE [0-9]$"}},
  };
  const auto same_as_cold = [&](const char* when) {
    for (const auto& [keyword, filter] : searches) {
      EXPECT_EQ(ok(warm->search_snippets_with_files(keyword, filter)),
                ok(cold->search_snippets_with_files(keyword, filter)))
          << when << ": " << keyword;
    }
  };

  // Made ahead with no search, then let go after the quiet.
  ASSERT_FALSE(view());
  warm->prepare_search();
  ASSERT_TRUE(tvl_testing::eventually([&] { return view() != nullptr; }, 20 * kQuiet));
  ASSERT_TRUE(tvl_testing::eventually([&] { return view() == nullptr; }, 20 * kQuiet));

  // A search right behind the opening waits for the build and is served
  // by it: one view, made once.
  warm->prepare_search();
  same_as_cold("right behind the opening");
  const auto served = view();
  ASSERT_TRUE(served);
  std::this_thread::sleep_for(kQuiet / 4);
  EXPECT_EQ(view(), served);

  // An edit while the view is being made is found by the next search.
  ASSERT_TRUE(tvl_testing::eventually([&] { return view() == nullptr; }, 20 * kQuiet));
  const auto key = ok(cold->search_snippets_with_files("Ahead Café 7", std::nullopt)).at(0).snippet.key;
  warm->prepare_search();
  for (Database* db : {warm.get(), cold.get()}) {
    ok(db->update_snippet_description(key, "edited while it was made"));
  }
  EXPECT_EQ(ok(warm->search_snippets_with_files("while it was made", std::nullopt)).size(), 1u);
  same_as_cold("after an edit during the build");

  // Closing the place starts the quiet again: the view outlives the quiet
  // counted from the last search, and goes after the one counted from the
  // closing.
  same_as_cold("before closing");
  const auto last_search = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kQuiet * 6 / 10);
  warm->search_place_closed();
  std::this_thread::sleep_until(last_search + kQuiet * 13 / 10);
  EXPECT_TRUE(view()) << "let go a quiet after the last search, though the place closed since";
  ASSERT_TRUE(tvl_testing::eventually([&] { return view() == nullptr; }, 20 * kQuiet));
  same_as_cold("after the quiet");
}

// The searches keep what they test of each snippet between keystrokes.
// Every edit that puts a word into a field, or takes it out, is seen by the
// very next search, in each mode.
TEST_F(SearchTest, EveryEditReachesTheNextSearchInEachMode) {
  const auto other = add_group("Other", root_);
  const File md = file(hello_.files[0]).value();
  const struct {
    const char* mode;
    const char* keyword;
    std::optional<SearchFilter> filter;
  } modes[] = {
      {"substring", "zebra", std::nullopt},
      {"ignoring case", "ZeBrA", SearchFilter{.ignore_case = true}},
      {"regular expression", "x", SearchFilter{.use_regex = true, .regex_pattern = "ze(b)ra\\b"}},
  };
  auto changed_file = [&](std::function<void(File&)> change) {
    return [this, md, change] {
      File f = md;
      change(f);
      ok(db_->update_file(f.key, f));
    };
  };
  const auto restore_file = changed_file([](File&) {});
  std::string added_file;
  std::string nested;
  // A group of the tree named through a shared copy's key, which only the
  // walk of the snippets follows: its name names none of them.
  const std::string via_shared = "shared_group_id_41";
  auto name_through_shared_copy = [&](bool put_in) {
    if (put_in) nested = add_group("zebra", other);
    ok(db_->put(via_shared, Group{.key = via_shared, .children = {nested}}.serialize()));
    Group r = group(root_);
    if (put_in) {
      r.children.push_back(via_shared);
    } else {
      std::erase(r.children, via_shared);
    }
    ok(db_->put(root_, r.serialize()));
    Group o = group(other);
    std::erase(o.children, nested);
    ok(db_->put(other, o.serialize()));
    ok(db_->flush());
    if (put_in) {
      add_snippet(nested, "striped", {"st"});
    } else {
      ok(db_->delete_group(nested));
    }
  };
  const struct {
    const char* edit;
    std::function<void()> put_in;
    std::function<void()> take_out;
    std::vector<std::string> expected = {"hello world"};
  } edits[] = {
      {"content", changed_file([](File& f) { f.content = "a zebra crossing"; }), restore_file},
      {"abbreviation", changed_file([](File& f) { f.abbr = "zebra"; }), restore_file},
      {"file name", changed_file([](File& f) { f.filename = "zebra.md"; }), restore_file},
      {"description", [&] { ok(db_->update_snippet_description(hello_.key, "zebra notes")); },
       [&] { ok(db_->update_snippet_description(hello_.key, "hello world")); },
       {"zebra notes"}},
      {"group name", [&] { ok(db_->update_group_title(work_, "zebra crew")); },
       [&] { ok(db_->update_group_title(work_, "Work")); },
       {"hello world", "no files"}},
      {"move to a group of that name",
       [&] {
         ok(db_->update_group_title(other, "zebra"));
         ok(db_->move_snippet(hello_.key, other));
       },
       [&] {
         ok(db_->move_snippet(hello_.key, work_));
         ok(db_->update_group_title(other, "Other"));
       }},
      {"a new file",
       [&] { added_file = ok(db_->create_file(hello_.key, file_input("zz", "one zebra"))).key; },
       [&] { ok(db_->delete_file_from_snippet(hello_.key, added_file)); }},
      {"a file made valid again",
       [&] {
         File f = md;
         f.content = "zebra";
         f.valid = 0;
         ok(db_->update_file(f.key, f));
         EXPECT_TRUE(found("zebra", std::nullopt).empty());
         f.valid = 1;
         ok(db_->update_file(f.key, f));
       },
       restore_file},
      {"a new snippet in a nested group",
       [&] {
         nested = add_group("Nested", other);
         add_snippet(add_group("Inner", nested), "zebra inside", {"zi"});
       },
       [&] { ok(db_->delete_group(nested)); },
       {"zebra inside"}},
      {"a nested group renamed",
       [&] {
         nested = add_group("Nested", add_group("Outer", other));
         ok(db_->move_snippet(hello_.key, nested));
         ok(db_->update_group_title(nested, "zebra"));
       },
       [&] {
         ok(db_->move_snippet(hello_.key, work_));
         ok(db_->delete_group(nested));
       }},
      {"a group moved with its children under a group of that name",
       [&] {
         nested = add_group("Nested", root_);
         ok(db_->move_snippet(hello_.key, add_group("zebra", nested)));
         ok(db_->move_group(nested, other));
       },
       [&] {
         ok(db_->move_snippet(hello_.key, work_));
         ok(db_->delete_group(nested));
       }},
      {"a group named only through a shared copy's key",
       [&] { name_through_shared_copy(true); }, [&] { name_through_shared_copy(false); },
       {}},
  };
  for (const auto& e : edits) {
    // Each mode has searched before the edit, so each has something to keep.
    for (const auto& m : modes) {
      EXPECT_TRUE(found(m.keyword, m.filter).empty()) << e.edit << ", before, " << m.mode;
    }
    e.put_in();
    for (const auto& m : modes) {
      EXPECT_EQ(found(m.keyword, m.filter), e.expected) << e.edit << ", " << m.mode;
    }
    e.take_out();
    for (const auto& m : modes) {
      EXPECT_TRUE(found(m.keyword, m.filter).empty()) << e.edit << ", taken out, " << m.mode;
    }
  }
}

// An edit of one group record is walked again in that group's part of the
// tree only, where nothing beyond it can change: after each edit of a
// table, the order of the whole library and the group that names each
// snippet are what a handle that never searched (a copy of the store) finds.
TEST_F(SearchTest, AfterEachGroupEditTheOrderAndNamesAreWhatAFreshHandleFinds) {
  // Root: Work (hello world, no files), Top level, then Alpha (a1, Bravo
  // (b1, Charlie (c1)), a2) and Delta (d1).
  const auto alpha = add_group("Alpha", root_);
  const Snippet a1 = add_snippet(alpha, "a1");
  const auto bravo = add_group("Bravo", alpha);
  const Snippet b1 = add_snippet(bravo, "b1");
  const auto charlie = add_group("Charlie", bravo);
  add_snippet(charlie, "c1");
  add_snippet(alpha, "a2");
  const auto delta = add_group("Delta", root_);
  const Snippet d1 = add_snippet(delta, "d1");
  const std::string top = ok(db_->get_snippets())[1].key;
  std::string added;

  // Every snippet in order; then, for each title a group has had, the
  // snippets it names, found as typed and in other case.
  auto summary = [](Database& db) {
    std::vector<std::string> out;
    for (const auto& s : ok(db.search_snippets_with_files("", std::nullopt))) out.push_back(s.snippet.description);
    for (const std::string title : {"Work", "Alpha", "Bravo", "Charlie", "Delta", "Beta"}) {
      out.push_back("named " + title + ":");
      for (const bool ignore_case : {false, true}) {
        std::string keyword = title;
        if (ignore_case) std::ranges::transform(keyword, keyword.begin(), ::toupper);
        const SearchFilter filter{.scope = {"groupName"}, .ignore_case = ignore_case};
        for (const auto& s : ok(db.search_snippets_with_files(keyword, filter))) {
          out.push_back(s.snippet.description);
        }
      }
    }
    return out;
  };
  auto listing = [&](const std::string& key, std::function<void(std::vector<std::string>&)> change) {
    return [this, key, change] {
      Group g = group(key);
      change(g.children);
      ok(db_->put(key, g.serialize()));
      ok(db_->flush());
    };
  };
  auto with = [](std::string key) { return [key](std::vector<std::string>& c) { c.push_back(key); }; };
  auto without = [](std::string key) { return [key](std::vector<std::string>& c) { std::erase(c, key); }; };
  const struct {
    const char* edit;
    std::function<void()> apply;
  } edits[] = {
      {"rename a group with children", [&] { ok(db_->update_group_title(bravo, "Beta")); }},
      {"add a snippet", [&] { added = add_snippet(bravo, "new").key; }},
      {"reverse a group's children",
       listing(bravo, [](std::vector<std::string>& c) { std::ranges::reverse(c); })},
      {"list a snippet of the root", listing(bravo, with(top))},
      {"unlist it", listing(bravo, without(top))},
      {"list a later group's snippet", listing(bravo, with(d1.key))},
      {"unlist it", listing(bravo, without(d1.key))},
      {"list an earlier group's snippet", listing(charlie, with(a1.key))},
      {"unlist it", listing(charlie, without(a1.key))},
      {"list a snippet twice", listing(bravo, with(b1.key))},
      {"list it once", listing(bravo, [&](std::vector<std::string>& c) {
         c.erase(std::find(c.begin(), c.end(), b1.key));
       })},
      {"list an ancestor", listing(charlie, with(alpha))},
      {"unlist it", listing(charlie, without(alpha))},
      {"list a later group", listing(bravo, with(delta))},
      {"unlist it", listing(bravo, without(delta))},
      {"list a group that does not exist", listing(bravo, with("group_id_none"))},
      {"move a group under another", [&] { ok(db_->move_group(charlie, delta)); }},
      {"move it back", [&] { ok(db_->move_group(charlie, bravo)); }},
      {"delete a snippet", [&] { ok(db_->delete_snippet(added)); }},
      {"delete a group with children", [&] { ok(db_->delete_group(charlie)); }},
      {"rename a group at the end", [&] { ok(db_->update_group_title(delta, "Alpha")); }},
  };
  for (const auto& e : edits) {
    (void)summary(*db_);  // what the next search starts from
    e.apply();
    tvl_testing::TempDir copy;
    auto fresh = fresh_copy(copy);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(summary(*db_), summary(*fresh)) << "after: " << e.edit;
  }
}

// Snippets that cannot hold the keyword are passed over before their
// fields are tested, by the literals a pattern requires; a character that
// the expression engine takes for an ASCII letter still counts as that
// letter.
TEST_F(SearchTest, PatternsFindCharactersTheEngineFoldsToLetters) {
  const struct {
    const char* content;
    const char* pattern;
    bool ignore_case;
  } cases[] = {
      {"\u212Aelvin scale", "kelvin", true},  // the Kelvin sign
      {"\u017Ftrasse", "strasse", true},      // the long s
      {"\u212Aelvin", "\u212Aelvin", false},
      {"Mixed Case Words", "mixed case", true},
      {"Mixed Case Words", "Case W[o]rds$", false},
  };
  for (const auto& c : cases) {
    File f = file(hello_.files[0]).value();
    f.content = c.content;
    ok(db_->update_file(f.key, f));
    const SearchFilter filter{.ignore_case = c.ignore_case, .use_regex = true, .regex_pattern = c.pattern};
    EXPECT_EQ(found("x", filter), std::vector<std::string>{"hello world"}) << c.pattern;
  }
}

// Each field of a snippet is tested alone, as the snippet stores it, from
// wherever the search keeps it: never joined to the field beside it, with
// its own line breaks, when it is empty, holds a zero byte or is not UTF-8,
// and with the short fields of a snippet its group's name let through read
// for the file filters. Every pattern here holds a literal, so that the
// fields' signatures pick the fields tested.
TEST_F(SearchTest, EachFieldIsTestedAloneAsStored) {
  const auto make = [&](const std::string& description, const std::vector<nlohmann::json>& files) {
    const nlohmann::json snippet = {
        {"description", description}, {"files", files}, {"public", false}};
    ok(db_->create_snippet(work_, snippet.dump()));
  };
  const auto one = [](const char* filename, const char* abbr, const char* content) {
    return nlohmann::json{
        {"filename", filename}, {"abbr", abbr}, {"content", content}, {"env", "plain"}};
  };
  make("bar then foo", {one("bar.txt", "", "line one\nlast foo"), one("", "bar", "")});
  make("", {one("x.md", "q", "alpha\nbeta")});
  make("multi\nline desc", {one("desc.txt", "zz", "")});
  make(std::string("nul\0after", 9), {one("n.txt", "nn", "")});
  // More fields than the view's signatures of a snippet count in one word.
  make("three files", {one("a1.txt", "aa", "first"), one("b2.txt", "", "second one"),
                       one("c3.txt", "cq3", "gamma delta")});
  const Snippet raw = add_snippet(work_, "raw", {"raw"});
  File bytes = file(raw.files[0]).value();
  bytes.filename = "caf\xE9 notes.txt";
  bytes.content = "\xC3\x28 number 7";
  ok(db_->update_file(bytes.key, bytes));

  using V = std::vector<std::string>;
  const auto re = [](const char* pattern, std::vector<std::string> scope = {}) {
    return SearchFilter{.scope = std::move(scope), .use_regex = true, .regex_pattern = pattern};
  };
  const struct {
    const char* keyword;
    SearchFilter filter;
    V expected;
  } cases[] = {
      // The description holds both literals, the next field goes on with
      // the first: joined, they would match.
      {"x", re("foo\\s+bar"), {}},
      {"x", re("(?s)foo.bar"), {}},
      {"x", re("foo$"), {"bar then foo"}},
      // Line breaks inside one field, and the field's own ends.
      {"x", re("^line desc$", {"description"}), {"multi\nline desc"}},
      {"x", re("^multi$"), {"multi\nline desc"}},
      {"x", re("^alpha$", {"content"}), {""}},
      {"x", re("^beta$"), {""}},
      {"x", re("\\Adesc\\.txt\\z", {"filename"}), {"multi\nline desc"}},
      // Empty fields before and among the fields tested.
      {"x", re("^bar$", {"abbr"}), {"bar then foo"}},
      {"x", re("^bar", {"filename"}), {"bar then foo"}},
      {"x", re("^q$", {"abbr"}), {""}},
      {"x", re("^zz$", {"filename"}), {}},
      // A zero byte, and text that is not UTF-8.
      {"x", re("after$", {"description"}), {std::string("nul\0after", 9)}},
      {"after", SearchFilter{.scope = {"description"}}, {std::string("nul\0after", 9)}},
      {"x", re("number 7$", {"content"}), {"raw"}},
      {"x", re("notes\\.txt$", {"filename"}), {"raw"}},
      {"x", re("^caf\\C+ notes", {"filename"}), {"raw"}},
      {"x", re("^raw$", {"abbr"}), {"raw"}},
      {"x", re("^c3\\.txt$", {"filename"}), {"three files"}},
      {"x", re("^cq3$", {"abbr"}), {"three files"}},
      {"x", re("^gamma delta$", {"content"}), {"three files"}},
      {"cq3", SearchFilter{.scope = {"abbr"}}, {"three files"}},
      {"delta", SearchFilter{.scope = {"content"}}, {"three files"}},
      // Let through by the group's name alone: the file filters still read
      // the snippet's file names.
      {"x",
       SearchFilter{.scope = {"groupName"},
                    .include_files = ".md",
                    .use_regex = true,
                    .regex_pattern = "^Work$"},
       {"hello world", ""}},
      {"x",
       SearchFilter{.scope = {"groupName"},
                    .exclude_files = ".txt",
                    .use_regex = true,
                    .regex_pattern = "^Work$"},
       {"hello world", "no files", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(found(c.keyword, c.filter), c.expected)
        << c.keyword << " /" << c.filter.regex_pattern << "/";
  }
}

// The signature of each of a snippet's fields is read where it was
// filled, however many fields there are: a snippet of one file or two
// (up to seven fields) keeps their sizes with their count in one word,
// one of more after a word of the count. Each field lets its own text
// through, one without trigrams lets none through, and the reader meets
// every field once, the last one's words included.
TEST(FieldSignaturesTest, EachFieldIsReadWhereItWasFilledWhateverTheCount) {
  for (const std::size_t count : {1, 2, 4, 6, 7, 8, 9, 10, 16, 25}) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string own = "field " + std::to_string(i) + " of " + std::to_string(count) + ";";
      switch ((i + count) % 4) {
        case 0:
          texts.emplace_back();
          break;
        case 1:
          texts.emplace_back(own.substr(0, 2));
          break;
        case 2:
          texts.push_back(own);
          break;
        default: {
          std::string text;
          for (int n = 0; n < 40; ++n) text += own + std::to_string(n) + " ";
          texts.push_back(std::move(text));
        }
      }
    }
    std::vector<std::size_t> sizes;
    for (const auto& t : texts) sizes.push_back(t.size());
    FieldSignatures signatures(sizes);
    for (std::size_t i = 0; i < count; ++i) signatures.fill(i, texts[i]);
    ASSERT_EQ(signatures.fields(), count);
    // Read from a copy of the words, as a view's block holds them.
    const std::vector<std::uint64_t> words(signatures.words().begin(), signatures.words().end());
    const TrigramNeedle trigrams("field ");
    std::size_t met = 0;
    FieldSignatures::each_field_of(words.data(), [&](std::size_t i, const TrigramField& field) {
      ASSERT_EQ(i, met++);
      EXPECT_TRUE(field.may_contain(TrigramNeedle(texts[i]))) << "field " << i << " of " << count;
      if (texts[i].size() < 3) {
        EXPECT_FALSE(field.may_contain(trigrams))
            << "field " << i << " of " << count << " has no trigrams";
      }
      if (texts[i].size() > 200) {
        EXPECT_TRUE(field.may_contain(TrigramNeedle(texts[i].substr(texts[i].size() - 30))))
            << "field " << i << " of " << count << ", its end";
      }
    });
    EXPECT_EQ(met, count);
  }
}

// Ignoring case, long contents in mixed case are found where their lower
// case holds the needle: at either end, across a character beyond ASCII,
// where the needle's own letters repeat (a scan that moves on too far
// passes a match over), and where a character beyond ASCII lowers to an
// ASCII letter. The snippets and the files both, each as testing every
// field's lower case finds it.
// Ignoring case, a needle of ASCII alone is looked for in the signatures
// every view has; only one beyond ASCII has the view make its lower-case
// ones, as large again as those.
TEST_F(SearchTest, OnlyANeedleBeyondAsciiIgnoringCaseMakesLowerCaseSignatures) {
  const SearchFilter ignoring{.ignore_case = true};
  detail::DatabaseState& state = detail_state(*db_);
  const std::vector<std::string> hello = {"hello world"};
  EXPECT_EQ(found("HELLO", ignoring), hello);
  EXPECT_EQ(found("LINE1\nLINE2", ignoring), hello);
  EXPECT_EQ(found("WORLD", ignoring), hello);
  ASSERT_TRUE(held_view(state));
  EXPECT_FALSE(held_view(state)->has_folded());
  EXPECT_EQ(found("\u00C9COLE", ignoring), hello);
  EXPECT_TRUE(held_view(state)->has_folded());
}

// A view made for searches of no content keeps none. Its next view after
// an edit, made from it, keeps none either; the first search that tests
// contents reads them, the edit's among them, and finds what a handle that
// always kept them finds: snippets and files alike.
TEST_F(SearchTest, AViewForSearchesOfNoContentIsMadeAgainWithThemForOneThatTestsThem) {
  tvl_testing::TempDir copy;
  auto fresh = fresh_copy(copy);
  ASSERT_TRUE(fresh);
  detail::DatabaseState& state = detail_state(*fresh);
  const auto on = [](Database& db, std::string_view keyword, const SearchFilter& filter) {
    std::vector<std::string> out;
    for (const auto& s : ok(db.search_snippets_with_files(keyword, filter))) {
      out.push_back(s.snippet.description);
    }
    return out;
  };
  const auto keeps_a_content = [&] { return SearchTest::keeps_a_content(state); };
  const SearchFilter names{.scope = {"description", "abbr"}, .ignore_case = true};
  const SearchFilter contents{.scope = {"content"}};
  const std::vector<std::string> hello = {"hello world"};
  const std::vector<std::string> none;

  EXPECT_EQ(on(*fresh, "HELLO", names), hello);
  EXPECT_FALSE(keeps_a_content());
  File md = file(hello_.files[0]).value();
  md.content = "edited words";
  for (Database* db : {fresh.get(), db_.get()}) ok(db->update_file(md.key, md));
  EXPECT_EQ(on(*fresh, "hw", names), hello);
  EXPECT_FALSE(keeps_a_content());

  EXPECT_EQ(on(*fresh, "edited", contents), hello);
  EXPECT_EQ(on(*fresh, "école", contents), none);
  EXPECT_TRUE(keeps_a_content());
  const auto with_contents = held_view(state);
  // It serves the searches of no content too.
  EXPECT_EQ(on(*fresh, "top", names), std::vector<std::string>{"Top level"});
  EXPECT_EQ(held_view(state), with_contents);
  const auto files_on = [](Database& db, std::string_view keyword) {
    std::vector<std::string> keys;
    for (const File& f : ok(db.search_files(keyword))) keys.push_back(f.key);
    return keys;
  };
  for (const char* keyword : {"edited", "words", "notes", "école", ""}) {
    EXPECT_EQ(files_on(*fresh, keyword), files_on(*db_, keyword)) << keyword;
    EXPECT_EQ(on(*fresh, keyword, SearchFilter{}), on(*db_, keyword, SearchFilter{})) << keyword;
  }
}

// The empty search (the search window's start list, asked as its page
// loads) tests no text: its first windows are read without a view, the
// view it makes for the rest keeps no content, and what it answers a
// window at a time, each file whole, is what a handle whose view kept
// every content answers, through edits between the searches. The first
// search of contents then reads them, the edits' among them.
TEST_F(SearchTest, TheStartListIsReadWithoutContentsAndListsAsAViewWithThem) {
  std::vector<Snippet> items;
  for (int i = 0; i < 6; ++i) {
    items.push_back(add_snippet(i % 2 == 0 ? work_ : root_, "item " + std::to_string(i), {"i" + std::to_string(i)}));
  }
  ok(db_->flush());
  tvl_testing::TempDir copy;
  auto fresh = fresh_copy(copy);
  ASSERT_TRUE(fresh);
  // The search window's filter: every field, the contents among them.
  const SearchFilter every_field{.scope = {"filename", "description", "abbr", "content", "groupName"}};
  // The handle compared with holds the contents from its first search on.
  ok(db_->search_snippets_with_files("line1", every_field));
  ASSERT_TRUE(keeps_a_content(detail_state(*db_)));
  // As the page asks for it: its first windows, the second with those
  // before it shown, which make no view (`made` tells whether they did),
  // then the rest.
  const auto start_list = [&](Database& db, bool* made = nullptr) {
    const auto before = held_view(detail_state(db));
    auto hits = ok(db.search_snippets_with_files("", every_field, SearchWindow{.offset = 0, .limit = 2}));
    std::vector<std::string> passed;
    const auto second = ok(db.search_snippets_with_files(
        "", every_field, SearchWindow{.offset = 2, .limit = 3},
        [&](const Snippet& shown, const std::vector<File>&) { passed.push_back(shown.key); }));
    EXPECT_EQ(passed.size(), std::min<std::size_t>(hits.size(), 2));
    for (std::size_t i = 0; i < passed.size(); ++i) EXPECT_EQ(passed[i], hits[i].snippet.key);
    hits.insert(hits.end(), second.begin(), second.end());
    if (made != nullptr) *made = held_view(detail_state(db)) != before;
    const auto rest = ok(db.search_snippets_with_files("", every_field, SearchWindow{.offset = 5, .limit = std::nullopt}));
    hits.insert(hits.end(), rest.begin(), rest.end());
    return hits;
  };
  // The whole list in one answer, always of a view: what the compared
  // handle lists.
  const auto whole_list = [&] { return ok(db_->search_snippets_with_files("", every_field)); };
  // Each written as the same bytes to both handles.
  File md = file(hello_.files[0]).value();
  md.content = "edited words";
  Snippet renamed = snippet_raw(items[1].key).value();
  renamed.description = "renamed";
  Snippet hidden = snippet_raw(items[2].key).value();
  hidden.flag = tvl_models::kSnippetDeletedLocally;
  Group root_listing = group(root_);
  std::erase(root_listing.children, items[3].key);
  const struct {
    const char* what;
    std::vector<KeyWrite> writes;
  } edits[] = {
      {"as stored", {}},
      {"a content changed", {{md.key, md.serialize()}}},
      {"a snippet renamed", {{renamed.key, renamed.serialize()}}},
      {"a snippet deleted here", {{hidden.key, hidden.serialize()}}},
      {"a snippet deleted",
       {{items[3].files[0], std::nullopt}, {items[3].key, std::nullopt}, {root_, root_listing.serialize()}}},
      {"a snippet added",
       added_to_work(items[0], "added_one", "added", [](File& f) { f.content = "edited text of a new one"; })},
  };
  for (const auto& edit : edits) {
    for (Database* db : {fresh.get(), db_.get()}) {
      if (!edit.writes.empty()) ok(db->apply(edit.writes));
    }
    bool made = false;
    const auto listed = start_list(*fresh, &made);
    EXPECT_FALSE(made) << edit.what;
    EXPECT_EQ(listed, whole_list()) << edit.what;
    EXPECT_FALSE(keeps_a_content(detail_state(*fresh))) << edit.what;
  }
  // Each file whole, though the view kept no content; the one deleted
  // here, and the one deleted, left out.
  const auto listed = start_list(*fresh);
  EXPECT_EQ(listed.size(), 8u);
  const auto hello = std::ranges::find_if(listed, [&](const auto& s) { return s.snippet.key == hello_.key; });
  ASSERT_NE(hello, listed.end());
  ASSERT_EQ(hello->files.size(), 1u);
  EXPECT_EQ(hello->files[0].content, "edited words");
  const auto hit = ok(fresh->search_snippets_with_files("edited", every_field));
  EXPECT_EQ(hit, ok(db_->search_snippets_with_files("edited", every_field)));
  EXPECT_EQ(hit.size(), 2u);
  EXPECT_TRUE(keeps_a_content(detail_state(*fresh)));
  // The view held serves the first windows while it is current; once
  // stale, they are read without it, in the order it kept.
  bool made = true;
  EXPECT_EQ(start_list(*fresh, &made), whole_list());
  EXPECT_FALSE(made);
  Snippet again = renamed;
  again.description = "renamed again";
  for (Database* db : {fresh.get(), db_.get()}) ok(db->put(again.key, again.serialize()));
  EXPECT_EQ(start_list(*fresh, &made), whole_list());
  EXPECT_FALSE(made);
}

// A view for searches of no content tests the short fields where its
// records hold them, and packs no block of them: through each edit, and
// once a search of contents has made the view again with them, it answers
// every search of no content as the handle whose view held the contents
// and packed the short fields from its first search on. So does one whose
// records read their texts in the trigger list's entries, the list built
// before its first search and again after each edit, as the program
// builds it: the records made over the first list keep reading it while
// later rebuilds write over the lists they retire, and a record made
// after an edit reads an entry only where it holds what the store does.
TEST_F(SearchTest, AViewWithoutContentsAnswersAsOneWithThemThroughEdits) {
  std::vector<Snippet> items;
  for (int i = 0; i < 5; ++i) {
    items.push_back(add_snippet(i % 2 == 0 ? work_ : root_, "item " + std::to_string(i),
                                {"i" + std::to_string(i), "j" + std::to_string(i)}));
  }
  // A file without an abbreviation yields no entry.
  add_snippet(work_, "item 5", {"i5", ""});
  ok(db_->flush());
  tvl_testing::TempDir copy;
  auto fresh = fresh_copy(copy);
  ASSERT_TRUE(fresh);
  tvl_testing::TempDir over_copy;
  auto over = fresh_copy(over_copy);
  ASSERT_TRUE(over);
  ok(over->reset_triggers());
  ok(db_->search_snippets_with_files("line1", SearchFilter{}));
  ASSERT_TRUE(keeps_a_content(detail_state(*db_)));
  const SearchFilter names{.scope = {"description", "filename", "abbr"}};
  const KeywordSearch searches[] = {
      {"item", names},
      {"ITEM 3", SearchFilter{.scope = {"description"}, .ignore_case = true}},
      {"zz", SearchFilter{.scope = {"abbr"}}},
      {"J4", SearchFilter{.scope = {"abbr", "filename"}, .ignore_case = true}},
      {"zebra", SearchFilter{.scope = {"filename"}}},
      {"hello", SearchFilter{.scope = {"description"}, .include_files = ".md"}},
      {"x", SearchFilter{.scope = {"description", "abbr"}, .use_regex = true, .regex_pattern = "^(renamed|zz|j)"}},
      {"e", SearchFilter{.scope = {"description", "groupName"}}},
  };
  // Each hit whole: its description, then each file's key, name,
  // abbreviation and content.
  const auto answer = [](Database& db, const KeywordSearch& search) {
    std::vector<std::string> out;
    for (const auto& hit : ok(db.search_snippets_with_files(search.keyword, search.filter))) {
      std::string line = hit.snippet.description;
      for (const File& f : hit.files) line += " | " + f.key + " " + f.filename + " " + f.abbr + " " + f.content;
      out.push_back(std::move(line));
    }
    return out;
  };
  std::size_t hits = 0;
  const auto expect_the_same = [&](const std::string& when) {
    for (const auto& search : searches) {
      const auto want = answer(*db_, search);
      hits += want.size();
      EXPECT_EQ(answer(*fresh, search), want) << when << ": " << search.keyword;
      EXPECT_EQ(answer(*over, search), want) << when << ", over the trigger list: " << search.keyword;
    }
  };
  // The records of the handle's view that read their texts in entries.
  const auto over_entries = [&](Database& db) {
    const auto view = held_view(detail_state(db));
    EXPECT_TRUE(view);
    return view ? std::ranges::count_if(view->records,
                                        [](const auto& r) { return r->entries() != nullptr; })
                : 0;
  };
  // The bytes of short fields the view packs apart from its records.
  const auto packed_shorts = [&] {
    const auto view = held_view(detail_state(*fresh));
    EXPECT_TRUE(view);
    return view ? view->short_texts.items() : 0;
  };
  // Each written as the same bytes to both handles.
  Snippet renamed = snippet_raw(items[1].key).value();
  renamed.description = "renamed one";
  File abbr_changed = file(items[2].files[1]).value();
  abbr_changed.abbr = "zz2";
  File name_changed = file(items[3].files[0]).value();
  name_changed.filename = "zebra.txt";
  File content_changed = file(items[4].files[0]).value();
  content_changed.content = "zebra in a content";
  Group root_listing = group(root_);
  std::erase(root_listing.children, items[3].key);
  Snippet longer = snippet_raw(items[4].key).value();
  File more = file(items[4].files[0]).value();
  more.key = "file_id_one_more";
  more.filename = "more.md";
  more.abbr = "zz_more";
  longer.files.push_back(more.key);
  const struct {
    const char* what;
    std::vector<KeyWrite> writes;
  } edits[] = {
      {"as stored", {}},
      {"a snippet renamed", {{renamed.key, renamed.serialize()}}},
      {"an abbreviation changed", {{abbr_changed.key, abbr_changed.serialize()}}},
      {"a file renamed", {{name_changed.key, name_changed.serialize()}}},
      {"a content changed", {{content_changed.key, content_changed.serialize()}}},
      {"a file added", {{more.key, more.serialize()}, {longer.key, longer.serialize()}}},
      {"a snippet added", added_to_work(items[0], "added_one", "added", [](File& f) { f.abbr = "zz_new"; })},
      {"a snippet deleted",
       {{items[3].files[0], std::nullopt}, {items[3].files[1], std::nullopt}, {items[3].key, std::nullopt},
        {root_, root_listing.serialize()}}},
  };
  for (const auto& edit : edits) {
    for (Database* db : {fresh.get(), db_.get(), over.get()}) {
      if (!edit.writes.empty()) ok(db->apply(edit.writes));
    }
    if (!edit.writes.empty()) ok(over->reset_triggers());
    expect_the_same(edit.what);
    EXPECT_FALSE(keeps_a_content(detail_state(*fresh))) << edit.what;
    EXPECT_EQ(packed_shorts(), 0u) << edit.what;
    EXPECT_FALSE(keeps_a_content(detail_state(*over))) << edit.what;
    // "hello world", "Top level" and the items of two files that yield two
    // entries; not "no files", "item 5" or an item edited since.
    EXPECT_GE(over_entries(*over), edit.writes.empty() ? 7 : 3) << edit.what;
    EXPECT_EQ(over_entries(*fresh), 0) << edit.what;
  }
  // A search of contents makes the view again with them, its short fields
  // packed from records whose view packed none.
  const KeywordSearch of_contents{"zebra in", SearchFilter{}};
  EXPECT_EQ(answer(*fresh, of_contents), answer(*db_, of_contents));
  EXPECT_EQ(answer(*over, of_contents), answer(*db_, of_contents));
  EXPECT_TRUE(keeps_a_content(detail_state(*fresh)));
  EXPECT_TRUE(keeps_a_content(detail_state(*over)));
  EXPECT_EQ(over_entries(*over), 0);
  EXPECT_GT(packed_shorts(), 0u);
  expect_the_same("with the contents");
  Snippet again = renamed;
  again.description = "renamed again";
  for (Database* db : {fresh.get(), db_.get(), over.get()}) ok(db->put(again.key, again.serialize()));
  ok(over->reset_triggers());
  expect_the_same("renamed again, with the contents");
  // The searches find something after each edit.
  EXPECT_GT(hits, 150u) << hits;
}

// A view packs a file key of the program's own form shorter than others:
// whatever its form, each key is listed as stored (in the list of every
// snippet, in the files found, and in each hit read whole against the
// view), with or without the contents.
TEST_F(SearchTest, EveryFileKeyIsListedAsStoredWhateverItsForm) {
  const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  const std::string keys[] = {
      "file_id_" + uuid,
      "file_id_0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
      "file_id_" + uuid.substr(0, 35) + "g",
      "file_id_" + uuid.substr(0, 8) + "_" + uuid.substr(9),
      "file_id_" + uuid + "0",
      "file_id_" + uuid.substr(1),
      "file_id_" + std::string(uuid.size(), 'f'),
      "file_id_" + std::string(uuid.size(), '-'),
      "file_id_" + uuid.substr(0, 16),
  };
  Snippet snippet = snippet_raw(add_snippet(work_, "keyed", {"k0"}).key).value();
  const File model = file(snippet.files[0]).value();
  std::vector<KeyWrite> writes = {{snippet.files[0], std::nullopt}};
  snippet.files.clear();
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    File f = model;
    f.key = keys[i];
    f.abbr = "k" + std::to_string(i);
    f.content = "keyed text " + std::to_string(i);
    writes.push_back({f.key, f.serialize()});
    snippet.files.push_back(f.key);
  }
  writes.push_back({snippet.key, snippet.serialize()});
  ok(db_->apply(writes));
  ok(db_->flush());
  const std::vector<std::string> stored(std::begin(keys), std::end(keys));
  tvl_testing::TempDir copy;
  auto fresh = fresh_copy(copy);
  ASSERT_TRUE(fresh);
  ok(db_->search_snippets_with_files("line1", SearchFilter{}));
  ASSERT_TRUE(keeps_a_content(detail_state(*db_)));
  for (Database* db : {fresh.get(), db_.get()}) {
    const std::string which = db == fresh.get() ? "without the contents" : "with them";
    const auto hits = ok(db->search_snippets_with_files("keyed", SearchFilter{.scope = {"description"}}));
    ASSERT_EQ(hits.size(), 1u) << which;
    std::vector<std::string> read;
    for (const File& f : hits[0].files) read.push_back(f.key);
    EXPECT_EQ(read, stored) << which;
    const auto listed = ok(db->search_snippets("", std::nullopt));
    const auto keyed = std::ranges::find(listed, snippet.key, &Snippet::key);
    ASSERT_NE(keyed, listed.end()) << which;
    EXPECT_EQ(keyed->files, stored) << which;
  }
  EXPECT_FALSE(keeps_a_content(detail_state(*fresh)));
  std::vector<std::string> found;
  for (const File& f : ok(fresh->search_files("keyed text"))) found.push_back(f.key);
  EXPECT_EQ(found, stored);
}

// The hits a view keeps read for its next searches hold at most the bytes
// it allows, their files' contents among them, whether the view made for
// the search holds those contents or not.
TEST_F(SearchTest, TheReadsAViewKeepsHoldAtMostItsBytesWithOrWithoutContents) {
  // Twelve snippets of a file of 1 MiB each: more than the reads may keep.
  add_copies(add_snippet(work_, "big model", {"big"}), "big", 12,
             [](int s) { return std::string(std::size_t{1} << 20, static_cast<char>('a' + s)); });
  const struct {
    const char* keyword;
    SearchFilter filter;
  } searches[] = {
      {"", SearchFilter{.scope = {"filename", "description", "abbr", "content", "groupName"}}},
      {"big", SearchFilter{.scope = {"description"}}},
      {"big", SearchFilter{.scope = {"description", "content"}}},
  };
  for (const auto& search : searches) {
    const std::string where = "\"" + std::string(search.keyword) + "\" in " + search.filter.scope.back();
    tvl_testing::TempDir copy;
    auto fresh = fresh_copy(copy);
    ASSERT_TRUE(fresh);
    EXPECT_GE(ok(fresh->search_snippets_with_files(search.keyword, search.filter)).size(), 13u) << where;
    const auto view = held_view(detail_state(*fresh));
    ASSERT_TRUE(view) << where;
    std::size_t kept = 0;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < view->records.size(); ++i) {
      const auto read = view->kept_read(i);
      if (!read) continue;
      ++kept;
      for (const File& f : read->files) bytes += f.content.size();
    }
    EXPECT_GT(kept, 0u) << where;
    EXPECT_LE(bytes, SearchView::kMostReadBytesKept) << where << ": " << kept << " reads kept";
  }
}

TEST_F(SearchTest, IgnoringCaseFindsInLongFieldsWhatTheirLowerCaseHolds) {
  const std::string filler = [] {
    std::string text;
    while (text.size() < 40'000) text += "Dear TEAM, thanks for the Update. ";
    return text;
  }();
  const std::vector<std::string> contents = {
      "NEEDLE at the start " + filler,
      filler + " at the end NeEdLe",
      filler + "caf\u00C9 NUMBER 12" + filler,
      filler + "aaAAaab" + filler,
      filler + "\u0130STANBUL and the \u212Aelvin" + filler,
      filler + "ill\xC3(formed NEEDLE\xFF" + filler,
      filler + "ß and SS and \u017F" + filler,
      "x",
      "",
  };
  std::vector<Snippet> made;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    made.push_back(add_snippet(work_, "long " + std::to_string(i), {"l" + std::to_string(i)}));
    File f = file(made.back().files[0]).value();
    f.content = contents[i];
    ok(db_->update_file(f.key, f));
  }
  const std::vector<std::string> needles = {
      "needle", "NEEDLE", "at the end needle", "needle at", "café number 12", "CAFÉ NUMBER",
      "aaab", "aab", "aaaaab", "i\u0307stanbul", "\u0130stanbul", "stanbul and", "kelvin",
      "\u212Aelvin", "KELVIN", "ß and ss", "\u017F", "ill\xC3(formed needle",
      "formed needle\xFF", "x", "update. dear team", "dear team, thanks for the",
      "absent from every text"};
  using orvane_utils::text::to_lower;
  const SearchFilter filter{.scope = {"content"}, .ignore_case = true};
  for (const auto& needle : needles) {
    std::vector<std::string> want_snippets;
    std::vector<std::string> want_files;
    const auto holds = [&](const std::string& field) {
      return to_lower(field).find(to_lower(needle)) != std::string::npos;
    };
    for (const Snippet& m : made) {
      // As stored: the store keeps a text that is not UTF-8 in a form that is.
      const File stored = file(m.files[0]).value();
      if (holds(stored.content)) want_snippets.push_back(m.description);
      if (holds(stored.content) || holds(stored.filename) || holds(stored.abbr)) {
        want_files.push_back(m.files[0]);
      }
    }
    std::vector<std::string> got_snippets;
    for (const auto& s : found(needle, filter)) {
      if (s.starts_with("long ")) got_snippets.push_back(s);
    }
    std::vector<std::string> got_files;
    for (const auto& f : ok(db_->search_files(needle))) {
      if (std::ranges::any_of(made, [&](const Snippet& m) { return m.files[0] == f.key; })) {
        got_files.push_back(f.key);
      }
    }
    EXPECT_EQ(got_snippets, want_snippets) << needle;
    EXPECT_EQ(got_files, want_files) << needle;
  }
}

// A seeded library of a few hundred snippets in mixed case, with accents,
// the characters the expression engine folds to ASCII letters, line breaks
// and empty fields, searched in every mode and scope. Each answer must be,
// hit for hit and in order, what testing every visible snippet's fields by
// the search's own rules gives: whatever the search does to pass over
// snippets quickly, it must never pass over one that matches.
class SeededSearchTest : public LibraryTest {
 protected:
  struct Listed {
    std::string key;
    std::string group_title;
  };

  void SetUp() override {
    LibraryTest::SetUp();
    std::mt19937 rng(50);
    static const std::vector<std::string> words = {
        "Alpha", "alpha", "ALPHA", "beta", "Gamma", "café", "CAFÉ", "École", "école",
        "\u017Ftrasse", "strasse", "\u212Aelvin", "kelvin", "\u0130stanbul", "\u0131d", "number",
        "12", "123", "x", "line\nbreak", "tab\there", "a.b", "(paren)", "[br]", "$dollar", "^caret",
        "日本語", "ß", "SS", "zebra", "Zebra", "meeting", "Meeting notes", "end\n", "\nstart",
        "number 150", "Number 123"};
    auto pick = [&](std::size_t most, const char* joint) {
      std::string out;
      for (std::size_t n = std::uniform_int_distribution<std::size_t>(0, most)(rng); n > 0; --n) {
        if (!out.empty()) out += joint;
        out += words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(rng)];
      }
      return out;
    };
    std::vector<std::pair<std::string, std::string>> groups = {{root_, ""}};
    for (const char* title : {"Work", "zebra crew", "Café Team", "École"}) {
      groups.emplace_back(add_group(title, groups[groups.size() / 2].first), title);
    }
    for (int i = 0; i < 240; ++i) {
      nlohmann::json files = nlohmann::json::array();
      for (int f = i % 3; f > 0; --f) {
        files.push_back({{"filename", pick(1, "") + (f == 1 ? ".txt" : ".md")},
                         {"content", pick(8, i % 2 == 0 ? " " : "\n")},
                         {"env", "plain"},
                         {"abbr", pick(1, "")}});
      }
      const nlohmann::json snippet = {
          {"description", pick(3, " ")}, {"files", files}, {"public", false}};
      const auto& [group, title] = groups[static_cast<std::size_t>(i) % groups.size()];
      titles_[ok(db_->create_snippet(group, snippet.dump())).key] = title;
    }
    all_ = ok(db_->search_snippets_with_files("", std::nullopt));
    ASSERT_EQ(all_.size(), 240u);
  }

  // Whether a field holds the query by the rules of `filter`.
  static std::function<bool(const std::string&)> rule(std::string_view keyword,
                                                      const SearchFilter& filter) {
    if (filter.use_regex) {
      RE2::Options options;
      options.set_log_errors(false);
      options.set_case_sensitive(!filter.ignore_case);
      auto re = std::make_shared<RE2>("(?m)" + filter.pattern_for(std::string(keyword)), options);
      return [re](const std::string& field) { return RE2::PartialMatch(field, *re); };
    }
    if (filter.ignore_case) {
      return [needle = orvane_utils::text::to_lower(keyword)](const std::string& field) {
        return orvane_utils::text::to_lower(field).find(needle) != std::string::npos;
      };
    }
    return [needle = std::string(keyword)](const std::string& field) {
      return field.find(needle) != std::string::npos;
    };
  }

  // The keys every visible snippet's fields give, tested one by one.
  std::vector<std::string> expected(std::string_view keyword, const SearchFilter& filter) {
    const auto fields = filter.fields();
    const auto holds = rule(keyword, filter);
    std::vector<std::string> out;
    for (const auto& s : all_) {
      auto names = [&](const std::string& part) {
        return std::ranges::any_of(s.files, [&](const File& f) {
          return f.filename.find(part) != std::string::npos;
        });
      };
      if (!filter.include_files.empty() && !names(filter.include_files)) continue;
      if (!filter.exclude_files.empty() && names(filter.exclude_files)) continue;
      bool hit = fields.description && holds(s.snippet.description);
      for (const auto& f : s.files) {
        hit = hit || (fields.filename && holds(f.filename)) ||
              (fields.abbr && holds(f.abbr)) ||
              (fields.content && holds(f.content));
      }
      const std::string& title = titles_.at(s.snippet.key);
      hit = hit || (fields.group_name && !title.empty() && holds(title));
      if (hit) out.push_back(s.snippet.key);
    }
    return out;
  }

  static std::vector<std::string> found(const Database& db, std::string_view keyword,
                                        const SearchFilter& filter) {
    std::vector<std::string> out;
    for (const auto& s : ok(db.search_snippets_with_files(keyword, filter))) {
      out.push_back(s.snippet.key);
    }
    return out;
  }

  // Searches `db` for every keyword and pattern below in each of `scopes`,
  // in that order, either way of case, each answer checked against testing
  // every field alone; the number of hits expected in all.
  std::size_t expect_every_mode_finds_the_same(const Database& db,
                                               const std::vector<std::vector<std::string>>& scopes);

  std::map<std::string, std::string> titles_;  // by snippet key; empty for the root
  std::vector<SnippetWithFiles> all_;           // every visible snippet, in the search's order
};

std::size_t SeededSearchTest::expect_every_mode_finds_the_same(
    const Database& db, const std::vector<std::vector<std::string>>& scopes) {
  const std::vector<std::string> keywords = {
      "alpha", "Alpha", "ALPHA", "ph", "café", "CAFÉ", "é", "\xC3", "strasse", "STRASSE", "kelvin",
      "KELVIN", "istanbul", "id", "ss", "ß", "number 12", "12", "3", "line\nbreak", "\n", "a.b",
      "(paren)", "日本", "Zebra c", "zebra", ".md", "e\nbr", "Meeting notes", " ", "notes end",
      // What the characters that lower to ASCII letters lower to, and those
      // characters themselves.
      "i\u0307stanbul", "\u0130STANBUL", "k", "\u212A", "\u212AELVIN", "\u017Ftrasse",
      // Words that one field may hold one of and another field the other.
      "alpha beta", "a Gamma", "a zebra", "a beta"};
  const std::vector<std::string> patterns = {
      "alpha", "^alpha", "alpha$", "^$", "\\Aalpha", "alpha\\z", "(?-m)^beta", "(?-m:^Gamma)",
      "\\bid\\b", "\\Bph", "break\\nend", "[^a-z]", "\\n", "\\s$", "^\\s", "a\\.b", "\\(paren\\)",
      "kelvin|strasse", "ca(f|F)[ée]", "number 1[0-9]$", "(?i)ZEBRA", "(?s)line.break", "x+",
      "日本.", "^(École|école) ", "\\$dollar", "\\^caret", "\\x{212A}elvin", "tab\\there", "\\C",
      "number 1[0-9]{2}", "[a-z]lpha$", "(alpha|beta|gamma|kelvin|strasse|zebra|meeting|number|line|tab|paren|dollar|caret)",
      // Literals that must all be in one field, which a snippet may hold
      // in two; and alternatives, of which one field may hold either.
      "alpha.*beta", "(?s)Gamma.*zebra", "number.*12", "zebra.*alpha|meeting.*beta",
      "(beta|gamma).*(zebra|kelvin)", "kelvin.*number", "strasse.*12", "(?s)alpha.*Gamma", "Alpha.*(zebra|12)"};
  std::size_t hits = 0;
  for (std::size_t s = 0; s < scopes.size(); ++s) {
    for (const auto& keyword : keywords) {
      for (const bool ignore_case : {false, true}) {
        SearchFilter filter{.scope = scopes[s], .ignore_case = ignore_case};
        if (keyword == "ss") filter.include_files = ".txt";
        if (keyword == "12") filter.exclude_files = ".md";
        const auto want = expected(keyword, filter);
        hits += want.size();
        EXPECT_EQ(found(db, keyword, filter), want) << "scope " << s << ", ignoring case "
                                                    << ignore_case << ": " << keyword;
      }
    }
    for (const auto& pattern : patterns) {
      for (const bool ignore_case : {false, true}) {
        const SearchFilter filter{.scope = scopes[s], .ignore_case = ignore_case, .use_regex = true,
                                  .regex_pattern = pattern};
        const auto want = expected("x", filter);
        hits += want.size();
        EXPECT_EQ(found(db, "x", filter), want) << "scope " << s << ", ignoring case "
                                                << ignore_case << ": /" << pattern << "/";
      }
    }
  }
  return hits;
}

TEST_F(SeededSearchTest, EveryModeAndScopeFindsWhatTestingEachFieldFinds) {
  const std::size_t hits = expect_every_mode_finds_the_same(
      *db_, {{}, {"description"}, {"content", "abbr"}, {"filename"}, {"groupName"}, {"content"}});
  // The library is one in which most of these find something.
  EXPECT_GT(hits, 5'000u) << hits;
}

// A handle whose first searches test no content makes its view without
// them; every mode finds there what testing each field finds, and the
// first search of contents after them reads them and finds the same too.
TEST_F(SeededSearchTest, AViewWithoutContentsFindsWhatTestingEachFieldFinds) {
  tvl_testing::TempDir copy;
  auto fresh = fresh_copy(copy);
  ASSERT_TRUE(fresh);
  detail::DatabaseState& state = detail_state(*fresh);
  const auto view = [&] {
    std::lock_guard lock(state.search_view_mutex);
    return state.search_view;
  };
  const auto contents_held = [&] {
    std::size_t bytes = 0;
    for (const auto& r : view()->records) {
      for (std::size_t j = 0; j < r->files; ++j) bytes += r->content(j).size();
    }
    return bytes;
  };
  EXPECT_GT(expect_every_mode_finds_the_same(
                *fresh, {{"description"}, {"filename", "abbr"}, {"groupName"}, {"description", "groupName"}}),
            1'000u);
  ASSERT_TRUE(view());
  EXPECT_FALSE(view()->contents);
  EXPECT_EQ(contents_held(), 0u);
  EXPECT_GT(expect_every_mode_finds_the_same(*fresh, {{"content"}, {}, {"abbr"}}), 3'000u);
  EXPECT_TRUE(view()->contents);
  EXPECT_GT(contents_held(), 0u);
}

}  // namespace
}  // namespace tvl_db
