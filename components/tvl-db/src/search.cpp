// Library search: the visible snippets of the current tree and the shared
// copies, each tested in memory. The view of them is made again after every
// write, from what the last one made of each unchanged snippet (after an
// edit of one group record, walking only that group's part of the tree),
// so a search never returns stale results; a per-snippet trigram signature passes over
// the snippets that cannot match before any field is tested.

#include <re2/filtered_re2.h>
#include <re2/re2.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "database_state.h"
#include "database_steps.h"
#include "library_snapshot.h"
#include "orvane_utils/log.h"
#include "tree_walk.h"
#include "trigram_signature.h"
#include "orvane_utils/text.h"

namespace tvl_db {
namespace {

namespace text = orvane_utils::text;

constexpr std::string_view kTarget = "tvl_db::search";

// Beyond this many literals of a pattern, snippets are passed over by what
// the literals all hold, not by which of them each snippet may hold.
constexpr std::size_t kMostFilterLiterals = 12;

// Beyond this many snippets put into or taken out of a group by one edit,
// the whole tree is walked again instead of the group's part.
constexpr std::size_t kMostSplicedListings = 64;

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
    for_each_field(*live, [&](const std::string& field) { bytes += field.size(); });
    exact = TrigramSignature(bytes);
    for_each_field(*live, [&](const std::string& field) { exact.add(fold_for_filter(field)); });
  }

  std::shared_ptr<const LiveSnippet> live;
  TrigramSignature exact;  // of the fields as `fold_for_filter` gives them

  // The fields in lower case, made by the first search that ignores case
  // and kept, so that a keystroke does not fold the library.
  struct Folded {
    std::string description;
    std::vector<std::array<std::string, 3>> files;  // filename, abbreviation, content
    TrigramSignature signature;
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

 private:
  mutable std::once_flag titles_once_;
  mutable std::vector<std::string> folded_titles_;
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
  auto snapshot = LibrarySnapshot::load(db);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto shared_ids = db.active_shared_server_ids();
  if (!shared_ids) return std::unexpected(std::move(shared_ids.error()));
  const std::string root_key = keys::root_group(user_id);
  // The last view's order serves while no group record changed.
  if (state.search_view && state.search_view->order &&
      state.search_view->order->fits(*snapshot, root_key, *shared_ids)) {
    view->order = state.search_view->order;
  } else {
    auto order = search_order(*snapshot, root_key, *shared_ids,
                              state.search_view ? state.search_view->order.get() : nullptr);
    if (!order) return std::unexpected(std::move(order.error()));
    view->order = std::move(*order);
  }
  view->records.reserve(view->order->slots.size());
  view->group_of.reserve(view->order->slots.size());
  for (const auto& slot : view->order->slots) {
    auto derived = snapshot->snippet(slot.snippet_key, *slot.derived);
    if (!derived) {
      if (skip_unreadable(*snapshot, slot.snippet_key, derived.error())) continue;
      return std::unexpected(std::move(derived.error()));
    }
    const auto& live = (*derived)->live;
    if (!live) continue;
    ++view->gathered;
    if (live->snippet.flag == tvl_models::kSnippetDeletedLocally) continue;
    // Made once per snippet as stored, and kept with it.
    if (!(*derived)->search) (*derived)->search = std::make_shared<const SearchRecord>(live);
    view->records.push_back((*derived)->search);
    view->group_of.push_back(slot.group);
  }
  std::size_t words = 0;
  for (const auto& r : view->records) words += r->exact.words();
  view->exact.reserve(view->records.size(), words);
  // A run of records where the last view had the same ones is copied from
  // its block in one piece: after an edit that is nearly all of them, and
  // reading each record's own signature would touch memory all over the
  // heap.
  const auto& records = view->records;
  const SearchView* last = state.search_view.get();
  const auto same = [&](std::size_t i) {
    return last != nullptr && i < last->records.size() && last->records[i] == records[i];
  };
  for (std::size_t i = 0; i < records.size();) {
    if (!same(i)) {
      view->exact.push_back(records[i]->exact);
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < records.size() && same(end)) ++end;
    view->exact.append(last->exact, i, end);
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
  // when `wants_folded`.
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

  // Whether a group name alone matches, whatever the snippet's other fields.
  bool name_matches(const std::string& name, const std::string& folded_name) const {
    return wants_folded() ? holds(folded_name) : test(name);
  }

 private:
  bool holds(const std::string& field) const { return field.find(needle_) != std::string::npos; }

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

  bool test(const std::string& field) const {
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
};

// Which records can match at all, from their signatures: a record every
// field of which lacks the needle (or a literal the pattern requires) is
// passed over without a test. Group names are not in the signatures and
// are tested once per group.
class Prefilter {
 public:
  Prefilter(const SearchView& view, const SearchFilter& filter, const Matcher& matcher,
            std::string_view keyword, const std::string& pattern)
      : folded_(matcher.wants_folded()), needle_(std::string_view()) {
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
  }

  // Whether the record at `place` in the view may match.
  bool may_match(std::size_t place) const {
    const TrigramSignatures& signatures = *signatures_;
    if (!filter_) return signatures.may_contain(place, needle_);
    // The pattern's verdict depends only on which literals a record may hold.
    std::size_t present = 0;
    for (std::size_t i = 0; i < literals_.size(); ++i) {
      if (signatures.may_contain(place, literals_[i])) present |= std::size_t{1} << i;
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

 private:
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

  bool folded_;
  const TrigramSignatures* signatures_ = nullptr;  // the view's, of the fields as tested
  TrigramNeedle needle_;
  std::unique_ptr<re2::FilteredRE2> filter_;
  std::vector<TrigramNeedle> literals_;
  mutable std::vector<signed char> verdicts_;  // by the set of literals present; -1 unknown
};

}  // namespace

DbResult<std::vector<SnippetWithFiles>> Library::search_snippets_with_files(
    std::string_view keyword, const std::optional<SearchFilter>& filter) const {
  return search_snippets_with_files(keyword, filter, SearchWindow{});
}

DbResult<std::vector<SnippetWithFiles>> Library::search_snippets_with_files(
    std::string_view keyword, const std::optional<SearchFilter>& filter, const SearchWindow& window,
    const PassedHit& passed) const {
  const std::string user_id = whole(this).get_user_id();
  orvane_utils::log::debug(kTarget, "[Search] search_snippets: user_id={}, keyword={}", user_id,
                           keyword);
  auto view = search_view(whole(this));
  if (!view) return std::unexpected(std::move(view.error()));
  const SearchView& v = **view;
  if (!v.has_root()) {
    orvane_utils::log::warn(kTarget, "[Search] root_group not found for user_id={}", v.user_id);
    return std::vector<SnippetWithFiles>{};
  }
  orvane_utils::log::debug(kTarget, "[Search] root_group found: key={}",
                           keys::root_group(v.user_id));
  orvane_utils::log::debug(kTarget, "[Search] all_snippets count before filter: {}", v.gathered);
  orvane_utils::log::debug(kTarget, "[Search] snippets count after filter: {}", v.records.size());

  std::vector<SnippetWithFiles> results;
  // Takes the next hit in order; false once the window is full.
  std::uint64_t place = 0;
  auto take = [&](const LiveSnippet& hit) {
    if (place < window.offset) {
      ++place;
      if (passed) passed(hit.snippet, hit.files);
      return true;
    }
    if (window.limit && results.size() >= *window.limit) return false;
    results.push_back({hit.snippet, hit.files});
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
    return results;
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
      name_hits[g] = matcher.name_matches(groups[g]->title, titles ? (*titles)[g] : groups[g]->title);
    }
    return name_hits[g] != 0;
  };
  // The hits are found first and copied out after, into an answer of
  // their number: growing it hit by hit moved every hit copied so far, and
  // at a hundred thousand snippets that cost as much as the search.
  std::vector<std::size_t> hits;
  const std::optional<std::uint64_t> most =
      window.limit && *window.limit <= std::numeric_limits<std::uint64_t>::max() - window.offset
          ? std::optional(window.offset + *window.limit)
          : std::nullopt;
  for (std::size_t i = 0; i < v.records.size() && (!most || hits.size() < *most); ++i) {
    const SearchRecord& r = *v.records[i];
    if (!name_hit(i) && !prefilter.may_match(i)) continue;
    const std::string* name = v.group_name(i);
    if (matcher.matches(*r.live, name, folded ? &r.folded() : nullptr,
                        titles && name ? &(*titles)[static_cast<std::size_t>(v.group_of[i])]
                                       : nullptr)) {
      hits.push_back(i);
    }
  }
  results.reserve(hits.size() - std::min<std::uint64_t>(window.offset, hits.size()));
  for (const std::size_t i : hits) take(*v.records[i]->live);
  return results;
}

DbResult<std::vector<Snippet>> Library::search_snippets(
    std::string_view keyword, const std::optional<SearchFilter>& filter) const {
  if (!keyword.empty()) {
    auto found = search_snippets_with_files(keyword, filter);
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<Snippet> snippets;
    snippets.reserve(found->size());
    for (auto& s : *found) snippets.push_back(std::move(s.snippet));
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
