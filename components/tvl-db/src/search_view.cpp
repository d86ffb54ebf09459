// The view the library searches walk, made again after every write from
// what the last one made of each unchanged snippet (after an edit of one
// group record, walking only that group's part of the tree), so a search
// never returns stale results.

#include "search_view.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "array_runs.h"
#include "database_steps.h"
#include "heap_trim.h"
#include "orvane_utils/log.h"
#include "search_entries.h"
#include "share_out.h"
#include "tree_walk.h"

namespace tvl_db {
namespace {

// Beyond this many snippets put into or taken out of a group by one edit,
// the whole tree is walked again instead of the group's part.
constexpr std::size_t kMostSplicedListings = 64;
// The keys of the snippets under `root`, depth first, as the walk meets
// them; with `parked_ids`, those of parked personal groups left out. Every
// group entered is added to `entered`, root first: the keys point into
// them. `met_shared` tells whether a child key of a shared copy was met.
// Groups in `skipped` are not entered; `parts`, where given, gets the
// spans and parents of this walk.
DbResult<void> snippet_keys_under(const LibrarySnapshot& source, std::shared_ptr<const KeptGroup> root,
                                  const SharedIds* parked_ids, std::vector<std::string_view>& out,
                                  std::vector<std::shared_ptr<const KeptGroup>>& entered,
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
      [&](const std::shared_ptr<const KeptGroup>& group) -> DbResult<void> {
        if (parts != nullptr) {
          open.push_back(static_cast<std::uint32_t>(parts->spans.size()));
          parts->spans.push_back({0, static_cast<std::uint32_t>(out.size()), 0});
        }
        entered.push_back(group);
        return {};
      },
      [&](const KeptGroup& parent, std::string_view child) -> DbResult<void> {
        if (!keys::is_snippet(child) && !keys::is_shared_snippet(child)) return {};
        if (parked_ids != nullptr && Database::is_parked_personal_group(parent.fields(), *parked_ids)) {
          return {};
        }
        out.emplace_back(child);
        if (parts != nullptr) parts->parents.push_back(open.back());
        return {};
      },
      [&](const KeptGroup&) {
        if (parts == nullptr) return;
        WalkSpan& span = parts->spans[open.back()];
        span.entered_end = static_cast<std::uint32_t>(parts->spans.size());
        span.keys_end = static_cast<std::uint32_t>(out.size());
        open.pop_back();
      });
}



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
  auto record = source.shared_record<KeptGroup>(key);
  if (!record || !*record) return nullptr;
  const KeptGroup& old_group = *last.held[at];
  const KeptGroup& new_group = **record;

  // The part walked as the whole walk would: the groups entered before it
  // are not entered again.
  const WalkSpan old_span = last.parts.spans[at];
  std::unordered_set<std::string_view> before;
  before.reserve(at);
  for (std::size_t i = 0; i < at; ++i) before.insert(last.held[i]->key);
  std::vector<std::string_view> keys;
  std::vector<std::shared_ptr<const KeptGroup>> entered;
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
  auto root = source.shared_record<KeptGroup>(order.root_key);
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
        [&](const std::shared_ptr<const KeptGroup>& g) -> DbResult<void> {
          if (!keys::is_root_group(g->key)) order.groups.push_back(g);
          return {};
        },
        [](const KeptGroup&, std::string_view) -> DbResult<void> { return {}; });
    if (!below) return std::unexpected(std::move(below.error()));
  }
  auto shared = shared_groups(source, shared_ids);
  if (!shared) return std::unexpected(std::move(shared.error()));
  // The shared copies as the searches add them: the snippets under each
  // stored shared group, in shared-id order.
  for (auto& group : *shared) {
    order.groups.push_back(std::make_shared<const KeptGroup>(std::move(group)));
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
// once it is built (later searches read the view, not the store), and so
// is the heap their reads were parsed into.
constexpr std::size_t kMadeRecordsToGiveBack = 1'000;

// How long the order walked by searches for a few hits without a view
// stays after the last of them, where no view was searched (at most the
// view's quiet): it serves another program's searches asked one after
// another, and it is some 3.5 MiB at 100,000 snippets (its slots, the
// walk's parts and the folded titles), which the view's quiet, made for a
// person typing, held for ten seconds after each such search. A search
// after the pause walks the groups again (some 40 ms at 50,000 snippets).
constexpr std::chrono::milliseconds kFewHitsQuiet{1'000};

// A view made of a whole library (the first search, and the first after
// the quiet) reads and parses every snippet and file, some 1.2 s on one
// thread at 100,000 snippets. The walk's slots are read a window at a
// time, side by side on a few threads, each through a read of the same
// store state; the walk then notes what each read depends on and keeps
// its record, in its own order. A window of fewer snippets to read (after
// an edit, nearly always one) is read by the walk alone.
constexpr std::size_t kSearchReadWindow = 4'096;
constexpr std::size_t kFewestSearchReadsAside = 256;
constexpr std::size_t kSearchReadsPerPart = 64;

// A snippet of a window read on a thread: what the walk notes of the read,
// and the record made of it there, which the walk copies.
struct SearchReadAside {
  LibraryCache::Entry* entry = nullptr;
  std::vector<std::string> keys;  // the snippet's file keys as stored
  std::vector<LibraryCache::Entry*> files;
  std::unique_ptr<const SearchRecord> record;
};

// Reads the snippets of `slots` at `wanted` (places in `slots`) into
// `out` (by place in `slots`) on a few threads, as `whole_snippet` would,
// each record with its contents where `contents`; a snippet none of them
// could read is left to the walk.
void read_search_records_aside(const Database& db, const LibrarySnapshot& snapshot,
                               std::span<const SearchOrder::Slot> slots,
                               std::span<const std::size_t> wanted, bool contents,
                               std::vector<std::optional<SearchReadAside>>& out) {
  const std::size_t parts = (wanted.size() + kSearchReadsPerPart - 1) / kSearchReadsPerPart;
  std::vector<DbResult<void>> done(parts);
  detail::run_parts_in_one_state(
      *detail_state(db).store, snapshot.reader(), runs_for(wanted.size(), kSearchReadsPerPart), done,
      "search view", [&](std::size_t part, const Store::Reader& in) -> DbResult<void> {
        const std::size_t end = std::min(wanted.size(), (part + 1) * kSearchReadsPerPart);
        for (std::size_t w = part * kSearchReadsPerPart; w < end; ++w) {
          const SearchOrder::Slot& slot = slots[wanted[w]];
          auto read = snapshot.whole_read_in(slot.snippet_key(), *slot.derived, in);
          if (!read) continue;
          auto record = std::make_unique<const SearchRecord>(read->live, contents);
          out[wanted[w]] = SearchReadAside{read->entry, std::move(read->live.snippet.files),
                                           std::move(read->files), std::move(record)};
        }
        return {};
      });
  // A part that failed (no memory) leaves its snippets to the walk.
}

// The records of `view`, in the order of the tree, from one snapshot of the
// library, which ends with this call; the number of them made anew.
DbResult<std::size_t> gather_records(const Database& db, const std::string& user_id,
                                     const SearchView* last, SearchView& view) {
  auto snapshot = LibrarySnapshot::load(db);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto shared_ids = db.active_shared_server_ids();
  if (!shared_ids) return std::unexpected(std::move(shared_ids.error()));
  const std::string root_key = keys::root_group(user_id);
  // The last view's order serves while no group record changed, and where
  // there is none, the order the searches for a few hits walked.
  const auto& walked = detail_state(db).few_hits_order;
  if (last && last->order && last->order->fits(*snapshot, root_key, *shared_ids)) {
    view.order = last->order;
  } else if (!last && walked && walked->fits(*snapshot, root_key, *shared_ids)) {
    view.order = walked;
  } else {
    auto order = search_order(*snapshot, root_key, *shared_ids, last ? last->order.get() : nullptr);
    if (!order) return std::unexpected(std::move(order.error()));
    view.order = std::move(*order);
  }
  view.records.reserve(view.order->slots.size());
  view.group_of.reserve(view.order->slots.size());
  view.slot_at.reserve(view.order->slots.size());
  std::size_t made = 0;
  const auto& slots = view.order->slots;
  // A record kept from an earlier view serves this one unless this one
  // needs the contents it left out.
  const auto serves = [&view](const LibraryCache::Derived& place) {
    return place.search && place.search->serves(view.contents);
  };
  // A record made without the contents is kept over the entries of the
  // view's trigger list where they hold its texts, else as made.
  std::optional<EntriesOfSnippets> over;
  std::optional<RecordsOverEntries> over_made;
  if (!view.contents && view.entries_list && !view.entries_list->empty()) {
    over.emplace(*view.entries_list);
    over_made.emplace(view.entries_list);
  }
  const auto kept = [&](const SearchRecord& packed, std::string_view snippet_key) {
    if (over && !packed.contents && packed.files > 0) {
      const TriggerEntry* first = over->find(snippet_key, packed.files);
      if (first != nullptr && packed.same_texts_as(first)) return over_made->add(packed, first);
    }
    return std::make_shared<const SearchRecord>(packed);
  };
  const bool aside = detail_state(db).read_library_side_by_side;
  std::vector<std::optional<SearchReadAside>> read_aside;
  std::vector<std::size_t> wanted;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (aside && k % kSearchReadWindow == 0) {
      read_aside.clear();
      wanted.clear();
      const std::size_t end = std::min(slots.size(), k + kSearchReadWindow);
      for (std::size_t w = k; w < end; ++w) {
        const LibraryCache::Derived& place = *slots[w].derived;
        if (!serves(place) && !place.read) wanted.push_back(w - k);
      }
      if (wanted.size() >= kFewestSearchReadsAside) {
        read_aside.resize(end - k);
        read_search_records_aside(db, *snapshot, std::span(slots).subspan(k, end - k), wanted,
                                  view.contents, read_aside);
      }
    }
    const SearchOrder::Slot& slot = slots[k];
    LibraryCache::Derived& derived = *slot.derived;
    // Read on a thread, unless a slot before it named the same snippet.
    if (!read_aside.empty()) {
      if (auto& read = read_aside[k % kSearchReadWindow]; read && !serves(derived)) {
        if (derived.entry == nullptr) derived.entry = read->entry;
        snapshot->note_prepared(derived, read->keys, read->files);
        derived.search = kept(*read->record, slot.snippet_key());
        ++made;
        read.reset();
      }
    }
    if (!serves(derived)) {
      // Read for this alone, and not kept: the record holds what the
      // searches test, and a hit is read again when it is shown.
      auto live = snapshot->whole_snippet(slot.snippet_key(), derived);
      if (!live) {
        if (skip_unreadable(*snapshot, slot.snippet_key(), live.error())) continue;
        return std::unexpected(std::move(live.error()));
      }
      if (!*live) continue;
      // Made once per snippet as stored, and kept with it (a record
      // without the contents this view needs is replaced).
      derived.search = over ? kept(SearchRecord(**live, false), slot.snippet_key())
                            : std::make_shared<const SearchRecord>(**live, view.contents);
      ++made;
    }
    ++view.gathered;
    if (derived.search->hidden) continue;
    view.records.push_back(derived.search);
    view.group_of.push_back(slot.group);
    view.slot_at.push_back(static_cast<std::uint32_t>(k));
  }
  return made;
}

// The blocks of records new to a view, made from their texts, in the
// order of the records they were made for.
struct MadeSearchBlocks {
  TrigramSignatures exact;
  Packed<std::uint64_t> exact_fields;
  Packed<char> short_texts;  // where the view packs them
  TrigramSignatures folded;  // where the view makes them at once
};

void make_search_blocks(const SearchView& view, std::span<const std::size_t> places, bool folded,
                        MadeSearchBlocks& out) {
  const bool shorts = view.shorts_packed;
  out.exact.reserve(places.size(), 0);
  out.exact_fields.reserve(places.size(), 0);
  if (shorts) out.short_texts.reserve(places.size(), 0);
  if (folded) out.folded.reserve(places.size(), 0);
  FieldSignatures fields;
  for (const std::size_t i : places) {
    const SearchRecord& r = *view.records[i];
    out.exact.push_back(r.exact_signature(fields));
    out.exact_fields.push_back(fields.words());
    if (shorts) out.short_texts.push_back(r.short_bytes());
    if (folded) out.folded.push_back(r.folded_signature());
  }
}

// Records new to a view from this many on have their blocks made side by
// side on a few threads, in runs of at least `kSearchBlocksPerRun` each:
// the signatures of a whole library are a good part of the first search
// after the quiet.
constexpr std::size_t kSearchBlocksAsideFrom = 2'048;
constexpr std::size_t kSearchBlocksPerRun = 1'024;

// The view's blocks: each record's signatures and short fields, a run of
// records the last view held copied from its blocks in one piece (after
// an edit that is nearly all of them), the others made from their texts.
// Each record then notes its place in this view, and the hits the last
// view read of the same records are this one's too.
void build_blocks(SearchView& view, const SearchView* last) {
  const auto& records = view.records;
  const std::size_t count = records.size();
  const bool folded = last != nullptr && last->has_folded();
  // The short fields are packed for a view of the contents, whose records'
  // contents lie between them and the next record's; copied where the
  // last view packed them too, else taken from the records.
  view.shorts_packed = view.contents;
  const bool copy_shorts = view.shorts_packed && last != nullptr && last->shorts_packed;
  // Where the records come from, a piece at a time: `size` of them from
  // place `from` of the last view, or made anew (`kNowhere`). A record's
  // place is asked for only where a piece begins: each lies where the heap
  // put it, and asking every one of a large view cost a miss each.
  struct Piece {
    std::size_t from;
    std::size_t size;
  };
  std::vector<Piece> pieces;
  std::vector<std::size_t> news;
  for (std::size_t i = 0; i < count;) {
    const std::size_t from = last != nullptr ? last->place_of(*records[i]) : SearchView::kNowhere;
    std::size_t end = i + 1;
    if (from == SearchView::kNowhere) {
      news.push_back(i);
      if (!pieces.empty() && pieces.back().from == SearchView::kNowhere) {
        ++pieces.back().size;
      } else {
        pieces.push_back({SearchView::kNowhere, 1});
      }
    } else {
      while (end < count && from + (end - i) < last->records.size() &&
             last->records[from + (end - i)] == records[end]) {
        ++end;
      }
      pieces.push_back({from, end - i});
    }
    i = end;
  }
  const std::size_t runs =
      news.size() >= kSearchBlocksAsideFrom ? runs_for(news.size(), kSearchBlocksPerRun) : 1;
  std::vector<MadeSearchBlocks> made(runs);
  share_out(news.size(), runs, [&](std::size_t r, std::size_t from, std::size_t to) {
    make_search_blocks(view, std::span(news).subspan(from, to - from), folded, made[r]);
  });
  // The last view's sizes and the new records' at most.
  std::size_t exact = last != nullptr ? last->exact.words() : 0;
  std::size_t fields = last != nullptr ? last->exact_fields.items() : 0;
  std::size_t shorts = copy_shorts ? last->short_texts.items() : 0;
  std::size_t folded_words = folded ? last->folded_words() : 0;
  for (const MadeSearchBlocks& m : made) {
    exact += m.exact.words();
    fields += m.exact_fields.items();
    shorts += m.short_texts.items();
    folded_words += m.folded.words();
  }
  view.exact.reserve(count, exact);
  view.exact_fields.reserve(count, fields);
  if (view.shorts_packed) view.short_texts.reserve(count, shorts);
  if (folded) view.reserve_folded(count, folded_words);
  std::size_t taken = 0;  // of `news`
  std::size_t run = 0;    // the run `news[taken]` was made in
  std::size_t at = 0;     // the place in this view where the piece begins
  for (const Piece& piece : pieces) {
    const std::size_t begin = std::exchange(at, at + piece.size);
    if (piece.from != SearchView::kNowhere) {
      view.exact.append(last->exact, piece.from, piece.from + piece.size);
      view.exact_fields.append(last->exact_fields, piece.from, piece.from + piece.size);
      if (copy_shorts) {
        view.short_texts.append(last->short_texts, piece.from, piece.from + piece.size);
      } else if (view.shorts_packed) {
        for (std::size_t i = begin; i < at; ++i) {
          view.short_texts.push_back(records[i]->short_bytes());
        }
      }
      if (folded) view.add_folded(*last, piece.from, piece.size);
      continue;
    }
    // New records, as many at a time as one run made.
    for (std::size_t left = piece.size; left > 0;) {
      while (run_start(news.size(), runs, run + 1) <= taken) ++run;
      const std::size_t j = taken - run_start(news.size(), runs, run);
      const std::size_t n = std::min(left, run_start(news.size(), runs, run + 1) - taken);
      const MadeSearchBlocks& m = made[run];
      view.exact.append(m.exact, j, j + n);
      view.exact_fields.append(m.exact_fields, j, j + n);
      if (view.shorts_packed) view.short_texts.append(m.short_texts, j, j + n);
      if (folded) view.add_folded(m.folded, j, n);
      taken += n;
      left -= n;
    }
  }
  if (folded) view.folded_made();
  for (std::size_t i = 0; i < count; ++i) {
    records[i]->place.store(static_cast<std::uint32_t>(i), std::memory_order_relaxed);
  }
  if (last != nullptr) last->pass_reads_to(view);
}

// What a view made of many records holds, by part: where a large
// library's memory after a search goes.
void log_view_made(const SearchView& view, std::size_t made) {
  constexpr double kMiB = 1024.0 * 1024.0;
  std::size_t texts = 0;
  std::size_t over_entries = 0;
  for (const auto& r : view.records) {
    if (r->entries() != nullptr) {
      ++over_entries;
    } else {
      texts += r->texts.size();
    }
  }
  const auto words_mib = [&](std::size_t words) { return static_cast<double>(words * sizeof(std::uint64_t)) / kMiB; };
  orvane_utils::log::info(
      "tvl_db::search",
      "[Search] Made the view of {} snippets ({} read{}): texts {:.1f} MiB ({} over the trigger list's "
      "entries), signatures {:.1f} MiB, the fields' {:.1f} MiB, short fields {:.1f} MiB",
      view.records.size(), made, view.contents ? "" : ", without their contents",
      static_cast<double>(texts) / kMiB, over_entries, words_mib(view.exact.words()),
      words_mib(view.exact_fields.items()), static_cast<double>(view.short_texts.items()) / kMiB);
}

// Lets the view and every snippet kept read go, unless a search came since
// the release was due; what they held goes back to the system, and so do
// the store's pages its searches read their hits from (fewer than the
// give-back after a read of many hits, they stayed for the next keys).
void let_go_of_the_view(detail::DatabaseState& state) {
  std::shared_ptr<const SearchView> view;
  std::shared_ptr<const SearchOrder> order;
  std::vector<std::shared_ptr<const LiveSnippet>> live;
  std::vector<std::shared_ptr<const SearchRecord>> search;
  {
    std::lock_guard lock(state.search_view_mutex);
    {
      std::lock_guard release(state.search_view_release.mutex);
      if (state.search_view_release.held) return;
    }
    view = std::move(state.search_view);
    state.search_view.reset();
    order = std::move(state.few_hits_order);
    state.few_hits_order.reset();
    std::lock_guard cache(state.library_cache.mutex());
    state.library_cache.let_go_reads(live, search);
  }
  std::shared_ptr<const FewHitsAnswer> answer;
  {
    std::lock_guard lock(state.few_hits_answer_mutex);
    answer = std::move(state.few_hits_answer);
    state.few_hits_answer.reset();
  }
  answer.reset();
  // Freed without the locks: a search meanwhile waits for nothing.
  const bool had_view = view != nullptr;
  const std::size_t snippets = view ? view->records.size() : 0;
  const std::size_t records = live.size();
  // The searches' own records are most of it: the snippets kept read are
  // other walks'.
  const std::size_t freed = std::max(records, search.size());
  std::vector<std::shared_ptr<const LiveSnippet>>().swap(live);
  // The view's records go with it, before its large blocks (~SearchView).
  std::vector<std::shared_ptr<const SearchRecord>>().swap(search);
  view.reset();
  // Some MiB of one large block at 100,000 snippets, which the heap of the
  // thread that walked it keeps unless trimmed.
  const bool order_freed = order != nullptr;
  order.reset();
  if (freed >= kMadeRecordsToGiveBack || order_freed) detail::trim_heap();
  // No read is held here. A failure only leaves the pages mapped.
  if (snippets > 0) (void)state.store->unmap_pages();
  orvane_utils::log::info("tvl_db::search",
                          "[Search] Let go of the view of {} snippets ({} read) after {} ms without a search",
                          snippets, records,
                          (had_view ? state.search_view_release.quiet
                                : std::min(state.search_view_release.quiet, kFewHitsQuiet))
                              .count());
}

// The release's thread, until the handle closes: makes the view when a
// search surface opens, and lets it go each time searches have stopped
// for the quiet.
void release_when_quiet(const Database& db) {
  detail::DatabaseState& state = detail_state(db);
  auto& release = state.search_view_release;
  std::unique_lock lock(release.mutex);
  while (!release.stopping) {
    if (release.warm) {
      release.warm = false;
      lock.unlock();
      // Made as a search makes it, under the view's lock: a search
      // meanwhile waits for this build and then finds the view made. A
      // failure here is the next search's to report.
      (void)search_view(db, true);
      lock.lock();
      continue;
    }
    if (!release.held) {
      release.wake.wait(lock);
      continue;
    }
    const auto due =
        release.last_search + (release.with_view ? release.quiet : std::min(release.quiet, kFewHitsQuiet));
    if (std::chrono::steady_clock::now() < due) {
      release.wake.wait_until(lock, due);
      continue;
    }
    release.held = false;
    release.with_view = false;
    lock.unlock();
    let_go_of_the_view(state);
    lock.lock();
  }
}

// Starts the release's thread if it has not started, under the release's
// lock; false where no thread can be had.
bool start_search_view_thread(const Database& db) {
  auto& release = detail_state(db).search_view_release;
  if (release.thread.joinable()) return true;
  try {
    release.thread = std::thread([&db] { release_when_quiet(db); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Notes a search as it gets its view (`with_view`), or the order it
// walked without one, under the view's lock: the release waits for the
// quiet after it. Where no thread can be had for the release, the view is
// kept.
void note_search(const Database& db, bool with_view) {
  auto& release = detail_state(db).search_view_release;
  std::lock_guard lock(release.mutex);
  if (release.quiet.count() <= 0) return;
  release.last_search = std::chrono::steady_clock::now();
  release.with_view = release.with_view || with_view;
  if (release.held) return;
  release.held = true;
  if (!start_search_view_thread(db)) {
    release.quiet = std::chrono::milliseconds::zero();
    release.held = false;
    return;
  }
  release.wake.notify_one();
}

}  // namespace

}  // namespace

TrigramSignature SearchRecord::exact_signature(FieldSignatures& each) const {
  std::size_t bytes = 0;
  std::vector<std::size_t> sizes;  // the fold never makes a text longer
  sizes.reserve(1 + 3 * std::size_t{files});
  each_field([&](std::string_view field) {
    bytes += field.size();
    sizes.push_back(field.size());
  });
  TrigramSignature all(bytes);
  each = FieldSignatures(sizes);
  std::size_t at = 0;
  std::string folded;
  each_field([&](std::string_view field) {
    folded = fold_for_filter(field);
    all.add(folded);
    each.fill(at++, folded);
  });
  return all;
}

TrigramSignature SearchRecord::folded_signature() const {
  std::size_t bytes = 0;
  each_field([&](std::string_view field) { bytes += field.size(); });
  TrigramSignature signature(bytes);
  std::string lower;
  each_field([&](std::string_view field) {
    text::to_lower(field, lower);
    signature.add(lower);
  });
  return signature;
}

namespace {

// The order `kept` from an earlier walk where it still fits the snapshot,
// else one made anew.
DbResult<std::shared_ptr<const SearchOrder>> kept_or_made_order(const LibrarySnapshot& snapshot,
                                                                const std::string& root_key,
                                                                const SharedIds& shared_ids,
                                                                std::shared_ptr<const SearchOrder> kept) {
  if (kept && kept->fits(snapshot, root_key, shared_ids)) return kept;
  return search_order(snapshot, root_key, shared_ids, nullptr);
}

// The snippet of `slot`, read whole as `gather_records` reads it: none
// where it is absent or does not read (left out, as a view leaves it out),
// any other failure returned.
DbResult<std::shared_ptr<const LiveSnippet>> slot_snippet(const LibrarySnapshot& snapshot,
                                                          const SearchOrder::Slot& slot) {
  auto live = snapshot.whole_snippet(slot.snippet_key(), *slot.derived);
  if (!live && skip_unreadable(snapshot, slot.snippet_key(), live.error())) {
    return std::shared_ptr<const LiveSnippet>{};
  }
  return live;
}

}  // namespace

DbResult<std::optional<FirstSnippets>> first_snippets_without_a_view(const Database& db, std::size_t count) {
  detail::DatabaseState& state = detail_state(db);
  const std::string user_id = db.get_user_id();
  std::shared_ptr<const SearchOrder> last_order;
  {
    std::lock_guard lock(state.search_view_mutex);
    const SearchView* last = state.search_view.get();
    if (last && last->write_count == state.write_count.load() && last->user_id == user_id) {
      return std::optional<FirstSnippets>{};
    }
    if (last) last_order = last->order;
  }
  FirstSnippets first;
  {
    auto snapshot = LibrarySnapshot::load(db);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    auto shared_ids = db.active_shared_server_ids();
    if (!shared_ids) return std::unexpected(std::move(shared_ids.error()));
    auto order = kept_or_made_order(*snapshot, keys::root_group(user_id), *shared_ids, std::move(last_order));
    if (!order) return std::unexpected(std::move(order.error()));
    first.has_root = (*order)->has_root;
    // One deleted here is not shown.
    for (const SearchOrder::Slot& slot : (*order)->slots) {
      if (first.reads.size() >= count) break;
      auto live = slot_snippet(*snapshot, slot);
      if (!live) return std::unexpected(std::move(live.error()));
      if (!*live || (*live)->snippet.flag == tvl_models::kSnippetDeletedLocally) continue;
      first.reads.push_back(std::move(*live));
    }
  }
  // The records lie all over the map, and the system maps each page read
  // in with its neighbours: those pages go once the snapshot has ended, as
  // after a search that read many hits. A failure only leaves them mapped.
  if (!first.reads.empty()) (void)state.store->unmap_pages();
  return std::optional<FirstSnippets>(std::move(first));
}

DbResult<std::optional<FirstSnippets>> few_hits_without_a_view(const Database& db, bool contents, std::uint64_t most,
                                                               const MatchInAWindow& match) {
  detail::DatabaseState& state = detail_state(db);
  std::shared_ptr<const SearchOrder> kept_order;
  {
    std::lock_guard lock(state.search_view_mutex);
    if (state.search_view) return std::optional<FirstSnippets>{};
    kept_order = state.few_hits_order;
  }
  // The first window is small: another program's twenty hits are nearly
  // always among a library's first few dozen snippets.
  const std::size_t first_window = std::clamp<std::size_t>(2 * most, 64, kSearchReadWindow);
  // Walked at least, whatever the library's size, before the view is made.
  constexpr std::size_t kLeastWalked = 256;
  FirstSnippets found;
  std::size_t made = 0;  // records
  std::shared_ptr<const SearchOrder> order;
  bool to_the_view = false;
  // The order walked, kept for the searches after (it is made of every
  // group record: some 40 ms at 50,000 snippets, each search), until the
  // quiet after them lets it go. Kept once the snapshot has ended: the
  // view's release takes the cache's lock under the view's.
  const auto keep_order = [&] {
    std::lock_guard lock(state.search_view_mutex);
    if (!state.search_view) state.few_hits_order = order;
    note_search(db, false);
  };
  {
    auto snapshot = LibrarySnapshot::load(db);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    auto shared_ids = db.active_shared_server_ids();
    if (!shared_ids) return std::unexpected(std::move(shared_ids.error()));
    auto kept_or_made =
        kept_or_made_order(*snapshot, keys::root_group(db.get_user_id()), *shared_ids, std::move(kept_order));
    if (!kept_or_made) return std::unexpected(std::move(kept_or_made.error()));
    order = std::move(*kept_or_made);
    const auto& slots = order->slots;
    found.has_root = order->has_root;
    if (!found.has_root) return std::optional<FirstSnippets>(std::move(found));
    if (slots.size() < state.few_hits_without_a_view_from) return std::optional<FirstSnippets>{};
    const std::size_t most_walked = std::max({kLeastWalked, first_window, slots.size() / 16});
    std::size_t window = first_window;
    for (std::size_t k = 0;;) {
      if (k >= most_walked && k < slots.size()) {
        // The view is made from here, of the same order.
        to_the_view = true;
        break;
      }
      // The window as a view of its records alone, each made as
      // `gather_records` makes it and kept with the read it was made of
      // (one deleted here not shown).
      SearchView part;
      part.contents = contents;
      part.order = order;
      std::vector<std::shared_ptr<const LiveSnippet>> reads;
      // Up to the most walked, where the view takes over.
      const std::size_t end = std::min({slots.size(), k + window, k < most_walked ? most_walked : slots.size()});
      for (; k < end; ++k) {
        auto live = slot_snippet(*snapshot, slots[k]);
        if (!live) return std::unexpected(std::move(live.error()));
        if (!*live) continue;
        auto record = std::make_shared<const SearchRecord>(**live, contents);
        if (record->hidden) continue;
        part.records.push_back(std::move(record));
        part.slot_at.push_back(static_cast<std::uint32_t>(k));
        reads.push_back(std::move(*live));
      }
      build_blocks(part, nullptr);
      // Tested even where the library lists nothing: a pattern that does
      // not compile fails the search, as it does with a view.
      auto places = match(part, most - found.reads.size());
      if (!places) return std::unexpected(std::move(places.error()));
      for (const std::size_t at : *places) found.reads.push_back(std::move(reads[at]));
      made += part.records.size();
      if (found.reads.size() >= most || k >= slots.size()) break;
      window = std::min(window * 2, kSearchReadWindow);
    }
  }
  keep_order();
  if (to_the_view) return std::optional<FirstSnippets>{};
  // Of many records (as after a view is made): they lie all over the map,
  // whose pages go once the snapshot has ended, and what they and their
  // reads took lies free among what stays, on the heap of the thread that
  // searched. A few are left: giving the whole map back after each search
  // of a few dozen cost the next one its pages again (2.6 ms a search of
  // twenty hits at 50,000 snippets, 0.65 without). A failure only leaves
  // the pages mapped.
  if (made >= kMadeRecordsToGiveBack) {
    (void)state.store->unmap_pages();
    detail::trim_heap();
  }
  return std::optional<FirstSnippets>(std::move(found));
}

DbResult<std::shared_ptr<const SearchView>> search_view(const Database& db, bool contents) {
  detail::DatabaseState& state = detail_state(db);
  // Held while building, so that concurrent keystrokes wait for one walk
  // instead of each making its own.
  std::lock_guard lock(state.search_view_mutex);
  const std::string user_id = db.get_user_id();
  // Read before the walk: a write during the walk makes the view stale.
  const std::uint64_t write_count = state.write_count.load();
  const SearchView* last = state.search_view.get();
  if (last && last->write_count == write_count && last->user_id == user_id &&
      (last->contents || !contents)) {
    note_search(db, true);
    return state.search_view;
  }

  auto view = std::make_shared<SearchView>();
  view->write_count = write_count;
  view->user_id = user_id;
  view->contents = contents || (last && last->contents);
  if (last && last->entries_list && !last->entries_list->empty()) {
    view->entries_list = last->entries_list;
  } else if (!view->contents) {
    // As matching reads it, without waiting for a held first build: the
    // records are made over it only where it holds what the store does.
    std::lock_guard triggers(state.triggers_mutex);
    view->entries_list = state.triggers;
  }
  auto made = gather_records(db, user_id, state.search_view.get(), *view);
  if (!made) return std::unexpected(std::move(made.error()));
  // The snapshot has ended, and its read with it, which the give-back must
  // not be made inside. A failure only leaves the pages mapped.
  if (*made >= kMadeRecordsToGiveBack) {
    (void)state.store->unmap_pages();
    view->note_map_given_back();
  }
  build_blocks(*view, state.search_view.get());
  if (*made >= kMadeRecordsToGiveBack) log_view_made(*view, *made);
  state.search_view = std::move(view);
  // The view holds the order a search for a few hits kept, if it fitted.
  state.few_hits_order.reset();
  // What the reads were parsed into, and the blocks made aside, lie free
  // among the records kept: some tens of MiB at 100,000 snippets that the
  // allocator would otherwise hold for as long as the view.
  if (*made >= kMadeRecordsToGiveBack) detail::trim_heap();
  note_search(db, true);
  return state.search_view;
}


void prepare_search_view(const Database& db) {
  auto& release = detail_state(db).search_view_release;
  {
    std::lock_guard lock(release.mutex);
    if (release.stopping || !start_search_view_thread(db)) return;
    release.warm = true;
  }
  release.wake.notify_all();
}

void restart_search_view_quiet(const Database& db) {
  auto& release = detail_state(db).search_view_release;
  {
    std::lock_guard lock(release.mutex);
    if (!release.held) return;
    release.last_search = std::chrono::steady_clock::now();
  }
  release.wake.notify_all();
}

}  // namespace tvl_db
