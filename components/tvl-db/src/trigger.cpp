// The trigger list: every expandable file of the current tree and of the
// shared copies, with its group's options resolved against the settings,
// handed out as an immutable snapshot.
//
// A rebuild after an edit redoes only what the edit touched: the order of
// the snippets is kept while no group record changes, what was made of each
// snippet is kept while the snippet, its files and its group stay as they
// were, and the list is written into a retired list no reader holds any
// more, where only the entries that differ are copied. Where the edit left
// every snippet's entry count as it was, the rebuild does not even visit the
// other snippets: it redoes the snippets the library cache says changed and
// writes their entries where the last list held theirs.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "database_state.h"
#include "database_steps.h"
#include "library_settings.h"
#include "library_snapshot.h"
#include "pages_read.h"
#include "orvane_utils/log.h"
#include "share_out.h"
#include "tree_walk.h"
#include "trigger_table.h"
#include "tvl_db/shared_keys.h"
#include "tvl_db/unicode_text.h"
#include "trigger_order.h"
#include "trigger_reads_ahead.h"

namespace tvl_db {
namespace {

// How many slots ahead of the walk the place it writes a segment into is
// asked for.
constexpr std::size_t kNotedAhead = 4;
// A list as a rebuild wrote it, with the segment entry each place holds,
// so that a later rebuild writing into it copies only what differs.
struct BuiltList {
  struct Mark {
    std::uint64_t segment = 0;
    std::size_t index = 0;
    bool operator==(const Mark&) const = default;
  };
  std::vector<TriggerEntry> entries;
  std::vector<Mark> marks;
};

// The entries of an earlier list by their files' keys, for a build to find
// the entry it makes again: a first build after a start makes nearly every
// entry of the table the last run kept once more, and taking that entry's
// texts as they are spares a copy of them beside the table's while both
// lists live, and most of the work of letting the table's list go.
class EntriesByKey {
 public:
  explicit EntriesByKey(TriggerList list) : list_(std::move(list)) {
    const std::vector<TriggerEntry>& entries = *list_;
    by_hash_.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      by_hash_.push_back({hash(entries[i].file_key()), static_cast<std::uint32_t>(i)});
    }
    std::ranges::sort(by_hash_);
  }

  // An entry of the list made of the file `file_key`; null when none is.
  const TriggerEntry* find(std::string_view file_key) const {
    const std::uint32_t wanted = hash(file_key);
    for (auto at = std::ranges::lower_bound(by_hash_, std::pair<std::uint32_t, std::uint32_t>{wanted, 0});
         at != by_hash_.end() && at->first == wanted; ++at) {
      const TriggerEntry& entry = (*list_)[at->second];
      if (entry.file_key() == file_key) return &entry;
    }
    return nullptr;
  }

 private:
  // Half of the key's hash: held for the whole walk beside everything the
  // walk makes, the look-up of 200,000 entries takes 1.6 MiB instead of
  // 3.2, and the few keys that share a half are told apart by their text.
  static std::uint32_t hash(std::string_view key) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
  }

  TriggerList list_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_hash_;
};

// The keys of `files`, as a parked snippet keeps them.
template <class Files>
std::vector<std::string> keys_of_files(const Files& files) {
  std::vector<std::string> keys;
  keys.reserve(files.size());
  for (const auto& file : files) keys.emplace_back(file.key);
  return keys;
}

// The entry of `file` of `snippet`, read as records or in place.
TriggerEntry entry_of(const File& file, const std::shared_ptr<const tvl_models::TriggerContext>& context,
                      const Snippet& snippet, const TriggerEntry* like) {
  return TriggerEntry::make(file, context, snippet, like);
}
TriggerEntry entry_of(const summary::FileView& file, const std::shared_ptr<const tvl_models::TriggerContext>& context,
                      const summary::SnippetView& snippet, const TriggerEntry* like) {
  return TriggerEntry::make(tvl_models::TriggerFileTexts::of(file), context, snippet.description, like);
}

}  // namespace

// The rebuilds' memory between runs.
struct TriggerSegments {
  // Under the library cache's lock (held by a snapshot).
  std::vector<std::string> trigger_keys;
  bool enable_need_trigger_key = false;
  SharedGroupIds shared_ids;
  std::uint64_t epoch = 0;  // segments of another epoch were made with other settings
  std::uint64_t next_id = 0;
  std::uint64_t orders_made = 0;
  std::shared_ptr<const TriggerOrder> order;
  // The list the last walk wrote, installed or not, and its number: where
  // the entries of the segments it holds are read from by the next.
  std::shared_ptr<const BuiltList> last_written;
  std::uint64_t lists_written = 0;
  std::uint64_t walks = 0;
  // What the last walk of every snippet leaves for a rebuild that redoes only
  // the snippets changed since: while its order, its settings and the list
  // it wrote hold, each other snippet's entries stay where they are.
  struct Patchable {
    bool ok = false;  // no snippet listed twice, no parked group, no shared file
    std::uint64_t walk = 0;
    std::uint64_t order = 0;
    std::uint64_t epoch = 0;
    std::uint64_t written = 0;
    std::uint64_t derived_seen = 0;  // the cache's count of cleared places
  } patchable;

  // The last window's reads of the last walk that read ahead, let go of on
  // threads of their own while its list is written and used; the next
  // rebuild waits for them first. The threads touch nothing else here.
  std::optional<SharedOutAside> letting_go;

  // Under the publish lock: the list installed.
  std::shared_ptr<BuiltList> installed;
  // The one it replaced, which a rebuild takes to write into once nobody
  // else holds it. Taken during the walk, under the library cache's lock,
  // which must not wait for the publish lock: an install calls the
  // subscribers under that lock, and they may read the library.
  std::atomic<std::shared_ptr<BuiltList>> retired;
};

namespace {

TriggerSegments& segments_of(detail::DatabaseState& state) {
  // Made by the first rebuild's walk, under the library cache's lock; every
  // install follows its rebuild's walk, so it never sees it absent.
  if (!state.trigger_segments) state.trigger_segments = std::make_shared<TriggerSegments>();
  return *state.trigger_segments;
}

// The retired list, where only this handle holds it any more and it is not
// the last one written, which a later walk took over; else a new one.
std::shared_ptr<BuiltList> list_to_write(TriggerSegments& memo) {
  std::shared_ptr<BuiltList> retired = memo.retired.exchange(nullptr);
  if (!retired || retired.use_count() != 1 || retired == memo.last_written)
    return std::make_shared<BuiltList>();
  // Its last reader let go of it on another thread: what that thread read
  // happens before what is written here.
  std::atomic_thread_fence(std::memory_order_acquire);
  return retired;
}

// Whether the entries of `segment` can be read by the walk after the one
// that wrote `last`, numbered `written`.
bool entries_at_hand(const TriggerSegment& segment, std::uint64_t written) {
  return segment.count == 0 || !segment.entries.empty() || segment.written == written;
}

// How many segments ahead of the list's writing the entries they hold,
// then the segments themselves, are asked for.
constexpr std::array<std::size_t, 2> kListAhead = {4, 8};

// Has the system give the whole pages of `bytes` at `at` room before they
// are first written, where it can; their contents stay as they are.
void populate(void* at, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(at) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(at) + bytes) / page * page;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): within the caller's room.
  if (start < end) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

// The fewest entries of fresh room whose pages a list's writing asks for
// beside it.
constexpr std::size_t kPopulatedFrom = 16384;

// Writes the entries of `segments` in order into `list`, numbered
// `written`, copying only the places whose mark differs: each from where
// its segment holds it, its own entries (moved, as the list takes them
// over) or `last` (the list the walk before wrote), or, for a segment met
// before in this walk, the place it was written at. Each segment then
// holds its entries in `list` only.
void write_list(BuiltList& list, std::uint64_t written, const std::vector<const TriggerSegment*>& segments,
                const BuiltList* last) {
  // Room for exactly the entries: a list grown one entry at a time keeps
  // up to as much again unused, for as long as it lives. Nothing is then
  // moved while an entry of the list is copied into another place of it.
  std::size_t total = 0;
  for (const auto& segment : segments) total += segment->count;
  list.entries.reserve(total);
  list.marks.reserve(total);
  // The room not written yet, where it is fresh from the system, has its
  // pages asked for beside the writes, ahead of them: made one at a time
  // as the list was written, they were half the time a first build of
  // 100,000 snippets took to write it, on the build's one thread. Not on
  // two cores, where the thread takes one from those letting go of the
  // walk's reads meanwhile.
  std::optional<std::jthread> populating;
  const std::size_t fresh = total > list.entries.size() ? total - list.entries.size() : 0;
  if (fresh >= kPopulatedFrom && cores() > 2) {
    try {
      populating.emplace([entries = list.entries.data() + list.entries.size(),
                          marks = list.marks.data() + list.marks.size(), fresh] {
        populate(entries, fresh * sizeof(TriggerEntry));
        populate(marks, fresh * sizeof(BuiltList::Mark));
      });
    } catch (const std::system_error&) {
      // Each page is made as it is first written.
    }
  }
  std::size_t at = 0;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const TriggerSegment* segment = segments[k];
    // The segments lie anywhere in memory, many made on other threads: each
    // is asked for a few ahead, then the entries it holds.
    if (k + kListAhead[1] < segments.size()) __builtin_prefetch(segments[k + kListAhead[1]]);
    if (k + kListAhead[0] < segments.size()) {
      const TriggerSegment& ahead = *segments[k + kListAhead[0]];
      if (!ahead.entries.empty()) __builtin_prefetch(ahead.entries.data(), 1);
    }
    const bool again = segment->written == written;  // a snippet two groups list, or one twice
    const bool owned = !again && !segment->entries.empty();
    const std::size_t start = at;
    for (std::size_t j = 0; j < segment->count; ++j, ++at) {
      const BuiltList::Mark mark{segment->id, j};
      if (at < list.entries.size() && list.marks[at] == mark) continue;
      if (owned) {
        TriggerEntry& entry = segment->entries[j];
        if (at < list.entries.size()) {
          list.entries[at] = std::move(entry);
          list.marks[at] = mark;
        } else {
          list.entries.push_back(std::move(entry));
          list.marks.push_back(mark);
        }
        continue;
      }
      const TriggerEntry& entry = again ? list.entries[segment->at + j] : last->entries[segment->at + j];
      if (at < list.entries.size()) {
        list.entries[at] = entry;
        list.marks[at] = mark;
      } else {
        list.entries.push_back(entry);
        list.marks.push_back(mark);
      }
    }
    if (again) continue;
    segment->written = written;
    segment->at = static_cast<std::uint32_t>(start);
    if (owned) std::vector<TriggerEntry>().swap(segment->entries);
  }
  list.entries.erase(list.entries.begin() + static_cast<std::ptrdiff_t>(at), list.entries.end());
  list.marks.resize(at);
}

// Brings `list` to what `last` holds, copying only the places whose mark
// differs. Kept out of line: inlined into the rebuild that patches the
// list, its pass over every mark of 100,000 snippets took a fifth longer.
[[gnu::noinline]] void catch_up(BuiltList& list, const BuiltList& last) {
  const std::size_t total = last.entries.size();
  if (list.entries.size() > total) {
    list.entries.erase(list.entries.begin() + static_cast<std::ptrdiff_t>(total),
                       list.entries.end());
    list.marks.resize(total);
  }
  list.entries.reserve(total);
  list.marks.reserve(total);
  for (std::size_t i = 0; i < total; ++i) {
    if (i == list.entries.size()) {
      list.entries.push_back(last.entries[i]);
      list.marks.push_back(last.marks[i]);
    } else if (list.marks[i] != last.marks[i]) {
      list.entries[i] = last.entries[i];
      list.marks[i] = last.marks[i];
    }
  }
}

}  // namespace

TriggerList Library::get_triggers() const {
  // Read on every key release: the state is looked up once.
  auto& state = db_state(this);
  wait_for_held_triggers(state.trigger_hold);
  std::lock_guard lock(state.triggers_mutex);
  return state.triggers;
}
DbResult<TriggerList> Library::reset_triggers() {
  // A held first build runs to its end before another starts: this one
  // would read the list while holding the library copy that build needs.
  wait_for_held_triggers(db_state(this).trigger_hold);
  // Numbered at the start: a rebuild that started later read a newer tree.
  const std::uint64_t ticket = db_state(this).rebuilds_started.fetch_add(1) + 1;
  std::optional<trigger_table::Mark> mark = trigger_table::mark_for_rebuild(db_state(this));

  // Unreadable settings must not stop expansion: the defaults serve.
  auto read_settings = library_settings(whole(this));
  const LibrarySettings settings =
      read_settings ? std::move(*read_settings) : default_library_settings();
  if (mark) {
    mark->basis.trigger_keys = settings.trigger_keys;
    mark->basis.enable_need_trigger_key = settings.enable_need_trigger_key;
  }
  auto shared_ids = whole(this).active_shared_server_ids();
  if (!shared_ids) return std::unexpected(std::move(shared_ids.error()));

  // A held first build has the table's list by it: its entries are found
  // by key while the library is scanned, before any entry is made.
  std::optional<EntriesByKey> earlier;
  std::jthread finding_earlier;
  if (TriggerList table = table_list_of_held_build(db_state(this).trigger_hold)) {
    try {
      // Of the copy that holds its texts itself: the entries found share
      // them with the list built.
      finding_earlier = std::jthread([&earlier, &hold = db_state(this).trigger_hold, table = std::move(table)] {
        earlier.emplace(owned_table_list(hold, table));
      });
    } catch (const std::system_error&) {
      // Every entry is made afresh.
    }
  }
  const auto earlier_found = [&]() -> const EntriesByKey* {
    if (finding_earlier.joinable()) finding_earlier.join();
    return earlier ? &*earlier : nullptr;
  };

  // The snapshot lives only for the walk: the install below calls the
  // subscribers, which may read the library again.
  // The list is written during the walk, while the segments it copies are
  // held by the library cache: a large library's walk would otherwise take
  // and let go of a hold on every snippet's segment.
  auto gathered = [&]() -> DbResult<std::shared_ptr<BuiltList>> {
    // One scan of the library instead of a store read per record.
    auto snapshot = LibrarySnapshot::load(whole(this));
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    const LibrarySnapshot& source = *snapshot;
    TriggerSegments& memo = segments_of(db_state(this));
    // What the last walk read ahead is let go of before this one reads.
    memo.letting_go.reset();
    if (memo.trigger_keys != settings.trigger_keys ||
        memo.enable_need_trigger_key != settings.enable_need_trigger_key ||
        memo.shared_ids != *shared_ids) {
      memo.trigger_keys = settings.trigger_keys;
      memo.enable_need_trigger_key = settings.enable_need_trigger_key;
      memo.shared_ids = *shared_ids;
      ++memo.epoch;
    }
    const std::string root_key = keys::root_group(whole(this).get_user_id());
    if (mark && root_key != keys::root_group(mark->basis.user_id)) mark.reset();
    if (!memo.order || memo.order->group_changes != source.group_changes() ||
        memo.order->slot_clears != source.slot_clears() || memo.order->root_key != root_key ||
        memo.order->shared_ids != *shared_ids) {
      auto order = walk_order(source, ++memo.orders_made, root_key, *shared_ids, memo.order.get());
      if (!order) return std::unexpected(std::move(order.error()));
      memo.order = std::make_shared<const TriggerOrder>(std::move(*order));
    }
    const TriggerOrder& order = *memo.order;
    const EntriesByKey* const earlier_entries = earlier_found();

    std::vector<const TriggerSegment*> segments;
    // The segments made again for a snippet the walk met before, which
    // `segments` may still point to.
    std::vector<std::shared_ptr<const TriggerSegment>> replaced;
    segments.reserve(order.slots.size());
    std::unordered_set<std::string> parked_files;
    // The options of each group entered, made for its first entry of this
    // rebuild and shared by the rest.
    std::vector<std::shared_ptr<const tvl_models::TriggerContext>> contexts(order.parents.size());
    // Whether each group entered is a parked one (-1: not told yet), told
    // once a group, on the walk's thread, before any read ahead of its
    // snippets asks: asked for each snippet, it waited on the group's
    // record at every snippet the reads ahead made.
    std::vector<signed char> parked_parents(order.parents.size(), -1);
    const auto parked_parent = [&](std::size_t parent_index) {
      signed char& parked = parked_parents[parent_index];
      if (parked < 0) {
        parked = Database::is_parked_personal_group(order.parents[parent_index]->fields(), *shared_ids) ? 1 : 0;
      }
      return parked != 0;
    };

    // What the snippet `live` makes under the group at `parent_index`, its
    // id not given yet. `apart`, on a thread of the reads ahead, reads
    // nothing but `live` and what this rebuild made before they started
    // (the group's options among it), and gives none for a snippet that
    // needs what the walk learns in its order: a file of a shared copy,
    // whose personal copy the walk may have parked or may read.
    auto build_segment = [&](std::size_t parent_index, const auto& live,
                             bool apart) -> DbResult<std::optional<TriggerSegment>> {
      const Group& parent = order.parents[parent_index]->fields();
      std::optional<TriggerSegment> made(std::in_place);
      TriggerSegment* const segment = &*made;
      segment->epoch = memo.epoch;
      segment->parent_version = order.parent_versions[parent_index];
      if (segment->parent_version == 0) segment->rare_part().unversioned_parent_key = parent.key;
      segment->order = order.serial;
      segment->parent_index = static_cast<std::uint32_t>(parent_index);
      // A snippet deleted here yields nothing, and parks nothing either; its
      // empty segment spares the next walks reading it again.
      if (live.snippet.flag == tvl_models::kSnippetDeletedLocally) return made;
      // A parked group's files are stood in for by the shared copy.
      segment->parked = apart ? parked_parents[parent_index] == 1 : parked_parent(parent_index);
      if (segment->parked) {
        if (!live.files.empty()) segment->rare_part().parked_keys = keys_of_files(live.files);
        return made;
      }
      // Room for one entry a file, made once: the list takes them over
      // before this rebuild ends.
      segment->entries.reserve(live.files.size());
      for (const auto& file : live.files) {
        if (!trigger_table::yields_entry(file.valid, file.abbr, file.voice_alias)) continue;
        if (auto source_key = source_key_from_shared_key(file.key)) {
          if (apart) return std::nullopt;
          const bool parked = parked_files.contains(*source_key);
          segment->rare_part().sources.push_back({*source_key, source.version(*source_key), parked});
          if (!parked) {
            // The personal copy of this file yields the entry itself.
            auto local = read_record<File>(source, *source_key);
            // An unreadable personal copy yields nothing: the shared one serves.
            if (!local && !skip_unreadable(source, *source_key, local.error())) {
              return std::unexpected(std::move(local.error()));
            }
            if (local && *local && (*local)->valid != 0 && !(*local)->abbr.empty()) continue;
          }
        }
        auto& context = contexts[parent_index];
        if (!context) {
          if (apart) return std::nullopt;
          context = tvl_models::TriggerContext::of(parent, settings.trigger_keys, settings.enable_need_trigger_key);
        }
        segment->entries.push_back(
            entry_of(file, context, live.snippet, earlier_entries != nullptr ? earlier_entries->find(file.key) : nullptr));
      }
      segment->count = static_cast<std::uint32_t>(segment->entries.size());
      // One that makes no entry keeps no room for any.
      if (segment->count == 0) std::vector<TriggerEntry>().swap(segment->entries);
      return made;
    };
    // Gives `segment` its id, in the walk's order.
    auto numbered = [&](std::shared_ptr<TriggerSegment> segment) {
      segment->id = ++memo.next_id;
      return std::shared_ptr<const TriggerSegment>(std::move(segment));
    };
    auto make_segment = [&](std::size_t parent_index,
                            const LiveSnippet& live) -> DbResult<std::shared_ptr<const TriggerSegment>> {
      auto built = build_segment(parent_index, live, false);
      if (!built) return std::unexpected(std::move(built.error()));
      return numbered(std::make_shared<TriggerSegment>(std::move(**built)));
    };
    auto still_fits = [&](const TriggerSegment& segment, std::size_t parent_index) {
      if (segment.epoch != memo.epoch) return false;
      // A version is never given twice, to any key: the same version is the
      // same group as stored, with no need to compare its key.
      if ((segment.order != order.serial || segment.parent_index != parent_index) &&
          (segment.parent_version != order.parent_versions[parent_index] ||
           (segment.parent_version == 0 &&
            segment.unversioned_parent_key() != order.parents[parent_index]->key))) {
        return false;
      }
      return std::ranges::all_of(segment.sources(), [&](const TriggerSegment::Source& s) {
        return parked_files.contains(s.key) == s.parked && source.version(s.key) == s.version;
      });
    };

    // Redoes only the snippets changed since the last walk of every snippet,
    // each written where the last list held its entries; none where that
    // cannot be: more changes than the cache recalls, a snippet it cannot
    // place, or one whose count of entries changed, which moves the others.
    auto patch = [&]() -> std::shared_ptr<BuiltList> {
      TriggerSegments::Patchable& last_walk = memo.patchable;
      if (!last_walk.ok || last_walk.order != order.serial || last_walk.epoch != memo.epoch ||
          last_walk.written != memo.lists_written || !memo.last_written) {
        return nullptr;
      }
      auto changes = source.derived_changed_since(last_walk.derived_seen);
      if (!changes) return nullptr;
      struct Redo {
        const LibraryCache::Derived* place;
        const TriggerSegment* was;  // what the place held when first cleared since
        const TriggerSegment* now = nullptr;
      };
      std::vector<Redo> redo;
      for (const LibraryCache::DerivedChange* change : *changes) {
        auto known = std::ranges::find(redo, change->place, &Redo::place);
        if (known == redo.end()) {
          redo.push_back({change->place, change->trigger.get()});
        } else if (!known->was) {
          known->was = change->trigger.get();
        }
      }
      const BuiltList& last = *memo.last_written;
      for (Redo& r : redo) {
        // A place that held no segment is a snippet the walk did not meet
        // or that made nothing: where it goes is not known.
        const TriggerSegment* was = r.was;
        if (!was || was->met_in != last_walk.walk || was->slot >= order.slots.size())
          return nullptr;
        const auto& slot = order.slots[was->slot];
        if (slot.derived != r.place) return nullptr;
        if (was->count != 0 &&
            (was->written != memo.lists_written || was->at + was->count > last.entries.size()))
          return nullptr;
        // A segment there was made since the snippet last changed.
        auto& segment = slot.derived->trigger;
        if (!segment || !still_fits(*segment, slot.parent)) {
          auto read = source.read_snippet(slot.snippet_key, *slot.derived);
          if (!read) return nullptr;  // the whole walk says what becomes of it
          if (!read->get()) {
            if (was->count != 0) return nullptr;
            continue;
          }
          auto made = make_segment(slot.parent, *read->get());
          if (!made) return nullptr;
          segment = std::move(*made);
        }
        if (segment->parked || !segment->sources().empty() || segment->count != was->count ||
            segment->entries.size() != segment->count) {
          return nullptr;
        }
        r.now = segment.get();
      }
      std::shared_ptr<BuiltList> built = list_to_write(memo);
      catch_up(*built, last);
      for (const Redo& r : redo) {
        if (!r.now) continue;
        const TriggerSegment& segment = *r.now;
        const std::uint32_t at = r.was->at;
        for (std::size_t j = 0; j < segment.count; ++j) {
          built->entries[at + j] = std::move(segment.entries[j]);
          built->marks[at + j] = {segment.id, j};
        }
        std::vector<TriggerEntry>().swap(segment.entries);
        // In place of the segment it stands for, in the list's numbering.
        segment.written = memo.lists_written;
        segment.at = at;
        segment.met_in = last_walk.walk;
        segment.slot = r.was->slot;
      }
      memo.last_written = built;
      last_walk.derived_seen = source.derived_changes();
      return built;
    };
    if (auto patched = patch()) return patched;
    const std::uint64_t walk = ++memo.walks;
    bool patchable = true;
    // The ids of the segments the reads ahead make, one a slot, given there
    // by the slot's place: each is taken as it is made, and any made here
    // this walk is numbered after them all.
    const std::uint64_t slot_ids = memo.next_id;
    memo.next_id += order.slots.size();
    // The reads ahead make the segments too, with the group options made
    // here first, as the walk would make them at its first entry, and
    // whether the group is parked told.
    ReadsAhead reads_ahead(
        source, order.slots, db_state(this).read_library_side_by_side,
        [&](const TriggerOrder::Slot& slot) {
          (void)parked_parent(slot.parent);
          auto& context = contexts[slot.parent];
          if (!context) {
            context = tvl_models::TriggerContext::of(order.parents[slot.parent]->fields(), settings.trigger_keys,
                                                     settings.enable_need_trigger_key);
          }
        },
        [&](const TriggerOrder::Slot& slot, const LibrarySnapshot::PreparedRead& read) {
          auto built = read.in_place ? build_segment(slot.parent, *read.in_place, true)
                                     : build_segment(slot.parent, *read.live, true);
          if (!built || !*built) return std::optional<TriggerSegment>();
          const auto at = static_cast<std::uint32_t>(&slot - order.slots.data());
          (*built)->id = slot_ids + 1 + at;
          (*built)->met_in = walk;
          (*built)->slot = at;
          return std::move(*built);
        });
    for (std::size_t i = 0; i < order.slots.size(); ++i) {
      ReadsAhead::Made* read_before = reads_ahead.take(i);
      for (std::size_t stage = 0; stage < kReadAhead.size(); ++stage) {
        const std::size_t ahead = i + kReadAhead[stage];
        if (ahead < order.slots.size() && !reads_ahead.read_ahead(ahead)) {
          const auto& derived = *order.slots[ahead].derived;
          LibrarySnapshot::ask_for(source.read_ahead(derived, static_cast<int>(stage)));
        }
      }
      // The place the walk writes a segment read ahead into a few slots on
      // lies anywhere in the cache. Asked for only there: a walk that finds
      // its segments still fitting only reads the places.
      if (reads_ahead.read_ahead(i + kNotedAhead)) {
        __builtin_prefetch(&order.slots[i + kNotedAhead].derived->trigger, 1);
      }
      const auto& slot = order.slots[i];
      // A segment stays only while its snippet and the files it lists do,
      // and is made only of a snippet present: one that still fits needs no
      // read of them.
      auto& segment = slot.derived->trigger;
      // A segment the last walk did not write holds its entries nowhere
      // this walk can read them: it is made again.
      if (segment && segment->met_in == walk) patchable = false;  // listed twice
      const bool stale =
          !segment || !still_fits(*segment, slot.parent) || !entries_at_hand(*segment, memo.lists_written);
      // Read ahead while nothing wrote to the library: what this walk would
      // read now. A snippet listed twice was read ahead for each slot, and
      // the later read depends on the same files again.
      const bool taken_ahead = stale && read_before && !slot.derived->read;
      // Made there, it is taken while the threads read on; anything else
      // the walk reads or makes here waits for them.
      if (stale && !(taken_ahead && read_before->segment)) reads_ahead.settle();
      if (taken_ahead) {
        // What the thread could not note, noted here.
        if (!read_before->noted) read_before->read->note(source, *slot.derived);
        if (read_before->segment != nullptr) {
          // Taken as it was made there, in the room the reads ahead made
          // for its window, its entries where that thread made them: a
          // copy of the entries too cost the walk as much as a thread
          // spends reading the snippet. Read here only if it is parked.
          if (segment) replaced.push_back(std::move(segment));
          segment = std::move(read_before->segment);
          if (read_before->parked) {
            patchable = false;
            const auto keys = segment->parked_keys();
            parked_files.insert(keys.begin(), keys.end());
          } else if (read_before->listed) {
            segments.push_back(segment.get());
          }
          continue;
        }
        auto made = make_segment(slot.parent, *read_before->read->live);
        if (!made) return std::unexpected(std::move(made.error()));
        if (segment) replaced.push_back(std::move(segment));
        segment = std::move(*made);
      } else if (stale) {
        auto read = source.read_snippet(slot.snippet_key, *slot.derived);
        if (!read) {
          if (skip_unreadable(source, slot.snippet_key, read.error())) continue;
          return std::unexpected(std::move(read.error()));
        }
        if (!read->get()) continue;
        auto made = make_segment(slot.parent, *read->get());
        if (!made) return std::unexpected(std::move(made.error()));
        if (segment) replaced.push_back(std::move(segment));
        segment = std::move(*made);
      }
      segment->met_in = walk;
      segment->slot = static_cast<std::uint32_t>(i);
      if (segment->parked || !segment->sources().empty()) patchable = false;
      if (segment->parked) {
        const auto keys = segment->parked_keys();
        parked_files.insert(keys.begin(), keys.end());
      } else if (segment->count != 0) {
        segments.push_back(segment.get());
      }
    }
    memo.letting_go = reads_ahead.let_go_aside();
    // What only the walk read goes before the list is written beside the
    // segments: the scan's summaries, of which the entries took what they
    // keep (the reads let go of above hold views of them, but read none),
    // and the table's entries by key. Held until the snapshot went, they
    // were the most the first build of 100,000 snippets held, some 12 and
    // 3 MiB over the list's room.
    snapshot->let_go_of_summaries();
    earlier.reset();
    std::shared_ptr<BuiltList> built = list_to_write(memo);
    write_list(*built, ++memo.lists_written, segments, memo.last_written.get());
    memo.last_written = built;
    memo.patchable = {.ok = patchable,
                      .walk = walk,
                      .order = order.serial,
                      .epoch = memo.epoch,
                      .written = memo.lists_written,
                      .derived_seen = source.derived_changes()};
    return built;
  }();
  if (!gathered) return std::unexpected(std::move(gathered.error()));

  detail::DatabaseState& state = db_state(this);
  std::shared_ptr<BuiltList> built = std::move(*gathered);
  // Readers see the entries only; the marks live as long as they do.
  const TriggerList list(built, &built->entries);
  {
    std::lock_guard publish(state.publish_mutex);
    if (ticket > state.installed_rebuild) {
      state.installed_rebuild = ticket;
      state.installed_mark = mark;
      TriggerList replaced;
      {
        std::lock_guard lock(state.triggers_mutex);
        replaced = std::exchange(state.triggers, list);
      }
      // Kept to be written over by a later rebuild once its readers let it
      // go, so that a rebuild neither allocates nor frees a whole list.
      TriggerSegments& memo = segments_of(state);
      memo.retired.store(std::exchange(memo.installed, built));
      replaced.reset();
      state.triggers_rebuilt.call(*list);
    }
  }
  return list;
}

}  // namespace tvl_db
