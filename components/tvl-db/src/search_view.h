#pragma once

// What every library search walks (search_view.cpp makes it): the records
// of the visible snippets with their signatures, the shape of the tree
// they come from, and the blocks a search reads them through.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database_state.h"
#include "library_snapshot.h"
#include "orvane_utils/text.h"
#include "trigram_signature.h"

namespace tvl_db {
namespace {

namespace text = orvane_utils::text;
}  // namespace

// Records of one kind laid end to end in one block, found by place: a
// search reads the records of a view in order, where each record's own
// allocations lie all over the heap and cost a cache miss or more each.
template <class T>
class Packed {
 public:
  void reserve(std::size_t records, std::size_t items) {
    starts_.reserve(records + 1);
    items_.reserve(items);
  }
  void push_back(std::span<const T> record) {
    items_.insert(items_.end(), record.begin(), record.end());
    starts_.push_back(items_.size());
  }
  // Appends the records of `other` from place `first` up to `last`.
  void append(const Packed& other, std::size_t first, std::size_t last) {
    const std::size_t from = other.starts_[first];
    const std::size_t at = items_.size();
    items_.insert(items_.end(), other.items_.begin() + static_cast<std::ptrdiff_t>(from),
                  other.items_.begin() + static_cast<std::ptrdiff_t>(other.starts_[last]));
    for (std::size_t i = first + 1; i <= last; ++i) {
      starts_.push_back(at + (other.starts_[i] - from));
    }
  }
  const T* at(std::size_t place) const { return items_.data() + starts_[place]; }
  std::size_t size_at(std::size_t place) const { return starts_[place + 1] - starts_[place]; }
  std::size_t items() const { return items_.size(); }

 private:
  std::vector<T> items_;
  std::vector<std::size_t> starts_{0};
};

// The short fields of a snippet (its description, and each file's name
// and abbreviation), as a view's block packs them: each a length of four
// bytes, then its bytes. Packed afresh for a record new to the view, and
// not kept with it: that would take as much again.
class ShortTexts {
 public:
  ShortTexts(const char* packed, std::size_t size) : at_(packed), end_(packed + size) {}
  static void add(std::string& packed, std::string_view text) {
    const auto size = static_cast<std::uint32_t>(text.size());
    packed.append(reinterpret_cast<const char*>(&size), sizeof size);
    packed.append(text);
  }
  bool done() const { return end_ - at_ < static_cast<std::ptrdiff_t>(sizeof(std::uint32_t)); }
  // Packs the short fields of `s` into `packed`, after what it holds.
  static void add_all(std::string& packed, const LiveSnippet& s) {
    add(packed, s.snippet.description);
    for (const auto& f : s.files) {
      add(packed, f.filename);
      add(packed, f.abbr);
    }
  }
  // The next text; none past the last.
  std::string_view next() {
    if (done()) return {};
    std::uint32_t size = 0;
    std::memcpy(&size, at_, sizeof size);
    const std::string_view text(at_ + sizeof size, size);
    at_ += sizeof size + size;
    return text;
  }

 private:
  const char* at_;
  const char* end_;
};

template <class Each>
void for_each_field(const LiveSnippet& s, Each each) {
  each(s.snippet.description);
  for (const auto& f : s.files) {
    each(f.filename);
    each(f.abbr);
    each(f.content);
  }
}

// One visible snippet as the searches test it; shared by every view made
// while the snippet and its files stay as they are.
struct SearchRecord {
  explicit SearchRecord(std::shared_ptr<const LiveSnippet> snippet) : live(std::move(snippet)) {
    std::size_t bytes = 0;
    std::vector<std::size_t> sizes;  // the fold never makes a text longer
    sizes.reserve(1 + 3 * live->files.size());
    for_each_field(*live, [&](const std::string& field) {
      bytes += field.size();
      sizes.push_back(field.size());
    });
    exact = TrigramSignature(bytes);
    exact_fields = FieldSignatures(sizes);
    std::size_t place = 0;
    for_each_field(*live, [&](const std::string& field) {
      const std::string folded = fold_for_filter(field);
      exact.add(folded);
      exact_fields.fill(place++, folded);
    });
  }

  std::shared_ptr<const LiveSnippet> live;
  // Of the fields as `fold_for_filter` gives them: all of them, and each
  // as `for_each_field` meets it.
  TrigramSignature exact;
  FieldSignatures exact_fields;

  // What a search that ignores case needs of the record, made by the first
  // such search and kept: the signature of its fields in lower case, and
  // whether lowering a field can give an ASCII letter from a character
  // beyond ASCII. The lower-case fields themselves are not kept (they are
  // as large as the library's texts again): a search lowers the few fields
  // the signature lets through, or where none can give such a letter and
  // the needle is ASCII, finds it in the field as stored, ASCII letters of
  // either case alike (`FoldedNeedle`).
  struct Folded {
    TrigramSignature signature;  // of the fields in lower case
    bool lowers_to_ascii = false;
  };
  const Folded& folded() const {
    std::call_once(folded_once_, [this] {
      std::size_t bytes = 0;
      for_each_field(*live, [&](const std::string& field) { bytes += field.size(); });
      folded_.signature = TrigramSignature(bytes);
      std::string lower;
      for_each_field(*live, [&](const std::string& field) {
        text::to_lower(field, lower);
        folded_.signature.add(lower);
        folded_.lowers_to_ascii = folded_.lowers_to_ascii || lowers_to_ascii_letter(field);
      });
    });
    return folded_;
  }

  // Whether `field` holds a character beyond ASCII whose lower case holds
  // an ASCII letter: the capital I with a dot (lowered to "i" and a
  // combining dot) and the Kelvin sign (lowered to "k").
  static bool lowers_to_ascii_letter(std::string_view field) {
    return field.find("\xC4\xB0") != std::string_view::npos ||
           field.find("\xE2\x84\xAA") != std::string_view::npos;
  }

 private:
  mutable std::once_flag folded_once_;
  mutable Folded folded_;
};

using SharedIds = std::set<std::string, std::less<>>;

// Where what a walk met below one group lies: the groups it entered from
// that one on, [its place, `entered_end`), and the snippet keys
// [`keys_begin`, `keys_end`).
struct WalkSpan {
  std::uint32_t entered_end = 0;
  std::uint32_t keys_begin = 0;
  std::uint32_t keys_end = 0;
};

// What a walk notes of the tree's parts, for walking one part again.
struct WalkParts {
  std::vector<WalkSpan> spans;         // by place in `entered`
  std::vector<std::uint32_t> parents;  // by snippet key: its group's place in `entered`
};

// The shape of what the searches walk, which only the group records decide:
// the snippets of the current tree and then of the shared copies, in order,
// each with the group that names it, and the groups. Made again when a
// group record, the account or the shared ids change. Immutable once built.
struct SearchOrder {
  std::uint64_t group_changes = 0;
  std::uint64_t slot_clears = 0;
  std::string root_key;
  SharedIds shared_ids;
  bool has_root = false;
  // The groups below the root, then the shared copies: the owners of group
  // names, parents before children; the first group that lists a snippet
  // names it.
  std::vector<std::shared_ptr<const Group>> groups;
  // Every group the walks entered, which hold the snippet keys of `slots`.
  std::vector<std::shared_ptr<const Group>> held;
  struct Slot {
    std::string_view snippet_key;
    std::int32_t group = -1;  // in `groups`; -1 where no group lists it
    LibraryCache::Derived* derived = nullptr;  // valid while `slot_clears` is the cache's
  };
  std::vector<Slot> slots;
  // Set while the tree names no shared copy, there are none, and no group
  // lists a snippet that another group lists: then `groups` are `held`
  // without the root, each snippet is named by the group the walk met it
  // in, and an edit of one group record is walked again in its own part of
  // the tree alone (`spliced_order`). `parts` is then the walk's, with
  // `parents` by slot.
  bool simple = false;
  WalkParts parts;

  bool fits(const LibrarySnapshot& source, std::string_view root, const SharedIds& ids) const {
    return group_changes == source.group_changes() && slot_clears == source.slot_clears() &&
           root_key == root && shared_ids == ids;
  }

  // The group titles in lower case, made by the first search that ignores case.
  const std::vector<std::string>& folded_titles() const {
    std::call_once(titles_once_, [this] {
      folded_titles_.reserve(groups.size());
      for (const auto& g : groups) folded_titles_.push_back(text::to_lower(g->title));
    });
    return folded_titles_;
  }

  // The signatures of the group titles as `fold_for_filter` gives them, by
  // place in `groups`, made by the first search that weighs the names. A
  // search tests each group's name once, and a library of many small
  // groups has a group every few snippets, each where the heap put it:
  // read in one block, most names are passed over without reading them.
  const TrigramSignatures& title_signatures() const {
    std::call_once(signatures_once_, [this] {
      title_signatures_.reserve(groups.size(), groups.size());
      for (const auto& g : groups) {
        const std::string folded = fold_for_filter(g->title);
        TrigramSignature signature(folded.size());
        signature.add(folded);
        title_signatures_.push_back(signature);
      }
    });
    return title_signatures_;
  }

 private:
  mutable std::once_flag titles_once_;
  mutable std::vector<std::string> folded_titles_;
  mutable std::once_flag signatures_once_;
  mutable TrigramSignatures title_signatures_;
};

// What every search walks: the visible snippets, deletion markers removed,
// with their live files. Immutable once built.
struct SearchView {
  std::uint64_t write_count = 0;
  std::string user_id;
  std::size_t gathered = 0;  // before the deletion markers were removed
  std::shared_ptr<const SearchOrder> order;
  std::vector<std::shared_ptr<const SearchRecord>> records;
  std::vector<std::int32_t> group_of;  // by position in `records`, as in SearchOrder::Slot
  TrigramSignatures exact;             // by position in `records`: each record's `exact`
  // By position in `records`: each record's `exact_fields` and its short
  // fields as `ShortTexts` packs them. A search weighs each field, and
  // tests a short one, without reading the record.
  Packed<std::uint64_t> exact_fields;
  Packed<char> short_texts;

  // By position in `records`: each record's folded signature, gathered by
  // the first search that ignores case.
  const TrigramSignatures& folded() const {
    std::call_once(folded_once_, [this] {
      std::size_t words = 0;
      for (const auto& r : records) words += r->folded().signature.words();
      folded_.reserve(records.size(), words);
      for (const auto& r : records) folded_.push_back(r->folded().signature);
    });
    return folded_;
  }

  bool has_root() const { return order && order->has_root; }
  const std::string* group_name(std::size_t i) const {
    return group_of[i] < 0 ? nullptr : &order->groups[static_cast<std::size_t>(group_of[i])]->title;
  }

 private:
  mutable std::once_flag folded_once_;
  mutable TrigramSignatures folded_;
};

// The view of the library as it stands now: the last one while no write
// came after it, else made again from what the last one made.
DbResult<std::shared_ptr<const SearchView>> search_view(const Database& db);
// Makes the view on the handle's own thread, as `search_view` would, and
// returns at once; see `Library::prepare_search`.
void prepare_search_view(const Database& db);
// The quiet after which the view goes starts again from now, if the view
// is held.
void restart_search_view_quiet(const Database& db);

}  // namespace tvl_db
