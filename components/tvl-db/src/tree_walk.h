#pragma once

// Reads of the library shared by its modules: live files, snippets read for
// a change, and the depth-first walk of the group tree. Each works on a
// `Database` or on a change's `PendingWrites`; the listings also on the
// library cache (`LibrarySnapshot`).

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "key_space.h"
#include "library_snapshot.h"
#include "records.h"

namespace tvl_db {

// Logs that the record under `key` does not read and was left out: once per
// key for the life of the handle, so that walks run per keystroke do not
// flood the log; the key only, never the text, which may be anything.
void note_unreadable_record(const Database& db, std::string_view key);

inline const Database& database_of(const Database& db) { return db; }
inline const Database& database_of(const PendingWrites& w) { return w.db(); }
inline const Database& database_of(const LibrarySnapshot& s) { return s.db(); }

// Whether a walk over `source` leaves out a group that does not read,
// with everything it lists (its children and settings are unknown). Reads
// (triggers, searches, listings, backups) do, so the rest of the library
// stays usable; a change staged in `PendingWrites` does not, since acting
// on part of a tree could, say, move a group below itself.
inline bool leaves_out_unreadable_groups(const Database&) { return true; }
inline bool leaves_out_unreadable_groups(const LibrarySnapshot&) { return true; }
inline bool leaves_out_unreadable_groups(const PendingWrites&) { return false; }

// Whether a walk over many records leaves out the record under `key` that
// failed with `error`: one that does not read is left out (and logged), so
// that one damaged record, which anything may write under a library key,
// never hides the rest of the library. A store failure still ends the walk.
template <class Source>
bool skip_unreadable(const Source& source, std::string_view key, const DbError& error) {
  if (error.kind != DbError::Kind::Serialization) return false;
  note_unreadable_record(database_of(source), key);
  return true;
}

// The files of `keys` that exist with valid 1, in order. A file that cannot
// be read is not live; that is no error (one that does not read is logged).
template <class Source>
std::vector<File> live_files(const Source& source, const std::vector<std::string>& keys) {
  std::vector<File> files;
  files.reserve(keys.size());
  for (const auto& key : keys) {
    // Taken as the caller's own: the live list is what is kept.
    auto file = [&] {
      if constexpr (requires { source.template owned_record<File>(key); }) {
        return source.template owned_record<File>(key);
      } else {
        return read_record<File>(source, key);
      }
    }();
    if (!file) skip_unreadable(source, key, file.error());
    if (file && *file && (*file)->valid == 1) files.push_back(std::move(**file));
  }
  return files;
}

inline std::vector<std::string> keys_of(const std::vector<File>& files) {
  std::vector<std::string> keys;
  keys.reserve(files.size());
  for (const auto& f : files) keys.push_back(f.key);
  return keys;
}

// A snippet read to be changed and written back. `stored.files` keeps every
// listed file that still exists, so files that wait as not valid for the
// gist sync stay listed; only keys of vanished records are dropped.
// `live` holds the keys of the live files, what readers are shown.
struct SnippetForChange {
  Snippet stored;
  std::vector<std::string> live;

  Snippet live_view() const {
    Snippet s = stored;
    s.files = live;
    return s;
  }
};

template <class Source>
DbResult<std::optional<SnippetForChange>> read_snippet_for_change(const Source& source,
                                                                  std::string_view key) {
  auto snippet = read_record<Snippet>(source, key);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  if (!*snippet) return std::optional<SnippetForChange>{};
  SnippetForChange out{std::move(**snippet), {}};
  std::vector<std::string> kept;
  kept.reserve(out.stored.files.size());
  for (auto& file_key : out.stored.files) {
    // A key of another kind in the list must never make a change of the
    // snippet remove or rewrite that record (the settings, say).
    if (!keys::is_any_file(file_key)) continue;
    auto text = source.get(file_key);
    if (text && !*text) continue;  // the record is gone
    if (text) {
      auto file = File::from_json(**text);
      if (file && file->valid == 1) out.live.push_back(file_key);
    }
    kept.push_back(std::move(file_key));
  }
  out.stored.files = std::move(kept);
  return std::optional<SnippetForChange>{std::move(out)};
}

template <class Source>
DbResult<std::optional<LiveSnippet>> read_live_snippet(const Source& source, std::string_view key) {
  auto snippet = read_record<Snippet>(source, key);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  if (!*snippet) return std::optional<LiveSnippet>{};
  LiveSnippet out{std::move(**snippet), {}};
  out.files = live_files(source, out.snippet.files);
  out.snippet.files = keys_of(out.files);
  return std::optional<LiveSnippet>{std::move(out)};
}

// `walk_tree` entering no key `entered` holds, and adding to it every key
// it descends into (whether its group was found or not): a walk of part of
// the tree tells from it which groups it met.
template <class Source, class Follow, class OnEnter, class OnChild>
DbResult<void> walk_tree_noting(const Source& source, Group root, std::unordered_set<std::string>& entered,
                                Follow follow, OnEnter on_enter, OnChild on_child) {
  struct Frame {
    Group group;
    std::size_t next = 0;
  };
  entered.insert(root.key);
  if (auto r = on_enter(std::as_const(root)); !r) return r;
  std::vector<Frame> stack;
  stack.push_back({std::move(root)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.group.children.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& key = top.group.children[top.next++];
    if (!follow(std::string_view(key))) {
      if (auto r = on_child(std::as_const(top.group), key); !r) return r;
      continue;
    }
    if (!entered.insert(key).second) continue;
    auto child = read_record<Group>(source, key);
    if (!child) {
      if (leaves_out_unreadable_groups(source) && skip_unreadable(source, key, child.error()))
        continue;
      return std::unexpected(std::move(child.error()));
    }
    if (!*child) continue;
    if (auto r = on_enter(std::as_const(**child)); !r) return r;
    stack.push_back({std::move(**child)});  // `top` and `key` are not used past here
  }
  return {};
}

// Walks the tree depth first from `root`, entering every group at most once,
// so a group that lists itself or an ancestor ends that branch instead of
// the walk. `follow(key)` picks the child keys to descend into (absent
// groups are skipped, and unreadable ones where the source leaves them
// out); `on_enter(group)` runs as each group is entered, root first;
// `on_child(parent, key)` runs for every other child key, in children
// order. The first error of a callback ends the walk.
template <class Source, class Follow, class OnEnter, class OnChild>
DbResult<void> walk_tree(const Source& source, Group root, Follow follow, OnEnter on_enter,
                         OnChild on_child) {
  std::unordered_set<std::string> entered;
  return walk_tree_noting(source, std::move(root), entered, std::move(follow), std::move(on_enter),
                          std::move(on_child));
}

struct LeaveNothing {
  template <class G>
  void operator()(const G&) const {}
};

// `walk_tree` over the library cache without copying a group: each group
// entered is handed to `on_enter` as the cache holds it (a distinct object
// for each, alive for the whole walk), and `on_child` gets its children,
// which live as long as the group does; `on_leave(group)` runs when the
// walk has met everything below a group.
template <class Follow, class OnEnter, class OnChild, class OnLeave = LeaveNothing>
DbResult<void> walk_shared_tree(const LibrarySnapshot& source, std::shared_ptr<const KeptGroup> root,
                                Follow follow, OnEnter on_enter, OnChild on_child,
                                OnLeave on_leave = {}) {
  // Every group entered stays alive for the walk: `entered` points into them.
  std::vector<std::shared_ptr<const KeptGroup>> held{root};
  std::unordered_set<std::string_view> entered{root->key};
  std::vector<std::pair<std::shared_ptr<const KeptGroup>, std::size_t>> stack;  // group, next child
  if (auto r = on_enter(root); !r) return r;
  stack.emplace_back(std::move(root), 0);
  while (!stack.empty()) {
    auto& [group, next] = stack.back();
    if (next == group->children.size()) {
      on_leave(std::as_const(*group));
      stack.pop_back();
      continue;
    }
    const std::string_view key = group->children[next++];
    if (!follow(key)) {
      if (auto r = on_child(std::as_const(*group), key); !r) return r;
      continue;
    }
    if (!entered.insert(key).second) continue;
    auto child = source.shared_record<KeptGroup>(key);
    if (!child) {
      if (skip_unreadable(source, key, child.error())) continue;
      return std::unexpected(std::move(child.error()));
    }
    if (!*child) continue;
    held.push_back(*child);
    if (auto r = on_enter(*child); !r) return r;
    stack.emplace_back(std::move(*child), 0);  // `group` and `key` are not used past here
  }
  return {};
}

// The places in the library cache of the snippets a walk meets, in order:
// taken from the slots (`snippet_key`, `derived`) of the last walk where it
// met the same snippets in step, so that most cost no lookup; one snippet
// added or taken away leaves the rest in step. `last` may be null, and must
// have been made with the cache's present `slot_clears`.
template <class Slot>
class PlacesInStep {
 public:
  PlacesInStep(const LibrarySnapshot& source, const std::vector<Slot>* last)
      : source_(source), last_(last) {}

  LibraryCache::Derived* operator()(std::string_view key) {
    for (std::size_t ahead = 0; last_ && ahead < 2 && cursor_ + ahead < last_->size(); ++ahead) {
      if (key_of((*last_)[cursor_ + ahead]) == key) {
        cursor_ += ahead + 1;
        return (*last_)[cursor_ - 1].derived;
      }
    }
    return &source_.slot(key);
  }

 private:
  // A slot's key: a member of the trigger walk's slots, read through a
  // call of the search's, which keep it in fewer bytes.
  static std::string_view key_of(const Slot& slot) {
    if constexpr (requires { slot.snippet_key(); }) {
      return slot.snippet_key();
    } else {
      return slot.snippet_key;
    }
  }
  const LibrarySnapshot& source_;
  const std::vector<Slot>* last_;
  std::size_t cursor_ = 0;
};

// Ordinary groups only: the walk of the group list and of the raw snippets.
inline bool is_ordinary_group_key(std::string_view key) { return keys::is_group(key); }
// Ordinary and shared groups: the walk of the snippets under a group.
inline bool is_any_group_key(std::string_view key) {
  return keys::is_group(key) || keys::is_shared_group(key);
}

// The snippets under the group `key` with their live files, depth first;
// with `parked_ids`, the snippets of parked personal groups are left out.
template <class Source>
DbResult<std::vector<LiveSnippet>> live_snippets_under(
    const Source& source, std::string_view key,
    const std::set<std::string, std::less<>>* parked_ids) {
  std::vector<LiveSnippet> out;
  auto root = read_record<Group>(source, key);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) return out;
  auto done = walk_tree(
      source, std::move(**root), is_any_group_key, [](const Group&) -> DbResult<void> { return {}; },
      [&](const Group& parent, const std::string& child) -> DbResult<void> {
        if (!keys::is_snippet(child) && !keys::is_shared_snippet(child)) return {};
        if (parked_ids != nullptr && Database::is_parked_personal_group(parent, *parked_ids)) {
          return {};
        }
        auto snippet = read_live_snippet(source, child);
        if (!snippet) {
          if (skip_unreadable(source, child, snippet.error())) return {};
          return std::unexpected(std::move(snippet.error()));
        }
        if (*snippet) out.push_back(std::move(**snippet));
        return {};
      });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

// Every ordinary group reachable from `root`, each before its descendants;
// the root itself is not among them.
template <class Source>
DbResult<std::vector<Group>> groups_below(const Source& source, Group root) {
  std::vector<Group> groups;
  auto done = walk_tree(
      source, std::move(root), is_ordinary_group_key,
      [&](const Group& g) -> DbResult<void> {
        if (!keys::is_root_group(g.key)) groups.push_back(g);
        return {};
      },
      [](const Group&, const std::string&) -> DbResult<void> { return {}; });
  if (!done) return std::unexpected(std::move(done.error()));
  return groups;
}

// The stored shared copies of the groups `shared_ids`, in id order; one
// that does not read is left out.
template <class Source>
DbResult<std::vector<Group>> shared_groups(const Source& source,
                                           const std::set<std::string, std::less<>>& shared_ids) {
  std::vector<Group> groups;
  for (const auto& id : shared_ids) {
    const std::string key = std::string(tvl_models::kSharedGroupKeyPrefix) + id;
    auto group = read_record<Group>(source, key);
    if (!group) {
      if (skip_unreadable(source, key, group.error())) continue;
      return std::unexpected(std::move(group.error()));
    }
    if (*group) groups.push_back(std::move(**group));
  }
  return groups;
}

inline std::vector<Snippet> snippets_of(std::vector<LiveSnippet> live) {
  std::vector<Snippet> out;
  out.reserve(live.size());
  for (auto& s : live) out.push_back(std::move(s.snippet));
  return out;
}

// The snippets of `live_snippets_under`, read through the library cache: each
// snippet's live file list is worked out once and kept until the snippet or
// one of its files changes, so listing a group of thousands again costs a
// lookup per snippet instead of reading and parsing every snippet and file.
// The records are the cache's own, shared and never changed.
inline DbResult<std::vector<std::shared_ptr<const Snippet>>> shared_snippets_under(
    const LibrarySnapshot& source, std::string_view key,
    const std::set<std::string, std::less<>>* parked_ids) {
  std::vector<std::shared_ptr<const Snippet>> out;
  auto root = source.shared_record<KeptGroup>(key);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) return out;
  auto done = walk_shared_tree(
      source, std::move(*root), is_any_group_key,
      [](const std::shared_ptr<const KeptGroup>&) -> DbResult<void> { return {}; },
      [&](const KeptGroup& parent, std::string_view child) -> DbResult<void> {
        if (!keys::is_snippet(child) && !keys::is_shared_snippet(child)) return {};
        if (parked_ids != nullptr && Database::is_parked_personal_group(parent.fields(), *parked_ids)) {
          return {};
        }
        auto derived = source.snippet(child, source.slot(child));
        if (!derived) {
          if (skip_unreadable(source, child, derived.error())) return {};
          return std::unexpected(std::move(derived.error()));
        }
        if (const auto& live = (*derived)->live) out.emplace_back(live, &live->snippet);
        return {};
      });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

inline std::vector<Snippet> copies_of(const std::vector<std::shared_ptr<const Snippet>>& shared) {
  std::vector<Snippet> out;
  out.reserve(shared.size());
  for (const auto& snippet : shared) out.push_back(*snippet);
  return out;
}

// `shared_snippets_under`, copied.
inline DbResult<std::vector<Snippet>> cached_snippets_under(
    const LibrarySnapshot& source, std::string_view key,
    const std::set<std::string, std::less<>>* parked_ids) {
  auto shared = shared_snippets_under(source, key, parked_ids);
  if (!shared) return std::unexpected(std::move(shared.error()));
  return copies_of(*shared);
}

}  // namespace tvl_db
