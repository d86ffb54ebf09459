#include "tvl_models/trigger_entry.h"

#include "tvl_models/json/io.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <initializer_list>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tvl_models {
namespace {

// Every text of `entry` as separate strings, read through its accessors.
TriggerEntryFields read_back(const TriggerEntry& entry) {
  const auto owned = [](std::optional<std::string_view> t) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    return std::string(*t);
  };
  std::vector<std::string> aliases;
  for (const std::string_view alias : entry.voice_alias()) aliases.emplace_back(alias);
  return TriggerEntryFields{.key = std::string(entry.file_key()),
                            .super_key = std::string(entry.snippet_key()),
                            .filename = std::string(entry.filename()),
                            .env = std::string(entry.env()),
                            .abbr = std::string(entry.abbr()),
                            .abbr_match = owned(entry.abbr_match()),
                            .voice_alias = std::move(aliases),
                            .abbr_prefix = std::string(entry.abbr_prefix()),
                            .hotkey = owned(entry.hotkey()),
                            .snippet_title = std::string(entry.snippet_title())};
}

struct TextsCase {
  const char* name;
  TriggerEntryFields texts;
};

std::vector<TextsCase> texts_cases() {
  const std::string long_text(70'000, 'x');  // past any in-place string and 16-bit length
  return {
      {"everything empty, nothing optional", {}},
      {"optional texts present but empty", {.abbr_match = "", .voice_alias = {""}, .hotkey = ""}},
      {"the usual entry",
       {.key = "file_id_0b7c8a1e-3f0d-4c55-9d61-1b0f5c7e9a42",
        .super_key = "snippet_id_5d1f2c3b-8e7a-4b6c-a9d0-e1f2a3b4c5d6",
        .filename = "sig.txt",
        .env = "plain",
        .abbr = "sig",
        .abbr_match = "strict",
        .voice_alias = {"signature", "sign off"},
        .abbr_prefix = ";sig",
        .hotkey = "ctrl+alt+s",
        .snippet_title = "Signature"}},
      {"long texts, many aliases, some empty",
       {.key = long_text,
        .super_key = "s",
        .filename = "",
        .env = long_text + "e",
        .abbr = "a",
        .voice_alias = {"one", "", long_text, "four"},
        .abbr_prefix = "",
        .snippet_title = "caf\xC3\xA9 \xE2\x9C\x93"}},
  };
}


// Images that do not hold `count` entries as they were written, each to be
// refused whole: `one_more` is `images` with a piece of an image after them.
struct WrongImages {
  const char* name;
  std::string_view images;
  std::size_t count;
};
std::vector<WrongImages> wrong_images(std::string_view images, std::string_view one_more, std::size_t count) {
  return {
      {"an entry more than the images", images, count + 1},
      {"an entry less", images, count - 1},
      {"a piece of an image past the last", one_more, count},
      {"the last image cut short", images.substr(0, images.size() - 4), count},
      {"no images", "", count},
  };
}
TEST(TriggerEntryTexts, ReadBackAsMadeThroughCopiesAndMovesAfterTheSourceIsGone) {
  const auto context = std::make_shared<const TriggerContext>(TriggerContext{.group_key = "group_id_1", .prefix = ";"});
  for (const auto& c : texts_cases()) {
    SCOPED_TRACE(c.name);
    auto made = std::make_unique<TriggerEntry>(c.texts, context);
    EXPECT_EQ(read_back(*made), c.texts);
    EXPECT_EQ(made->fields(), c.texts);
    EXPECT_EQ(made->voice_alias().size(), c.texts.voice_alias.size());

    TriggerEntry copied = *made;
    TriggerEntry assigned(TriggerEntryFields{.key = "to be replaced", .hotkey = "f1"});
    assigned = *made;
    TriggerEntry moved_from = *made;
    const TriggerEntry moved = std::move(moved_from);
    TriggerEntry move_assigned;
    move_assigned = TriggerEntry(*made);
    made.reset();  // the entry everything was copied from

    const std::initializer_list<const TriggerEntry*> all{&copied, &assigned, &moved, &move_assigned};
    for (const TriggerEntry* e : all) {
      EXPECT_EQ(read_back(*e), c.texts);
      EXPECT_EQ(e->group_key(), "group_id_1");
      EXPECT_EQ(*e, copied);
    }
    if (!c.texts.voice_alias.empty()) {
      const auto first = copied.voice_alias().begin();  // the list it came from is gone
      EXPECT_EQ(*first, c.texts.voice_alias.front());
      EXPECT_EQ(first[static_cast<std::ptrdiff_t>(c.texts.voice_alias.size() - 1)], c.texts.voice_alias.back());
    }
    EXPECT_EQ(read_back(moved_from), TriggerEntryFields{});  // NOLINT(bugprone-use-after-move): emptied, still usable

    // An entry assigned itself, and one assigned a copy of itself, keep their texts.
    TriggerEntry& self = copied;
    copied = self;
    copied = TriggerEntry(copied);
    EXPECT_EQ(read_back(copied), c.texts);
  }
}

TEST(TriggerEntryTexts, EqualByTextsWhetherOrNotTheyShareABlock) {
  const TriggerEntryFields base{.key = "k", .abbr = "a", .voice_alias = {"x"}, .abbr_prefix = "a"};
  const TriggerEntry entry(base);
  EXPECT_EQ(entry, TriggerEntry(base));
  EXPECT_EQ(entry, TriggerEntry(entry));
  const struct {
    const char* name;
    void (*change)(TriggerEntryFields&);
  } changes[] = {
      {"an empty match mode where there was none", [](TriggerEntryFields& f) { f.abbr_match = ""; }},
      {"an empty hot key where there was none", [](TriggerEntryFields& f) { f.hotkey = ""; }},
      {"one alias more, empty", [](TriggerEntryFields& f) { f.voice_alias.emplace_back(); }},
      {"no alias", [](TriggerEntryFields& f) { f.voice_alias.clear(); }},
      {"a text moved from one field to the next", [](TriggerEntryFields& f) { f.key = ""; f.super_key = "k"; }},
      {"the abbreviation's last character", [](TriggerEntryFields& f) { f.abbr_prefix = "b"; }},
  };
  for (const auto& c : changes) {
    TriggerEntryFields other = base;
    c.change(other);
    EXPECT_NE(entry, TriggerEntry(other)) << c.name;
  }
  EXPECT_NE(entry, TriggerEntry(base, std::make_shared<const TriggerContext>(TriggerContext{.prefix = ";"})));
}

// Readers on several threads copy and drop copies of entries of one list
// while its owner lets it go: each copy keeps its texts, and the last one
// dropped frees them once.
TEST(TriggerEntryTexts, CopiesOnSeveralThreadsOutliveTheList) {
  auto list = std::make_shared<std::vector<TriggerEntry>>();
  for (int i = 0; i < 64; ++i) {
    list->emplace_back(TriggerEntryFields{.key = "file_id_" + std::to_string(i),
                                          .abbr_prefix = std::string(40, static_cast<char>('a' + i % 26))});
  }
  std::vector<std::vector<TriggerEntry>> kept(4);
  {
    std::vector<std::jthread> readers;
    for (std::size_t t = 0; t < kept.size(); ++t) {
      readers.emplace_back([held = std::shared_ptr<const std::vector<TriggerEntry>>(list), &mine = kept[t]] {
        for (int round = 0; round < 200; ++round) {
          std::vector<TriggerEntry> copies(held->begin(), held->end());
          if (round % 50 == 0) mine = copies;
        }
      });
    }
    list.reset();
  }
  for (const auto& copies : kept) {
    ASSERT_EQ(copies.size(), 64u);
    for (std::size_t i = 0; i < copies.size(); ++i) {
      EXPECT_EQ(copies[i].file_key(), "file_id_" + std::to_string(i));
      EXPECT_EQ(copies[i].abbr_prefix(), std::string(40, static_cast<char>('a' + i % 26)));
    }
  }
}

// Entries read back from their images hold every text as made, keep them
// through copies on several threads after the list and every other copy
// are gone, and free the images once, with the last copy (the sanitised
// build finds a leak or a second free). Images that are not exactly the
// entries asked for make none.
TEST(TriggerEntryTexts, ReadBackFromTheirImagesThroughCopiesOutlivingTheList) {
  std::vector<TriggerEntryFields> texts{TriggerEntryFields{}};
  for (const auto& c : texts_cases()) texts.push_back(c.texts);
  std::string images;
  TriggerEntry().append_image(images);  // no block: read back as empty texts
  for (std::size_t i = 1; i < texts.size(); ++i) TriggerEntry(texts[i]).append_image(images);

  const auto context = std::make_shared<const TriggerContext>(TriggerContext{.group_key = "group_id_1"});
  auto list = std::make_shared<std::vector<TriggerEntry>>(texts.size());
  (*list)[0].context = context;
  ASSERT_TRUE(TriggerEntry::from_images(images, *list));
  EXPECT_EQ((*list)[0].context, context);  // left as it was
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(read_back((*list)[i]), texts[i]) << i;

  std::vector<std::vector<TriggerEntry>> kept(4);
  {
    std::vector<std::jthread> readers;
    for (auto& mine : kept) {
      readers.emplace_back([held = std::shared_ptr<const std::vector<TriggerEntry>>(list), &mine] {
        for (int round = 0; round < 100; ++round) {
          std::vector<TriggerEntry> copies(held->begin(), held->end());
          if (round % 25 == 0) mine = copies;
        }
        // Each keeps only some, so that the images outlive most entries.
        mine.resize(1 + mine.size() / 2);
      });
    }
    list.reset();
  }
  for (const auto& copies : kept) {
    for (std::size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(read_back(copies[i]), texts[i]) << i;
  }

  const TriggerEntry as_it_was(TriggerEntryFields{.key = "as it was"});
  const std::string one_more = images + images.substr(0, images.size() / texts.size() / 4 * 4);
  for (const auto& c : wrong_images(images, one_more, texts.size())) {
    std::vector<TriggerEntry> out(c.count, as_it_was);
    EXPECT_FALSE(TriggerEntry::from_images(c.images, out)) << c.name;
    for (const TriggerEntry& e : out) EXPECT_EQ(e.file_key(), "as it was") << c.name;
  }
}

// Runs read into one room on threads of their own, the room gone before
// them: each run's entries keep their texts while the runs beside them go
// (each run spans pages of its own and shares one with each neighbour,
// given back only with the room), and a copy keeps its run's place after
// the rest of that run is gone (the sanitised build finds a read of freed
// memory, a second free or a leak).
TEST(TriggerEntryTexts, RunsReadIntoOneRoomKeepTheirTextsWhileTheRunsBesideThemGo) {
  constexpr std::size_t kRuns = 3;
  constexpr std::size_t kPerRun = 6;
  const auto texts_of = [](std::size_t run, std::size_t i) {
    return TriggerEntryFields{.key = "file_id_" + std::to_string(run) + "_" + std::to_string(i),
                              .abbr = "a" + std::to_string(i),
                              .voice_alias = {"alias " + std::to_string(run)},
                              .abbr_prefix = ";a" + std::to_string(i),
                              // About 1.5 pages an entry: neighbours share a page.
                              .snippet_title = std::string(6'000 + run * 7 + i, static_cast<char>('a' + run))};
  };
  std::vector<std::string> images(kRuns);
  std::vector<std::size_t> sizes;
  for (std::size_t run = 0; run < kRuns; ++run) {
    for (std::size_t i = 0; i < kPerRun; ++i) TriggerEntry(texts_of(run, i)).append_image(images[run]);
    sizes.push_back(images[run].size());
  }
  std::vector<std::vector<TriggerEntry>> runs(kRuns, std::vector<TriggerEntry>(kPerRun));
  {
    TriggerEntry::ImagesRoom room(sizes);
    std::vector<std::jthread> readers;
    std::vector<char> read(kRuns, 0);
    for (std::size_t run = 0; run < kRuns; ++run) {
      readers.emplace_back([&, run] { read[run] = room.place(run, images[run]) && room.read(run, runs[run]); });
    }
    readers.clear();
    for (std::size_t run = 0; run < kRuns; ++run) ASSERT_TRUE(read[run]) << run;
    EXPECT_FALSE(room.place(0, images[1])) << "images of another size";
  }
  const auto expect_whole = [&](std::size_t run, const char* after) {
    for (std::size_t i = 0; i < runs[run].size(); ++i) {
      EXPECT_EQ(read_back(runs[run][i]), texts_of(run, i)) << "run " << run << " entry " << i << " after " << after;
    }
  };
  for (std::size_t run = 0; run < kRuns; ++run) expect_whole(run, "the room went");
  runs[1].clear();
  expect_whole(0, "the middle run went");
  expect_whole(2, "the middle run went");
  const TriggerEntry kept = runs[2][0];
  runs[2].clear();
  EXPECT_EQ(read_back(kept), texts_of(2, 0)) << "the last run went but a copy";
  expect_whole(0, "the last run went but a copy");
}

// Entries borrowed where their images lie answer every accessor as the
// entries read into blocks of their own do, and as the entries they were
// images of: every case of texts (16-bit and 32-bit ends, aliases, hot
// keys, optional texts absent and empty), files of one snippet naming its
// key once, the images starting on every byte (where a store puts them).
// Their copies borrow the same images; an entry made like one of them
// holds its texts itself and keeps them once the images are gone (the
// sanitised build finds a read of them). Images that are not exactly the
// entries asked for are refused, and leave no entry borrowing them.
TEST(TriggerEntryTexts, BorrowedWhereTheirImagesLieTheyAnswerAsEntriesOfTheirOwn) {
  std::vector<TriggerEntryFields> texts{TriggerEntryFields{}};
  for (const auto& c : texts_cases()) texts.push_back(c.texts);
  // Three files of one snippet: the second and third name the first's key.
  for (const char* abbr : {"one", "two", "three"}) {
    texts.push_back({.key = std::string("file_id_") + abbr,
                     .super_key = "snippet_id_shared",
                     .abbr = abbr,
                     .voice_alias = {std::string("say ") + abbr},
                     .abbr_prefix = std::string(";") + abbr,
                     .hotkey = std::string("ctrl+") + abbr[0]});
  }
  const std::vector<TriggerEntry> made(texts.begin(), texts.end());
  std::string images;
  {
    TriggerEntry::ImagesWriter writer(images);
    for (const TriggerEntry& e : made) writer.append(e);
  }
  std::vector<TriggerEntry> owned(texts.size());
  ASSERT_TRUE(TriggerEntry::from_images(images, owned));

  const auto context = std::make_shared<const TriggerContext>(TriggerContext{.group_key = "group_id_1"});
  for (std::size_t shift = 0; shift < 4; ++shift) {
    SCOPED_TRACE("images at byte " + std::to_string(shift));
    auto lying = std::make_unique<std::string>(std::string(shift, '\xff') + images);
    const std::string_view where = std::string_view(*lying).substr(shift);
    std::vector<TriggerEntry> borrowed(texts.size());
    borrowed[0].context = context;
    ASSERT_TRUE(TriggerEntry::borrow_images(where, borrowed));
    EXPECT_EQ(borrowed[0].context, context);  // left as it was
    std::vector<TriggerEntry> made_like;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(i);
      const TriggerEntry& e = borrowed[i];
      EXPECT_TRUE(e.borrowed());
      EXPECT_EQ(read_back(e), texts[i]);
      EXPECT_EQ(e.fields(), texts[i]);
      EXPECT_TRUE(e.same_texts(owned[i]));
      EXPECT_EQ(e.abbr_match().has_value(), texts[i].abbr_match.has_value());
      EXPECT_EQ(e.hotkey().has_value(), texts[i].hotkey.has_value());
      EXPECT_EQ(e.voice_alias(), texts[i].voice_alias);
      EXPECT_GE(e.filename().data(), where.data());
      EXPECT_LE(e.filename().data() + e.filename().size(), where.data() + where.size());
      const TriggerEntry copy = e;
      EXPECT_EQ(copy.borrowed(), e.borrowed());
      EXPECT_EQ(copy.file_key().data(), e.file_key().data());
      const File file{.key = texts[i].key,
                      .super_key = texts[i].super_key,
                      .filename = texts[i].filename,
                      .env = texts[i].env,
                      .abbr = texts[i].abbr,
                      .abbr_match = texts[i].abbr_match,
                      .hotkey = texts[i].hotkey,
                      .voice_alias = texts[i].voice_alias};
      const auto group = std::make_shared<const TriggerContext>(TriggerContext{
          .prefix = texts[i].abbr_prefix.substr(0, texts[i].abbr_prefix.size() - std::min(texts[i].abbr_prefix.size(),
                                                                                          texts[i].abbr.size()))});
      made_like.push_back(TriggerEntry::make(file, group, Snippet{.description = texts[i].snippet_title}, &e));
      EXPECT_FALSE(made_like.back().borrowed());
    }
    borrowed.clear();
    lying.reset();
    for (std::size_t i = 0; i < made_like.size(); ++i) {
      if (texts[i].abbr_prefix.ends_with(texts[i].abbr)) {
        EXPECT_EQ(read_back(made_like[i]), texts[i]) << i;
      }
    }
  }

  const std::string one_more = images + images.substr(0, 20);
  for (const auto& c : wrong_images(images, one_more, texts.size())) {
    std::vector<TriggerEntry> out(c.count, TriggerEntry(TriggerEntryFields{.key = "as it was"}));
    EXPECT_FALSE(TriggerEntry::borrow_images(c.images, out)) << c.name;
    for (const TriggerEntry& e : out) {
      EXPECT_FALSE(e.borrowed()) << c.name;
      EXPECT_EQ(e.file_key(), "") << c.name;
    }
  }
  // A file of the snippet whose key it names, damaged to name a place
  // that holds none.
  std::string damaged = images;
  std::string first_and_last;
  TriggerEntry::ImagesWriter writer(first_and_last);
  writer.append(made[made.size() - 3]);
  std::string first;
  made[made.size() - 3].append_image(first);
  writer.append(made.back());
  const std::size_t last = images.size() - (first_and_last.size() - first.size());
  damaged[last + 5] = static_cast<char>(damaged[last + 5] + 1);
  std::vector<TriggerEntry> out(texts.size());
  EXPECT_FALSE(TriggerEntry::borrow_images(damaged, out)) << "a key named where it does not lie";
}

// The contexts of borrowed entries may be deferred: each is made once, when
// an entry of it is first read, on whichever of several threads reading at
// once gets there first; the entries of one share it, and a copy made
// before any was read reads it after the list and the set's handle went.
// The same of contexts lent to the entries, the set kept for them by their
// list: copies made on the reading threads hold it themselves, and read on
// once list and set went (the sanitised builds find a race or a read of
// freed memory).
TEST(TriggerEntryContexts, DeferredOnesAreMadeOnceWhereFirstReadOnAnyThread) {
  const std::vector<TriggerContext> wanted = {
      TriggerContext{.group_key = "group_id_1", .prefix = ";", .effective_trigger_keys = {"space", "tab"}},
      TriggerContext{.group_key = "group_id_2",
                     .expand_in = {"@", {"editor"}},
                     .expand_when = "",
                     .effective_enable_trigger_key = true}};
  std::vector<TriggerEntryFields> texts;
  for (int i = 0; i < 64; ++i) {
    texts.push_back({.key = "file_id_" + std::to_string(i),
                     .super_key = "snippet_id_" + std::to_string(i),
                     .abbr = "a" + std::to_string(i),
                     .abbr_prefix = ";a" + std::to_string(i)});
  }
  const std::vector<TriggerEntry> made(texts.begin(), texts.end());
  std::string images;
  {
    TriggerEntry::ImagesWriter writer(images);
    for (const TriggerEntry& e : made) writer.append(e);
  }
  constexpr int kReaders = 4;
  for (const bool lend : {false, true}) {
    SCOPED_TRACE(lend ? "lent" : "held");
    const auto context_of = [lend](const std::shared_ptr<const DeferredTriggerContexts>& set, std::size_t i) {
      return lend ? DeferredTriggerContexts::lent(set, i) : DeferredTriggerContexts::at(set, i);
    };
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      std::array<std::atomic<int>, 2> makes{};
      auto set = DeferredTriggerContexts::of(wanted.size(), [&](std::size_t i, TriggerContext& out) {
        ++makes.at(i);
        out = wanted.at(i);
      });
      auto list = std::make_unique<std::vector<TriggerEntry>>(texts.size());
      ASSERT_TRUE(TriggerEntry::borrow_images(images, *list));
      for (std::size_t i = 0; i < list->size(); ++i) (*list)[i].context = context_of(set, i % 2);
      EXPECT_EQ(set->made_count(), 0u);
      EXPECT_EQ((*list)[0].context, (*list)[2].context);
      EXPECT_NE((*list)[0].context, (*list)[1].context);
      EXPECT_EQ(set.use_count(), lend ? 1 : 65);
      // Of each reader, a copy of every entry it read.
      std::array<std::vector<TriggerEntry>, kReaders> copies;
      {
        std::latch go(kReaders);
        std::vector<std::jthread> readers;
        for (int t = 0; t < kReaders; ++t) {
          readers.emplace_back([&, t] {
            go.arrive_and_wait();
            for (std::size_t k = 0; k < list->size(); ++k) {
              const std::size_t at = (k + static_cast<std::size_t>(t)) % list->size();
              const TriggerEntry& e = (*list)[at];
              // Through `options` and the accessors over it alike.
              EXPECT_EQ(e.options(), wanted[at % 2]);
              EXPECT_EQ(e.group_key(), wanted[at % 2].group_key);
              EXPECT_EQ(e.effective_trigger_keys(), wanted[at % 2].effective_trigger_keys);
              EXPECT_EQ(e.expand_in(), wanted[at % 2].expand_in);
              copies[static_cast<std::size_t>(t)].push_back(e);
            }
          });
        }
      }
      EXPECT_EQ(makes[0].load(), 1);
      EXPECT_EQ(makes[1].load(), 1);
      EXPECT_EQ(set->made_count(), 2u);
      EXPECT_EQ(&(*list)[0].options(), &(*list)[62].options());
      EXPECT_EQ(set.use_count(), (lend ? 1 : 65) + kReaders * 64) << "a copy holds the set";
      const TriggerContext* const first_made = &(*list)[0].options();
      list.reset();
      set.reset();
      for (const auto& mine : copies) {
        ASSERT_EQ(mine.size(), made.size());
        for (const TriggerEntry& copy : mine) {
          const std::size_t at = static_cast<std::size_t>(std::stoi(std::string(copy.file_key().substr(8))));
          EXPECT_EQ(copy.options(), wanted[at % 2]);
          EXPECT_TRUE(copy.same_texts(made[at])) << at;
          if (at % 2 == 0) {
            EXPECT_EQ(&copy.options(), first_made) << "the context made, shared";
          }
        }
      }
    }
    // A copy made before any was read, read first once the list and the
    // set's handle went; and one assigned over an entry of its own.
    {
      auto set =
          DeferredTriggerContexts::of(wanted.size(), [&](std::size_t i, TriggerContext& out) { out = wanted.at(i); });
      auto list = std::make_unique<std::vector<TriggerEntry>>(texts.size());
      ASSERT_TRUE(TriggerEntry::borrow_images(images, *list));
      for (std::size_t i = 0; i < list->size(); ++i) (*list)[i].context = context_of(set, i % 2);
      const TriggerEntry copy = (*list)[3];
      TriggerEntry assigned = made[5];
      assigned = (*list)[4];
      list.reset();
      set.reset();
      EXPECT_EQ(copy.options(), wanted[1]);
      EXPECT_EQ(copy.file_key(), "file_id_3");
      EXPECT_EQ(assigned.options(), wanted[0]);
      EXPECT_EQ(assigned.file_key(), "file_id_4");
    }
  }
  // An ordinary context is not one of a set.
  EXPECT_EQ(DeferredTriggerContexts::made(std::make_shared<const TriggerContext>(wanted[0])), nullptr);
  EXPECT_EQ(DeferredTriggerContexts::made(nullptr), nullptr);
}

TEST(TriggerEntryTexts, MadeFromAFileWithTheGroupsPrefix) {
  const auto group = std::make_shared<const TriggerContext>(
      TriggerContext{.group_key = "group_id_1", .prefix = ";", .expand_in = {"*", {}}});
  File file{.key = "file_id_1",
            .super_key = "snippet_id_1",
            .filename = "mail.txt",
            .env = "plain",
            .abbr = "mail",
            .hotkey = "ctrl+m",
            .voice_alias = {"mail"}};
  const Snippet snippet{.key = "snippet_id_1", .description = "Mail"};
  const TriggerEntry entry = TriggerEntry::make(file, group, snippet);
  EXPECT_EQ(entry.abbr_prefix(), ";mail");
  EXPECT_EQ(entry.abbr(), "mail");
  EXPECT_EQ(entry.hotkey(), "ctrl+m");
  EXPECT_EQ(entry.abbr_match(), std::nullopt);
  EXPECT_EQ(entry.snippet_title(), "Mail");
  EXPECT_EQ(entry.context, group);  // the group's options shared

  file.expand_in = ExpandIn{"@", {"gedit"}};
  const TriggerEntry scoped = TriggerEntry::make(file, group, snippet);
  EXPECT_NE(scoped.context, group);
  EXPECT_EQ(scoped.expand_in(), (ExpandIn{"@", {"gedit"}}));
  EXPECT_EQ(scoped.prefix(), ";");
  EXPECT_EQ(scoped.abbr_prefix(), ";mail");
}

// An entry made again with an earlier entry of the same file at hand takes
// that entry's texts only when every one of them is what it would hold; it
// reads the same as one made without, with the options it is made with.
TEST(TriggerEntryTexts, MadeLikeAnEarlierEntryOnlyWithEveryTextTheSame) {
  const auto group = std::make_shared<const TriggerContext>(
      TriggerContext{.group_key = "group_id_1", .prefix = ";", .expand_in = {"*", {}}});
  const File file{.key = "file_id_1",
                  .super_key = "snippet_id_1",
                  .filename = "mail.txt",
                  .env = "plain",
                  .abbr = "mail",
                  .abbr_match = "strict",
                  .hotkey = "ctrl+m",
                  .voice_alias = {"mail", "post"}};
  const Snippet snippet{.key = "snippet_id_1", .description = "Mail"};
  const TriggerEntry earlier = TriggerEntry::make(file, group, snippet);

  const struct {
    const char* name;
    void (*change)(File&, Snippet&, TriggerContext&);
    bool shared;
  } cases[] = {
      {"nothing", [](File&, Snippet&, TriggerContext&) {}, true},
      {"another group with the same prefix",
       [](File&, Snippet&, TriggerContext& g) {
         g.group_key = "group_id_2";
         g.expand_in = {"@", {"gedit"}};
       },
       true},
      {"the key", [](File& f, Snippet&, TriggerContext&) { f.key = "file_id_2"; }, false},
      {"the snippet's key", [](File& f, Snippet&, TriggerContext&) { f.super_key = "snippet_id_2"; }, false},
      {"the file name", [](File& f, Snippet&, TriggerContext&) { f.filename = "mail.md"; }, false},
      {"the kind", [](File& f, Snippet&, TriggerContext&) { f.env = "markdown"; }, false},
      {"the abbreviation, its prefix the same with the group's",
       [](File& f, Snippet&, TriggerContext& g) {
         f.abbr = "ail";
         g.prefix = ";m";
       },
       false},
      {"the group's prefix", [](File&, Snippet&, TriggerContext& g) { g.prefix = ","; }, false},
      {"no match mode", [](File& f, Snippet&, TriggerContext&) { f.abbr_match.reset(); }, false},
      {"an empty match mode", [](File& f, Snippet&, TriggerContext&) { f.abbr_match = ""; }, false},
      {"no hot key", [](File& f, Snippet&, TriggerContext&) { f.hotkey.reset(); }, false},
      {"an alias less", [](File& f, Snippet&, TriggerContext&) { f.voice_alias.pop_back(); }, false},
      {"an alias changed", [](File& f, Snippet&, TriggerContext&) { f.voice_alias.back() = "posts"; }, false},
      {"the snippet's title", [](File&, Snippet& s, TriggerContext&) { s.description = "Mails"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    File changed = file;
    Snippet changed_snippet = snippet;
    TriggerContext changed_group = *group;
    c.change(changed, changed_snippet, changed_group);
    const auto now_group = std::make_shared<const TriggerContext>(changed_group);
    const TriggerEntry made = TriggerEntry::make(changed, now_group, changed_snippet, &earlier);
    const TriggerEntry afresh = TriggerEntry::make(changed, now_group, changed_snippet);
    EXPECT_EQ(read_back(made), read_back(afresh));
    EXPECT_EQ(made, afresh);
    EXPECT_EQ(made.context, now_group);
    EXPECT_EQ(made.file_key().data() == earlier.file_key().data(), c.shared);
  }
  // A file with a scope of its own keeps it when the texts are taken.
  File scoped = file;
  scoped.expand_in = ExpandIn{"@", {"gedit"}};
  const TriggerEntry made = TriggerEntry::make(scoped, group, snippet, &earlier);
  EXPECT_EQ(made.file_key().data(), earlier.file_key().data());
  EXPECT_EQ(made.expand_in(), (ExpandIn{"@", {"gedit"}}));
  EXPECT_EQ(earlier.expand_in(), (ExpandIn{"*", {}}));
}

// The record an entry writes of its file as stored is what the whole record
// made of it writes, byte for byte: every case of texts, under a group with
// nothing set and one with every option set (texts to escape among them),
// with the stored file given in full and reduced to what the entry kept.
TEST(TriggerEntryTexts, WritesTheWholeRecordAsTheRecordMadeOfItWrites) {
  const std::vector<std::shared_ptr<const TriggerContext>> contexts = {
      nullptr,
      std::make_shared<const TriggerContext>(),
      std::make_shared<const TriggerContext>(TriggerContext{.group_key = "group_id_\"q\"",
                                                            .prefix = "\\;\n",
                                                            .expand_in = {"@", {"mail", "caf\xC3\xA9"}},
                                                            .expand_when = "after \"space\"\t",
                                                            .effective_trigger_keys = {"space", "", "tab\x01"},
                                                            .effective_enable_trigger_key = true}),
  };
  const File full{.key = "file_id_1",
                  .super_key = "snippet_id_1",
                  .filename = "a\"b.txt",
                  .type = "text",
                  .language = "en",
                  .size = "12",
                  .content = "Dear \"team\",\nline\x1f two \xE2\x9C\x93",
                  .env = "plain",
                  .abbr = "sig",
                  .abbr_match = "strict",
                  .valid = 1,
                  .expand_in = ExpandIn{"-", {"term"}},
                  .hotkey = "ctrl+1",
                  .voice_alias = {"sign", ""}};
  for (const auto& c : texts_cases()) {
    for (const auto& context : contexts) {
      SCOPED_TRACE(std::string(c.name) + (context ? " with options " + context->group_key : " without options"));
      const TriggerEntry entry(c.texts, context);
      for (const File& stored : {full, File{.key = c.texts.key, .abbr = c.texts.abbr, .hotkey = c.texts.hotkey}}) {
        json::TextWriter w;
        entry.write_whole(w, stored);
        EXPECT_EQ(std::move(w).take(), entry.whole(stored).serialize());
      }
    }
  }
}

}  // namespace
}  // namespace tvl_models
