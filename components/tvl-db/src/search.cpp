// Library search: the visible snippets of the current tree and the shared
// copies, each tested in memory. The view of them is made again after every
// write, from what the last one made of each unchanged snippet (after an
// edit of one group record, walking only that group's part of the tree),
// so a search never returns stale results; a trigram signature of each snippet, then
// of each of its fields, passes over the snippets and fields that cannot match
// before any is tested.

#include <re2/filtered_re2.h>
#include <re2/re2.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "database_state.h"
#include "database_steps.h"
#include "library_snapshot.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tree_walk.h"
#include "trigram_signature.h"

namespace tvl_db {
namespace {

namespace text = orvane_utils::text;

constexpr std::string_view kSearchTarget = "tvl_db::search";

// Beyond this many literals of a pattern, snippets are passed over by what
// the literals all hold, not by which of them each snippet may hold.
constexpr std::size_t kMostFilterLiterals = 12;

// Beyond this many snippets put into or taken out of a group by one edit,
// the whole tree is walked again instead of the group's part.
constexpr std::size_t kMostSplicedListings = 64;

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

}  // namespace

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

  // The fields in lower case, made by the first search that ignores case
  // and kept, so that a keystroke does not fold the library.
  struct Folded {
    std::string description;
    std::vector<std::array<std::string, 3>> files;  // filename, abbreviation, content
    TrigramSignature signature;  // of these fields
  };
  const Folded& folded() const {
    std::call_once(folded_once_, [this] {
      folded_.description = text::to_lower(live->snippet.description);
      folded_.files.reserve(live->files.size());
      std::size_t bytes = folded_.description.size();
      for (const auto& file : live->files) {
        folded_.files.push_back(
            {text::to_lower(file.filename), text::to_lower(file.abbr), text::to_lower(file.content)});
        for (const auto& field : folded_.files.back()) bytes += field.size();
      }
      folded_.signature = TrigramSignature(bytes);
      folded_.signature.add(folded_.description);
      for (const auto& fields : folded_.files) {
        for (const auto& field : fields) folded_.signature.add(field);
      }
    });
    return folded_;
  }

 private:
  mutable std::once_flag folded_once_;
  mutable Folded folded_;
};

namespace {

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

// The keys of the snippets under `root`, depth first, as the walk meets
// them; with `parked_ids`, those of parked personal groups left out. Every
// group entered is added to `entered`, root first: the keys point into
// them. `met_shared` tells whether a child key of a shared copy was met.
// Groups in `skipped` are not entered; `parts`, where given, gets the
// spans and parents of this walk.
DbResult<void> snippet_keys_under(const LibrarySnapshot& source, std::shared_ptr<const Group> root,
                                  const SharedIds* parked_ids, std::vector<std::string_view>& out,
                                  std::vector<std::shared_ptr<const Group>>& entered,
                                  bool* met_shared = nullptr,
                                  const std::unordered_set<std::string_view>* skipped = nullptr,
                                  WalkParts* parts = nullptr) {
  std::vector<std::uint32_t> open;  // the places of the groups being walked
  return walk_shared_tree(
      source, std::move(root),
      [&](std::string_view key) {
        if (met_shared != nullptr && keys::is_shared_group(key)) *met_shared = true;
        return is_any_group_key(key) && (skipped == nullptr || !skipped->contains(key));
      },
      [&](const std::shared_ptr<const Group>& group) -> DbResult<void> {
        if (parts != nullptr) {
          open.push_back(static_cast<std::uint32_t>(parts->spans.size()));
          parts->spans.push_back({0, static_cast<std::uint32_t>(out.size()), 0});
        }
        entered.push_back(group);
        return {};
      },
      [&](const Group& parent, const std::string& child) -> DbResult<void> {
        if (!keys::is_snippet(child) && !keys::is_shared_snippet(child)) return {};
        if (parked_ids != nullptr && Database::is_parked_personal_group(parent, *parked_ids)) {
          return {};
        }
        out.emplace_back(child);
        if (parts != nullptr) parts->parents.push_back(open.back());
        return {};
      },
      [&](const Group&) {
        if (parts == nullptr) return;
        WalkSpan& span = parts->spans[open.back()];
        span.entered_end = static_cast<std::uint32_t>(parts->spans.size());
        span.keys_end = static_cast<std::uint32_t>(out.size());
        open.pop_back();
      });
}

}  // namespace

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

namespace {

// The order after an edit of one group record only, made from `last` by
// walking again the part of the tree below that group; none where the
// edit may have changed more than that part, and the whole tree is walked.
std::shared_ptr<const SearchOrder> spliced_order(const LibrarySnapshot& source, const std::string& root_key,
                                                 const SharedIds& shared_ids, const SearchOrder& last) {
  if (!last.simple || !shared_ids.empty() || last.slot_clears != source.slot_clears() ||
      last.root_key != root_key || last.shared_ids != shared_ids) {
    return nullptr;
  }
  const auto changed = source.groups_changed_since(last.group_changes);
  if (!changed || changed->size() != 1 || !keys::is_group(changed->front())) return nullptr;
  const std::string_view key = changed->front();
  std::size_t at = 0;
  for (std::size_t i = 1; i < last.held.size(); ++i) {
    if (last.held[i]->key != key) continue;
    if (at != 0) return nullptr;  // entered twice: not one part
    at = i;
  }
  if (at == 0) return nullptr;
  auto record = source.shared_record<Group>(key);
  if (!record || !*record) return nullptr;
  const Group& old_group = *last.held[at];
  const Group& new_group = **record;

  // The part walked as the whole walk would: the groups entered before it
  // are not entered again.
  const WalkSpan old_span = last.parts.spans[at];
  std::unordered_set<std::string_view> before;
  before.reserve(at);
  for (std::size_t i = 0; i < at; ++i) before.insert(last.held[i]->key);
  std::vector<std::string_view> keys;
  std::vector<std::shared_ptr<const Group>> entered;
  WalkParts parts;
  bool met_shared = false;
  if (!snippet_keys_under(source, *record, nullptr, keys, entered, &met_shared, &before, &parts) ||
      met_shared) {
    return nullptr;
  }
  // The same groups below it, in the same order: the rest of the walk, and
  // the place of every group, stay as they were.
  if (entered.size() != old_span.entered_end - at) return nullptr;
  for (std::size_t j = 1; j < entered.size(); ++j) {
    if (entered[j]->key != last.held[at + j]->key) return nullptr;
  }
  // Each snippet the group lists or listed is met nowhere else (the root
  // may list it too, and its name there would change): every snippet a
  // group or the root lists met the last walk there.
  std::unordered_set<std::string_view> added;
  for (const auto& child : new_group.children) {
    if (!keys::is_snippet(child) && !keys::is_shared_snippet(child)) continue;
    if (!added.insert(child).second) return nullptr;  // listed twice
  }
  std::vector<std::string_view> removed;
  for (const auto& child : old_group.children) {
    if (added.erase(child) == 0 && (keys::is_snippet(child) || keys::is_shared_snippet(child))) {
      removed.emplace_back(child);
    }
  }
  if (added.size() + removed.size() > kMostSplicedListings) return nullptr;
  const auto met_elsewhere = [&](std::string_view snippet, bool outside_the_part) {
    const LibraryCache::Derived* derived = &source.slot(snippet);
    for (std::size_t i = 0; i < last.slots.size(); ++i) {
      if (outside_the_part && i == old_span.keys_begin) i = old_span.keys_end;
      if (i < last.slots.size() && last.slots[i].derived == derived) return true;
    }
    return false;
  };
  if (std::ranges::any_of(added, [&](std::string_view k) { return met_elsewhere(k, false); }) ||
      std::ranges::any_of(removed, [&](std::string_view k) { return met_elsewhere(k, true); })) {
    return nullptr;
  }

  auto made = std::make_shared<SearchOrder>();
  SearchOrder& order = *made;
  order.group_changes = source.group_changes();
  order.slot_clears = source.slot_clears();
  order.root_key = root_key;
  order.has_root = true;
  order.simple = true;
  const auto ahead = [](const auto& all, std::size_t n) { return all.begin() + static_cast<std::ptrdiff_t>(n); };
  order.held.reserve(last.held.size());
  order.held.insert(order.held.end(), last.held.begin(), ahead(last.held, at));
  order.held.insert(order.held.end(), entered.begin(), entered.end());
  order.held.insert(order.held.end(), ahead(last.held, old_span.entered_end), last.held.end());
  order.groups.assign(order.held.begin() + 1, order.held.end());

  const auto shift = static_cast<std::int64_t>(keys.size()) -
                     (static_cast<std::int64_t>(old_span.keys_end) - old_span.keys_begin);
  const auto moved = [&](std::uint32_t place) { return static_cast<std::uint32_t>(place + shift); };
  order.parts.spans.reserve(last.parts.spans.size());
  for (std::size_t i = 0; i < at; ++i) {
    WalkSpan span = last.parts.spans[i];
    if (span.entered_end > at) span.keys_end = moved(span.keys_end);  // holds the part
    order.parts.spans.push_back(span);
  }
  for (WalkSpan span : parts.spans) {
    span.entered_end += static_cast<std::uint32_t>(at);
    span.keys_begin += old_span.keys_begin;
    span.keys_end += old_span.keys_begin;
    order.parts.spans.push_back(span);
  }
  for (std::size_t i = old_span.entered_end; i < last.parts.spans.size(); ++i) {
    WalkSpan span = last.parts.spans[i];
    span.keys_begin = moved(span.keys_begin);
    span.keys_end = moved(span.keys_end);
    order.parts.spans.push_back(span);
  }

  order.slots.reserve(last.slots.size() + keys.size());
  order.parts.parents.reserve(last.slots.size() + keys.size());
  order.slots.insert(order.slots.end(), last.slots.begin(), ahead(last.slots, old_span.keys_begin));
  order.parts.parents.insert(order.parts.parents.end(), last.parts.parents.begin(),
                             ahead(last.parts.parents, old_span.keys_begin));
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const auto parent = static_cast<std::uint32_t>(at + parts.parents[k]);
    order.slots.push_back({keys[k], static_cast<std::int32_t>(parent) - 1, &source.slot(keys[k])});
    order.parts.parents.push_back(parent);
  }
  order.slots.insert(order.slots.end(), ahead(last.slots, old_span.keys_end), last.slots.end());
  order.parts.parents.insert(order.parts.parents.end(), ahead(last.parts.parents, old_span.keys_end),
                             last.parts.parents.end());
  return made;
}

DbResult<std::shared_ptr<const SearchOrder>> search_order(const LibrarySnapshot& source,
                                                          std::string root_key,
                                                          const SharedIds& shared_ids,
                                                          const SearchOrder* last) {
  if (last) {
    if (auto spliced = spliced_order(source, root_key, shared_ids, *last)) return spliced;
  }
  auto made = std::make_shared<SearchOrder>();
  SearchOrder& order = *made;
  order.group_changes = source.group_changes();
  order.slot_clears = source.slot_clears();
  order.root_key = std::move(root_key);
  order.shared_ids = shared_ids;
  auto root = source.shared_record<Group>(order.root_key);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) return made;
  order.has_root = true;
  std::vector<std::string_view> keys;
  keys.reserve(last ? last->slots.size() + 16 : 0);
  bool met_shared = false;
  if (auto done = snippet_keys_under(source, *root, &shared_ids, keys, order.held, &met_shared,
                                     nullptr, &order.parts);
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  // The ordinary groups below the root, each before its descendants. While
  // the tree names no shared copy, the walk that follows ordinary groups
  // only enters the same groups in the same order, and is not made again.
  if (!met_shared) {
    for (const auto& g : order.held) {
      if (!keys::is_root_group(g->key)) order.groups.push_back(g);
    }
  } else {
    auto below = walk_shared_tree(
        source, *root, is_ordinary_group_key,
        [&](const std::shared_ptr<const Group>& g) -> DbResult<void> {
          if (!keys::is_root_group(g->key)) order.groups.push_back(g);
          return {};
        },
        [](const Group&, const std::string&) -> DbResult<void> { return {}; });
    if (!below) return std::unexpected(std::move(below.error()));
  }
  auto shared = shared_groups(source, shared_ids);
  if (!shared) return std::unexpected(std::move(shared.error()));
  // The shared copies as the searches add them: the snippets under each
  // stored shared group, in shared-id order.
  for (auto& group : *shared) {
    order.groups.push_back(std::make_shared<const Group>(std::move(group)));
    if (auto done = snippet_keys_under(source, order.groups.back(), nullptr, keys, order.held);
        !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  std::unordered_map<std::string_view, std::int32_t> names;
  names.reserve(keys.size());
  bool listed_once = true;
  for (std::size_t g = 0; g < order.groups.size(); ++g) {
    for (const auto& child : order.groups[g]->children) {
      if ((child.size() > 10 && keys::is_snippet(child)) ||
          (child.size() > 17 && keys::is_shared_snippet(child))) {
        listed_once = names.try_emplace(child, static_cast<std::int32_t>(g)).second && listed_once;
      }
    }
  }
  order.simple = listed_once && !met_shared && shared_ids.empty() && shared->empty();
  if (!order.simple) order.parts = {};
  PlacesInStep place_of(source, last && last->slot_clears == source.slot_clears() ? &last->slots
                                                                                  : nullptr);
  order.slots.reserve(keys.size());
  for (const auto key : keys) {
    const auto name = names.find(key);
    LibraryCache::Derived* derived = place_of(key);
    order.slots.push_back({key, name == names.end() ? -1 : name->second, derived});
  }
  return made;
}

namespace {

// A view build that made this many records or more read them from the
// store's map; the view keeps its own copies, so those pages are given back
// once it is built (later searches read the view, not the store).
constexpr std::size_t kMadeRecordsToGiveBack = 1'000;

// The records of `view`, in the order of the tree, from one snapshot of the
// library, which ends with this call; the number of them made anew.
DbResult<std::size_t> gather_records(const Database& db, const std::string& user_id,
                                     const SearchView* last, SearchView& view) {
  auto snapshot = LibrarySnapshot::load(db);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto shared_ids = db.active_shared_server_ids();
  if (!shared_ids) return std::unexpected(std::move(shared_ids.error()));
  const std::string root_key = keys::root_group(user_id);
  // The last view's order serves while no group record changed.
  if (last && last->order && last->order->fits(*snapshot, root_key, *shared_ids)) {
    view.order = last->order;
  } else {
    auto order = search_order(*snapshot, root_key, *shared_ids, last ? last->order.get() : nullptr);
    if (!order) return std::unexpected(std::move(order.error()));
    view.order = std::move(*order);
  }
  view.records.reserve(view.order->slots.size());
  view.group_of.reserve(view.order->slots.size());
  std::size_t made = 0;
  for (const auto& slot : view.order->slots) {
    auto derived = snapshot->snippet(slot.snippet_key, *slot.derived);
    if (!derived) {
      if (skip_unreadable(*snapshot, slot.snippet_key, derived.error())) continue;
      return std::unexpected(std::move(derived.error()));
    }
    const auto& live = (*derived)->live;
    if (!live) continue;
    ++view.gathered;
    if (live->snippet.flag == tvl_models::kSnippetDeletedLocally) continue;
    // Made once per snippet as stored, and kept with it.
    if (!(*derived)->search) {
      (*derived)->search = std::make_shared<const SearchRecord>(live);
      ++made;
    }
    view.records.push_back((*derived)->search);
    view.group_of.push_back(slot.group);
  }
  return made;
}

}  // namespace

DbResult<std::shared_ptr<const SearchView>> search_view(const Database& db) {
  detail::DatabaseState& state = detail_state(db);
  // Held while building, so that concurrent keystrokes wait for one walk
  // instead of each making its own.
  std::lock_guard lock(state.search_view_mutex);
  const std::string user_id = db.get_user_id();
  // Read before the walk: a write during the walk makes the view stale.
  const std::uint64_t write_count = state.write_count.load();
  if (state.search_view && state.search_view->write_count == write_count &&
      state.search_view->user_id == user_id) {
    return state.search_view;
  }

  auto view = std::make_shared<SearchView>();
  view->write_count = write_count;
  view->user_id = user_id;
  auto made = gather_records(db, user_id, state.search_view.get(), *view);
  if (!made) return std::unexpected(std::move(made.error()));
  // The snapshot has ended, and its read with it, which the give-back must
  // not be made inside. A failure only leaves the pages mapped.
  if (*made >= kMadeRecordsToGiveBack) (void)state.store->unmap_pages();
  std::size_t words = 0;
  std::size_t field_words = 0;
  for (const auto& r : view->records) {
    words += r->exact.words();
    field_words += r->exact_fields.words().size();
  }
  view->exact.reserve(view->records.size(), words);
  view->exact_fields.reserve(view->records.size(), field_words);
  // About the last view's: the short fields are not kept with the records.
  const SearchView* last = state.search_view.get();
  view->short_texts.reserve(view->records.size(),
                            last != nullptr ? last->short_texts.items() + 4'096 : 0);
  std::string packed;
  // A run of records where the last view had the same ones is copied from
  // its block in one piece: after an edit that is nearly all of them, and
  // reading each record's own signature would touch memory all over the
  // heap.
  const auto& records = view->records;
  const auto same = [&](std::size_t i) {
    return last != nullptr && i < last->records.size() && last->records[i] == records[i];
  };
  for (std::size_t i = 0; i < records.size();) {
    if (!same(i)) {
      view->exact.push_back(records[i]->exact);
      view->exact_fields.push_back(records[i]->exact_fields.words());
      packed.clear();
      ShortTexts::add_all(packed, *records[i]->live);
      view->short_texts.push_back(packed);
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < records.size() && same(end)) ++end;
    view->exact.append(last->exact, i, end);
    view->exact_fields.append(last->exact_fields, i, end);
    view->short_texts.append(last->short_texts, i, end);
    i = end;
  }
  state.search_view = std::move(view);
  return state.search_view;
}

// Compiles the user's expression with `^` and `$` matching at line breaks.
DbResult<std::unique_ptr<RE2>> compile(const std::string& pattern, bool ignore_case) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!ignore_case);
  auto re = std::make_unique<RE2>("(?m)" + pattern, options);
  if (re->ok()) return re;
  // The error of the pattern as the user wrote it, without the flag prefix.
  const RE2 plain(pattern, options);
  return std::unexpected(DbError::regex(plain.ok() ? re->error() : plain.error()));
}

class Matcher {
 public:
  Matcher(const SearchFilter& filter, std::string_view keyword, std::unique_ptr<RE2> re,
          const std::string& pattern)
      : filter_(filter),
        fields_(filter.fields()),
        re_(std::move(re)),
        joinable_(re_ && can_join(pattern)),
        needle_(filter.ignore_case ? text::to_lower(keyword) : std::string(keyword)) {}

  // Whether the records' lower-case fields serve the test.
  bool wants_folded() const { return !re_ && filter_.ignore_case; }
  bool tests_group_names() const { return fields_.group_name; }
  const std::string& needle() const { return needle_; }

  // `folded` and `folded_group_name` are the snippet's lower-case fields
  // when `wants_folded`. Every field in scope is tested.
  bool matches(const LiveSnippet& s, const std::string* group_name,
               const SearchRecord::Folded* folded, const std::string* folded_group_name) const {
    const auto& files = s.files;
    if (!filter_.include_files.empty() &&
        std::none_of(files.begin(), files.end(), [&](const File& f) {
          return f.filename.find(filter_.include_files) != std::string::npos;
        })) {
      return false;
    }
    if (!filter_.exclude_files.empty() &&
        std::any_of(files.begin(), files.end(), [&](const File& f) {
          return f.filename.find(filter_.exclude_files) != std::string::npos;
        })) {
      return false;
    }
    if (folded) {
      if (fields_.description && holds(folded->description)) return true;
      for (const auto& f : folded->files) {
        if ((fields_.filename && holds(f[0])) || (fields_.abbr && holds(f[1])) ||
            (fields_.content && holds(f[2]))) {
          return true;
        }
      }
      return fields_.group_name && group_name != nullptr && holds(*folded_group_name);
    }
    // Where the signatures tell which fields may match, `matches_by_field`
    // tests those few alone: joining them all would test every field's bytes.
    if (re_ && joinable_ && !joined_may_match(s)) {
      return fields_.group_name && group_name != nullptr && test(*group_name);
    }
    if (fields_.description && test(s.snippet.description)) return true;
    for (const auto& f : files) {
      if (fields_.filename && test(f.filename)) return true;
      if (fields_.abbr && test(f.abbr)) return true;
      if (fields_.content && test(f.content)) return true;
    }
    return fields_.group_name && group_name != nullptr && test(*group_name);
  }

  // As `matches` where `may` tells which fields may match, the short
  // fields read from `texts` as the view's block holds them; `content(j)`
  // gives file `j`'s content, read only where it may match.
  template <class Content>
  bool matches_by_field(ShortTexts texts, const std::vector<char>& may, Content content,
                        const std::string* group_name) const {
    const std::string_view description = texts.next();
    short_fields_.clear();
    while (!texts.done()) short_fields_.push_back(texts.next());
    const std::size_t files = short_fields_.size() / 2;
    const auto& short_fields = short_fields_;
    // None may match where only the group's name let the snippet through.
    const auto wanted = [&](std::size_t place) { return place < may.size() && may[place] != 0; };
    const auto named = [&](const std::string& part) {
      for (std::size_t j = 0; j < files; ++j) {
        if (short_fields[2 * j].find(part) != std::string_view::npos) return true;
      }
      return false;
    };
    if (!filter_.include_files.empty() && !named(filter_.include_files)) return false;
    if (!filter_.exclude_files.empty() && named(filter_.exclude_files)) return false;
    if (wanted(0) && test(description)) return true;
    for (std::size_t j = 0; j < files; ++j) {
      if (wanted(1 + 3 * j) && test(short_fields[2 * j])) return true;
      if (wanted(2 + 3 * j) && test(short_fields[2 * j + 1])) return true;
      if (wanted(3 + 3 * j) && test(content(j))) return true;
    }
    return fields_.group_name && group_name != nullptr && test(*group_name);
  }

  // Whether a group name alone matches, whatever the snippet's other fields.
  bool name_matches(const std::string& name, const std::string& folded_name) const {
    return wants_folded() ? holds(folded_name) : test(name);
  }

 private:
  bool holds(std::string_view field) const { return field.find(needle_) != std::string_view::npos; }

  // False when the pattern matches none of the snippet's fields in scope:
  // one match over the fields joined by line breaks, where a field's start
  // and end are a line's, instead of one match per field. Whatever the
  // pattern matches in a field alone it matches there too; it may also
  // match across two fields, and then the fields are tested one by one.
  bool joined_may_match(const LiveSnippet& s) const {
    joined_.clear();
    bool any = false;
    const auto join = [&](bool in_scope, const std::string& field) {
      if (!in_scope) return;
      if (any) joined_ += '\n';
      joined_ += field;
      any = true;
    };
    join(fields_.description, s.snippet.description);
    for (const auto& f : s.files) {
      join(fields_.filename, f.filename);
      join(fields_.abbr, f.abbr);
      join(fields_.content, f.content);
    }
    return any && RE2::PartialMatch(joined_, *re_);
  }

  // Whether a match in a field is a match in the fields joined by line
  // breaks. Only the start and end of the whole text tell it from a line's
  // start and end: a pattern that names them (`\A`, `\z`, or `^` and `$`
  // once a flag group turns multi-line matching off) is tested field by
  // field. Anything that looks like them counts, escaped or not.
  static bool can_join(const std::string& pattern) {
    if (pattern.find("\\A") != std::string::npos || pattern.find("\\z") != std::string::npos) {
      return false;
    }
    for (std::size_t at = pattern.find("(?"); at != std::string::npos; at = pattern.find("(?", at + 2)) {
      for (std::size_t i = at + 2; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '-') return false;
        if (!std::isalpha(static_cast<unsigned char>(c))) break;
      }
    }
    return true;
  }

  bool test(std::string_view field) const {
    if (re_) return RE2::PartialMatch(field, *re_);
    if (filter_.ignore_case) return holds(text::to_lower(field));
    return holds(field);
  }

  const SearchFilter& filter_;
  SearchFilter::Fields fields_;
  std::unique_ptr<RE2> re_;
  bool joinable_ = false;
  std::string needle_;
  mutable std::string joined_;  // the last snippet's fields, as `joined_may_match` joined them
  mutable std::vector<std::string_view> short_fields_;  // the last snippet's, by `matches_by_field`
};

// Which fields of a record can match, from their signatures: a field that
// lacks the needle (or the literals the pattern requires of a text it
// matches) is not tested, and a record none of whose fields in scope can
// match is passed over. A pattern matches a snippet only where it matches
// one field alone, so it is weighed field by field. Group names are not in
// the signatures and are tested once per group.
class Prefilter {
 public:
  Prefilter(const SearchView& view, const SearchFilter& filter, const Matcher& matcher,
            std::string_view keyword, const std::string& pattern)
      : view_(view),
        folded_(matcher.wants_folded()),
        scope_(filter.fields()),
        needle_(std::string_view()) {
    if (filter.use_regex) {
      use_literals(pattern, filter.ignore_case);
    } else if (folded_) {
      needle_ = TrigramNeedle(matcher.needle());
    } else if (simdjson::validate_utf8(keyword.data(), keyword.size())) {
      // The fold keeps a needle's place in a text only where it starts and
      // ends on whole characters.
      needle_ = TrigramNeedle(fold_for_filter(keyword));
    }
    signatures_ = folded_ ? &view.folded() : &view.exact;
    signatures_->rarest_first(needle_);
    for (auto& literal : literals_) signatures_->rarest_first(literal);
  }

  // Whether the signatures tell anything: without a needle or literals,
  // every field may match.
  bool informs() const { return filter_ || !needle_.empty(); }
  // Whether they tell which fields may match. Not for text ignoring case:
  // finding it in a field costs no more than a field's signature, and the
  // lower-case fields would need signatures of their own.
  bool by_field() const { return informs() && !folded_; }

  // Whether the record at `place` in the view may match, by its snippet's
  // signature in the view's block, which passes over most records without
  // reading them.
  bool snippet_may_match(std::size_t place) const {
    if (!informs()) return true;
    const TrigramSignatures& signatures = *signatures_;
    return filter_ ? passes([&](const TrigramNeedle& n) { return signatures.may_contain(place, n); })
                   : signatures.may_contain(place, needle_);
  }

  // Asks for what `snippet_may_match` reads first at `place`.
  void prefetch(std::size_t place) const {
    if (informs()) signatures_->prefetch(place, filter_ ? literals_.front() : needle_);
  }

  // Whether one of the fields in scope of the record at `place`, which
  // `snippet_may_match` let through, may match, by its fields' signatures
  // in the view's block; `may` (while `by_field`) is then by place which.
  bool fields_may_match(std::size_t place) const {
    if (!by_field()) return true;
    const std::uint64_t* fields = view_.exact_fields.at(place);
    may_.assign(fields[0], 0);
    bool any = false;
    FieldSignatures::each_field_of(fields, [&](std::size_t i, const TrigramField& field) {
      const std::size_t kind = i == 0 ? 0 : 1 + (i - 1) % 3;  // as `for_each_field` meets them
      const bool in_scope = kind == 0   ? scope_.description
                            : kind == 1 ? scope_.filename
                            : kind == 2 ? scope_.abbr
                                        : scope_.content;
      const auto contains = [&](const TrigramNeedle& n) { return field.may_contain(n); };
      if (in_scope && (filter_ ? passes(contains) : contains(needle_))) {
        may_[i] = 1;
        any = true;
      }
    });
    return any;
  }
  // Whether the name of the group at `group` in the view's order may
  // match, by its title's signature: as `by_field`, for the same needle or
  // literals.
  bool name_may_match(std::size_t group) const {
    if (!by_field()) return true;
    const TrigramSignatures& titles = view_.order->title_signatures();
    return filter_ ? passes([&](const TrigramNeedle& n) { return titles.may_contain(group, n); })
                   : titles.may_contain(group, needle_);
  }

  // None of a record's fields may match.
  void none_may_match() const { may_.clear(); }
  const std::vector<char>& may() const { return may_; }

 private:
  // Whether texts of which `may_contain` tells whether they may hold a
  // literal may hold what the pattern needs.
  template <class MayContain>
  bool passes(MayContain may_contain) const {
    // The pattern's verdict depends only on which literals a text may hold.
    std::size_t present = 0;
    for (std::size_t i = 0; i < literals_.size(); ++i) {
      if (may_contain(literals_[i])) present |= std::size_t{1} << i;
    }
    signed char& verdict = verdicts_[present];
    if (verdict < 0) {
      std::vector<int> atoms;
      for (std::size_t i = 0; i < literals_.size(); ++i) {
        if (present & (std::size_t{1} << i)) atoms.push_back(static_cast<int>(i));
      }
      std::vector<int> passed;
      filter_->AllPotentials(atoms, &passed);
      verdict = passed.empty() ? 0 : 1;
    }
    return verdict != 0;
  }

  // The engine's required literals of the pattern, compiled as the search
  // compiles it. They are in lower case, so they are looked for in the
  // records' `fold_for_filter` signatures; a pattern with a literal beyond
  // ASCII, or with none, lets every record through.
  void use_literals(const std::string& pattern, bool ignore_case) {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_case_sensitive(!ignore_case);
    auto filter = std::make_unique<re2::FilteredRE2>(3);
    int id = 0;
    if (filter->Add("(?m)" + pattern, options, &id) != RE2::NoError) return;
    std::vector<std::string> atoms;
    filter->Compile(&atoms);
    if (atoms.empty()) return;
    for (const auto& atom : atoms) {
      if (std::any_of(atom.begin(), atom.end(),
                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return;
      }
    }
    if (atoms.size() > kMostFilterLiterals) {
      // Too many to weigh one by one (a class repeated, as in `1[0-9]{2}`,
      // gives one per string it spells). A match holds one of them at the
      // least, so it holds what they all hold.
      needle_ = TrigramNeedle::common_to(atoms);
      folded_ = false;
      return;
    }
    for (const auto& atom : atoms) literals_.emplace_back(atom);
    verdicts_.assign(std::size_t{1} << literals_.size(), -1);
    filter_ = std::move(filter);
    folded_ = false;
  }

  const SearchView& view_;
  bool folded_;
  SearchFilter::Fields scope_;
  const TrigramSignatures* signatures_ = nullptr;  // the view's, of the fields as tested
  TrigramNeedle needle_;
  std::unique_ptr<re2::FilteredRE2> filter_;
  std::vector<TrigramNeedle> literals_;
  mutable std::vector<signed char> verdicts_;  // by the set of literals present; -1 unknown
  mutable std::vector<char> may_;                // the last record's, by place
};

}  // namespace

std::vector<SnippetWithFiles> SearchHits::copies() const {
  std::vector<SnippetWithFiles> out;
  out.reserve(hits_.size());
  // The hits lie all over the heap: the next ones are asked for while one
  // is copied, so that their reads overlap.
  constexpr std::size_t kAhead = 4;
  for (std::size_t k = 0; k < hits_.size(); ++k) {
    if (k + kAhead < hits_.size()) {
      const Hit& ahead = hits_[k + kAhead];
      __builtin_prefetch(ahead.snippet->key.data());
      __builtin_prefetch(ahead.snippet->files.data());
      __builtin_prefetch(ahead.files->data());
    }
    if (k + 1 < hits_.size()) {
      for (const File& f : *hits_[k + 1].files) __builtin_prefetch(f.content.data());
    }
    out.push_back({*hits_[k].snippet, *hits_[k].files});
  }
  return out;
}

DbResult<std::vector<SnippetWithFiles>> Library::search_snippets_with_files(
    std::string_view keyword, const std::optional<SearchFilter>& filter) const {
  return search_snippets_with_files(keyword, filter, SearchWindow{});
}

DbResult<std::vector<SnippetWithFiles>> Library::search_snippets_with_files(
    std::string_view keyword, const std::optional<SearchFilter>& filter, const SearchWindow& window,
    const PassedHit& passed) const {
  auto hits = search_hits(keyword, filter, window, passed);
  if (!hits) return std::unexpected(std::move(hits.error()));
  return hits->copies();
}

DbResult<SearchHits> Library::search_hits(std::string_view keyword,
                                          const std::optional<SearchFilter>& filter,
                                          const SearchWindow& window,
                                          const PassedHit& passed) const {
  const std::string user_id = whole(this).get_user_id();
  orvane_utils::log::debug(kSearchTarget, "[Search] search_snippets: user_id={}, keyword={}",
                           user_id, keyword);
  auto view = search_view(whole(this));
  if (!view) return std::unexpected(std::move(view.error()));
  const SearchView& v = **view;
  if (!v.has_root()) {
    orvane_utils::log::warn(kSearchTarget, "[Search] root_group not found for user_id={}",
                            v.user_id);
    return SearchHits{};
  }
  orvane_utils::log::debug(kSearchTarget, "[Search] root_group found: key={}",
                           keys::root_group(v.user_id));
  orvane_utils::log::debug(kSearchTarget, "[Search] all_snippets count before filter: {}",
                           v.gathered);
  orvane_utils::log::debug(kSearchTarget, "[Search] snippets count after filter: {}",
                           v.records.size());

  SearchHits answer;
  answer.held_ = *view;
  auto& results = answer.hits_;
  // Takes the next hit in order; false once the window is full.
  std::uint64_t place = 0;
  auto take = [&](const LiveSnippet& hit) {
    if (place < window.offset) {
      ++place;
      if (passed) passed(hit.snippet, hit.files);
      return true;
    }
    if (window.limit && results.size() >= *window.limit) return false;
    results.push_back({&hit.snippet, &hit.files});
    return true;
  };
  if (keyword.empty()) {
    // Every snippet is a hit: unless those before the window are to be
    // shown, it starts at its place.
    const std::size_t count = v.records.size();
    const auto start = static_cast<std::size_t>(std::min<std::uint64_t>(window.offset, count));
    results.reserve(window.limit ? std::min<std::uint64_t>(*window.limit, count - start)
                                 : count - start);
    place = passed ? 0 : start;
    for (auto i = static_cast<std::size_t>(place); i < count; ++i) {
      if (!take(*v.records[i]->live)) break;
    }
    return answer;
  }

  const SearchFilter resolved = filter.value_or(SearchFilter{});
  std::unique_ptr<RE2> re;
  std::string pattern;
  if (resolved.use_regex) {
    // Compiled before any snippet is tested, so a bad pattern always fails.
    const std::string_view trimmed = text::trim(resolved.regex_pattern);
    pattern = trimmed.empty() ? std::string(keyword) : std::string(trimmed);
    auto compiled = compile(pattern, resolved.ignore_case);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    re = std::move(*compiled);
  }
  const Matcher matcher(resolved, keyword, std::move(re), pattern);
  const Prefilter prefilter(v, resolved, matcher, keyword, pattern);
  const bool folded = matcher.wants_folded();
  const std::vector<std::string>* titles = folded ? &v.order->folded_titles() : nullptr;
  // Whether each group's name matches, found at its first use: 1 or 0, -1 unknown.
  const auto& groups = v.order->groups;
  std::vector<signed char> name_hits(matcher.tests_group_names() ? groups.size() : 0, -1);
  auto name_hit = [&](std::size_t i) {
    if (name_hits.empty() || v.group_of[i] < 0) return false;
    const auto g = static_cast<std::size_t>(v.group_of[i]);
    if (name_hits[g] < 0) {
      name_hits[g] = prefilter.name_may_match(g) &&
                     matcher.name_matches(groups[g]->title, titles ? (*titles)[g] : groups[g]->title);
    }
    return name_hits[g] != 0;
  };
  // The hits are found first and put in the answer after, reserved to
  // their number.
  std::vector<std::size_t> hits;
  const std::uint64_t most =
      window.limit && *window.limit <= std::numeric_limits<std::uint64_t>::max() - window.offset
          ? window.offset + *window.limit
          : std::numeric_limits<std::uint64_t>::max();
  const bool by_field = prefilter.by_field();
  const auto full = [&] { return hits.size() >= most; };
  // The records are taken a run at a time: first those the view's block
  // lets through, read in order, then each of those, which lie all over
  // the heap and are asked for a few ahead so that their reads overlap.
  constexpr std::size_t kRun = 256;
  std::vector<std::pair<std::size_t, bool>> candidates;  // place, whether its snippet may match
  candidates.reserve(std::min(kRun, v.records.size()));
  const auto& records = v.records;
  for (std::size_t first = 0; first < records.size() && !full(); first += kRun) {
    candidates.clear();
    for (std::size_t i = first; i < std::min(records.size(), first + kRun); ++i) {
      prefilter.prefetch(i + 16);
      const bool snippet = prefilter.snippet_may_match(i);
      if (snippet || name_hit(i)) candidates.emplace_back(i, snippet);
    }
    for (std::size_t k = 0; k < candidates.size() && !full(); ++k) {
      if (by_field) {
        // Weighed and tested from the view's blocks, in order; a record is
        // read only for a content field that may match.
        if (k + 4 < candidates.size()) {
          const std::size_t ahead = candidates[k + 4].first;
          __builtin_prefetch(v.exact_fields.at(ahead));
          __builtin_prefetch(v.short_texts.at(ahead));
        }
      } else {
        if (k + 8 < candidates.size()) __builtin_prefetch(records[candidates[k + 8].first].get());
        if (k + 4 < candidates.size()) {
          __builtin_prefetch(records[candidates[k + 4].first]->live.get());
        }
        if (k + 2 < candidates.size()) {
          __builtin_prefetch(records[candidates[k + 2].first]->live->snippet.description.data());
        }
      }
      const auto [i, snippet] = candidates[k];
      if (!snippet) {
        prefilter.none_may_match();
      } else if (!prefilter.fields_may_match(i) && !name_hit(i)) {
        continue;
      }
      const std::string* name = matcher.tests_group_names() ? v.group_name(i) : nullptr;
      const bool hit =
          by_field
              ? matcher.matches_by_field(
                    ShortTexts(v.short_texts.at(i), v.short_texts.size_at(i)), prefilter.may(),
                    [&](std::size_t j) -> const std::string& {
                      return records[i]->live->files[j].content;
                    },
                    name)
              : matcher.matches(
                    *records[i]->live, name, folded ? &records[i]->folded() : nullptr,
                    titles && name ? &(*titles)[static_cast<std::size_t>(v.group_of[i])] : nullptr);
      if (hit) hits.push_back(i);
    }
  }
  results.reserve(hits.size() - std::min<std::uint64_t>(window.offset, hits.size()));
  for (const std::size_t i : hits) take(*v.records[i]->live);
  return answer;
}

DbResult<std::vector<Snippet>> Library::search_snippets(
    std::string_view keyword, const std::optional<SearchFilter>& filter) const {
  if (!keyword.empty()) {
    auto found = search_hits(keyword, filter);
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<Snippet> snippets;
    snippets.reserve(found->size());
    for (std::size_t i = 0; i < found->size(); ++i) snippets.push_back(found->snippet(i));
    return snippets;
  }
  auto view = search_view(whole(this));
  if (!view) return std::unexpected(std::move(view.error()));
  std::vector<Snippet> snippets;
  snippets.reserve((*view)->records.size());
  for (const auto& r : (*view)->records) snippets.push_back(r->live->snippet);
  return snippets;
}

DbResult<std::vector<File>> Library::search_files(std::string_view keyword) const {
  auto view = search_view(whole(this));
  if (!view) return std::unexpected(std::move(view.error()));
  const std::string needle = text::to_lower(keyword);
  const SearchView& v = **view;
  std::vector<File> files;
  std::unordered_set<std::string_view> seen;
  for (const auto& r : v.records) {
    const auto& live_files = r->live->files;
    for (std::size_t j = 0; j < live_files.size(); ++j) {
      const File& f = live_files[j];
      if (!seen.insert(f.key).second) continue;
      // A file is listed at its first place, whether or not it matches there.
      if (keyword.empty() ||
          std::ranges::any_of(r->folded().files[j], [&](const std::string& field) {
            return field.find(needle) != std::string::npos;
          })) {
        files.push_back(f);
      }
    }
  }
  return files;
}

}  // namespace tvl_db
