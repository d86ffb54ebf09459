#pragma once

// The snippet library: groups, triggers, snippets, files, file versions and
// search, one of the concerns the `Database` handle is made of
// (tvl_db/database.h): the handle derives from it, so these operations are
// called on the handle. Every operation may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_db/error.h"
#include "tvl_models/file.h"
#include "tvl_models/file_version.h"
#include "tvl_models/group.h"
#include "tvl_models/search_filter.h"
#include "tvl_models/snippet.h"
#include "tvl_models/trigger_entry.h"
#include "tvl_models/trigger_file.h"

namespace tvl_models::json {
class TextWriter;
}  // namespace tvl_models::json

namespace tvl_db {

using tvl_models::CreateFileVersionInput;
using tvl_models::ExpandIn;
using tvl_models::File;
using tvl_models::FileInput;
using tvl_models::FileVersion;
using tvl_models::Group;
using tvl_models::GroupTreeHead;
using tvl_models::GroupTreeRow;
using tvl_models::SearchFilter;
using tvl_models::Snippet;
using tvl_models::SnippetWithFiles;

// The hits of a search from place `offset` on, at most `limit` of them (all
// without a limit).
struct SearchWindow {
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> limit;
};

// Shown each hit of a search before its window, in order, as the store
// holds it: to look at during the call, not to keep.
using PassedHit = std::function<void(const Snippet&, const std::vector<File>&)>;

// The hits of one search, in order, as the store held them: each stays as
// found, whatever is written after, while this value lives. It holds the
// hits it read: keep it for a call, no longer. Safe to read from threads.
class SearchHits {
 public:
  SearchHits() = default;
  std::size_t size() const { return hits_.size(); }
  bool empty() const { return hits_.empty(); }
  // The hit at `place`, below `size()`; the references last as long as
  // this value.
  const Snippet& snippet(std::size_t place) const { return *hits_[place].snippet; }
  const std::vector<File>& files(std::size_t place) const { return *hits_[place].files; }
  // A copy of every hit, which the caller owns.
  std::vector<SnippetWithFiles> copies() const;

 private:
  friend class Library;
  struct Hit {
    const Snippet* snippet;
    const std::vector<File>* files;
  };
  std::shared_ptr<const void> held_;
  std::vector<Hit> hits_;
};

// One expandable snippet file as the expansion engine sees it: what the key
// path reads, without the file's content (`current_content`, `trigger_files`).
using TriggerEntry = tvl_models::TriggerEntry;

// The trigger list as handed out: an immutable snapshot shared by every
// reader; a rebuild installs a new one and never changes an old one.
using TriggerList = std::shared_ptr<const std::vector<TriggerEntry>>;

// One write of an atomic batch: a value to store, or none to remove the key.
struct KeyWrite {
  std::string key;
  std::optional<std::string> value;
};

// What a sync decides to write of one snippet, given the record as stored
// and the library's current time stamp: the writes of one batch, or none to
// write nothing. It runs under the library lock, so it may read the store
// but must not change the library.
using SnippetBatchPlan =
    std::function<std::optional<std::vector<KeyWrite>>(const Snippet& stored, std::string_view now)>;

// Where a new snippet goes, for the callers that must not leave a group
// behind when the snippet cannot be made: a group by key, or none for the
// "MCP Plugins" group under the current root (see `get_or_create_mcp_group`).
// A plug-in is made with `pluginMode` on and, as its entry, the key of its
// file at `entry_position` among the text's files: the first key when there
// is no such file, the empty text when it has no files.
struct NewPlugin {
  std::optional<std::size_t> entry_position;
};
struct NewSnippetPlace {
  std::optional<std::string> group_key;
  std::optional<NewPlugin> plugin;
  // Made from its remote copy (the text's gid): in step with it (flag 0)
  // in the batch that makes it, never first as a creation still to push.
  bool in_step = false;
};

// A file as a reader that looks for one by name sees it: its key and name.
struct FileName {
  std::string key;
  std::string filename;

  bool operator==(const FileName&) const = default;
};

// The parts of a snippet to change together; a part that is none stays.
// `files` replaces every file, as `replace_snippet_files` does, and
// `group_key` moves the snippet, as `move_snippet` does.
struct SnippetChange {
  std::optional<std::string> description;
  std::optional<std::vector<FileInput>> files;
  std::optional<std::string> group_key;
};

// Groups, snippets, files and file versions. Every change of the library
// (the operations below that write) runs under one library lock and
// applies its records as one atomic batch, so concurrent changes never
// interleave and a crash never leaves half of one. Unless marked "not
// flushed", a change is durable when it returns (the flush subscribers
// have run), and a change that can alter expansion has rebuilt the trigger
// list. A failed rebuild is returned although the change is stored.
// One read of the store, which a run of `Library::array_in_runs` writes
// its items from; valid only during the run, on the run's thread.
class RunRead {
 public:
  // As `Library::visit_files`, within this read.
  virtual DbResult<void> visit_files(std::span<const std::string_view> keys,
                                     const std::function<void(std::size_t, const File&)>& visit) const = 0;

 protected:
  RunRead() = default;
  RunRead(const RunRead&) = default;
  RunRead& operator=(const RunRead&) = default;
  ~RunRead() = default;
};

// Walks of the group tree enter each group once, so a group that lists
// itself or an ancestor ends that branch. Keys in the shared namespace
// read like any other. Errors: Store, Serialization, and the NotFound /
// InvalidOperation texts named per operation. The trigger rebuild, the
// searches and the listings of snippets and files leave out a snippet or
// file record that does not read, logging its key once, so one damaged
// record never hides the rest; read by its key, it still fails with
// Serialization.
class Library {
 public:
  // --- current account (database.cpp) -------------------------------------
  // Whose library the operations below read and write: the account's root
  // group is "group_root_id_" + this id. "local" until `set_user_id`; a
  // switch changes what every later call sees, the trigger list once it is
  // rebuilt (`reset_triggers`).
  std::string get_user_id() const;
  void set_user_id(std::string_view id);

  // --- group tree (group.cpp) ----------------------------------------------
  DbResult<std::optional<Group>> get_group(std::string_view key) const;
  // The root group of the current account ("group_root_id_" + user id).
  DbResult<std::optional<Group>> get_root_group() const;
  // Makes sure the current account's root group exists; its key. Not flushed.
  DbResult<std::string> create_root_group();
  // Every ordinary group reachable from the root, each before its
  // descendants, then the root itself; empty without a root.
  DbResult<std::vector<Group>> get_groups() const;
  // The first `count` rows of the group tree as the main window shows it:
  // the root's groups in its order, depth first, entering only the groups of
  // `expanded`; a group that does not read is left out, as `get_groups`
  // leaves it out. None without a root.
  DbResult<std::optional<GroupTreeHead>> get_group_tree_head(
      const std::vector<std::string>& expanded, std::size_t count) const;
  // A new empty group at the end of the parent's children. NotFound
  // "Parent group not found: <key>".
  DbResult<Group> create_group(std::string_view title, std::string_view parent_key);
  // Moves a group to the end of the target's children (a group already
  // there keeps its place); none when the group is absent. InvalidOperation
  // "Cannot move root group", "Cannot move group to itself", "Cannot move
  // group to its descendant"; NotFound "Target group <key> not found".
  DbResult<std::optional<Group>> move_group(std::string_view key, std::string_view target_key);
  // Deletes a group with its sub-groups and snippets (snippets with a
  // remote copy stay as deletion markers in a sync account); shared keys
  // among the children are left alone. InvalidOperation "Cannot delete root
  // group". An absent group is no error.
  DbResult<void> delete_group(std::string_view key);
  // Puts the group's sub-groups in the order of `group_keys`: keys that are
  // not sub-groups of it are ignored, sub-groups not named keep their order
  // after the named ones, snippets and other children follow as they were.
  DbResult<void> reorder_group_children(std::string_view key,
                                        const std::vector<std::string>& group_keys);
  // Field setters: none when the group is absent. Title, prefix, scope,
  // condition and trigger options rebuild the trigger list; a new title in
  // a sync account marks the snippets under the group as changed.
  DbResult<std::optional<Group>> update_group_title(std::string_view key, std::string_view title);
  DbResult<std::optional<Group>> update_group_prefix(std::string_view key, std::string_view prefix);
  DbResult<std::optional<Group>> update_group_expand_in(std::string_view key,
                                                        const ExpandIn& expand_in);
  DbResult<std::optional<Group>> update_group_description(std::string_view key,
                                                          std::string_view description);
  DbResult<std::optional<Group>> update_group_expand_when(std::string_view key,
                                                          std::string_view expand_when);
  DbResult<std::optional<Group>> update_group_sync_enabled(std::string_view key, bool enabled);
  DbResult<std::optional<Group>> update_group_trigger_keys(
      std::string_view key, const std::optional<std::vector<std::string>>& trigger_keys);
  DbResult<std::optional<Group>> update_group_enable_trigger_key(std::string_view key,
                                                                 std::optional<bool> enabled);
  // The snippets under a group, depth first in children order (live file
  // lists); the visible form leaves out the snippets of personal groups
  // parked behind a stored shared copy. The shared form hands out the
  // records the library's cache holds (never changed), for a reader that
  // only writes them out.
  DbResult<std::vector<Snippet>> get_group_all_snippets(std::string_view key) const;
  DbResult<std::vector<Snippet>> get_group_all_snippets_visible(std::string_view key) const;
  DbResult<std::vector<std::shared_ptr<const Snippet>>> shared_group_snippets_visible(std::string_view key) const;
  // The key of the "MCP Plugins" group under the current root, created when
  // missing and remembered in the settings. NotFound "Root group <key> not
  // found after creation".
  DbResult<std::string> get_or_create_mcp_group();

  // --- trigger list (trigger.cpp) --------------------------------------------
  // The current snapshot; never touches the store. Empty until the first
  // rebuild. Cheap enough for every key event.
  TriggerList get_triggers() const;
  // The list to match typed abbreviations against: `get_triggers`, but
  // while a held first build runs, the list the store kept from the last
  // one when it is still the records' (its entries without their contents,
  // which an expansion reads with `current_content`), without waiting.
  TriggerList get_match_triggers() const;
  // The same list for a caller that keeps it a while (a lookup built over
  // it ahead of the keys): where it is the store's kept list as first read,
  // whose entries borrow their texts where the store lies in memory and
  // which holds a read of the store for as long as anything holds it, the
  // copy of it that holds its texts itself, waiting for that copy (made
  // right after the read, on a thread of its own). Matching goes by the
  // copy once it is made, so a lookup kept over the first would serve no
  // key, and would keep both the list and the store's read until the build
  // ends.
  TriggerList get_match_triggers_to_keep() const;
  // Rebuilds the list from the current tree and the shared copies, installs
  // it unless a rebuild that started later is already installed, then calls
  // the rebuild subscribers with it; returns the list it built. On error
  // the installed list stays and nobody is called.
  DbResult<TriggerList> reset_triggers();
  // The content `entry`'s file holds in the store now, for expanding it: an
  // edit the list has not caught up with yet is what the user meant. None
  // when the file is gone, deleted or its abbreviation changed since it was
  // listed, for the abbreviation typed then names another snippet or none.
  // Read only.
  DbResult<std::optional<std::string>> current_content(const TriggerEntry& entry) const;
  // `current_content` of every one of `entries`, for a reader of them all
  // (the inline search built ahead), in one read of the store: `visit(place,
  // content)` for each entry that gives a content, in the order their
  // files lie in the store's file, not the list's; one that gives none, or
  // whose file does not read, is passed over. The pages of the store's file
  // read are given back as the read goes, and by its end however it ends.
  // The text lies in the store's map, valid only during the call; `visit`
  // must not write to the store, and is called on several threads at once
  // for a large list (each thread's files in their order in the file), as
  // they are read side by side. An exception from it ends the read and goes
  // on to the caller once every thread has stopped. Read only.
  DbResult<void> current_contents(std::span<const TriggerEntry> entries,
                                  const std::function<void(std::size_t, std::string_view)>& visit) const;
  // The whole records of `entries`, each with its file as the store holds
  // it now, for the callers that answer the list with the files: a file
  // gone since the list was built keeps what its entry holds. Every file is
  // read in one read of the store, whose pages are given back by its end
  // however it ends. Read only.
  DbResult<std::vector<tvl_models::TriggerFile>> trigger_files(std::span<const TriggerEntry> entries) const;
  // The file of each of `keys` as `get_file` reads it, all in one read of
  // the store: `visit(place, file)` for each that is stored and reads, in
  // no set order (the keys are looked up in their sorted order, where the
  // tree's leaves are met one after the other); one absent or that does not
  // read is passed over. The file lives only during the call; `visit` must
  // not write to the store. The pages read are given back by its end. Read
  // only.
  DbResult<void> visit_files(std::span<const std::string_view> keys,
                             const std::function<void(std::size_t, const File&)>& visit) const;
  // The JSON text of `trigger_files(entries)`, byte for byte, written as
  // the files are read: no record of the list is made or copied.
  DbResult<std::string> trigger_files_text(std::span<const TriggerEntry> entries) const;
  // Writes the items [from, to) of a list into `out`, each a value of the
  // array (the writer puts the commas between them), reading the store
  // only through `in`. Called for several runs of one list at once, each
  // on a thread of its own.
  using WriteRun = std::function<DbResult<void>(const RunRead& in, std::size_t from, std::size_t to,
                                                tvl_models::json::TextWriter& out)>;
  // The JSON array of a list of `count` items, written in runs side by
  // side on a few threads (`write`), at least `per_run` items a run, with
  // `room_each` bytes of text reserved an item. Every run reads one state
  // of the store, the one the call began with (a run whose own read would
  // see a later one is written in the first run's read once the others
  // are done), and the array's bytes are those of the items written one
  // after the other. A run that fails, or throws, fails the whole with the
  // error of the first such run in the list. Read only.
  DbResult<std::string> array_in_runs(std::size_t count, std::size_t per_run, std::size_t room_each,
                                      const WriteRun& write) const;
  // For a first build that runs off the thread that must not wait for it
  // (start-up builds the list while keys may already arrive): from
  // `hold_triggers` until the thread that then calls `build_held_triggers`
  // has finished that rebuild (installed or failed), `get_triggers` on any
  // other thread waits for it rather than answer the list from before, so
  // no key is judged against a list the library has outgrown; so does a
  // `reset_triggers` on another thread, before it starts. The building
  // thread itself, and the rebuild subscribers it calls, read without
  // waiting; they must not wait for another thread that reads the list.
  // `build_held_triggers` is `reset_triggers` followed by the release; it
  // must be called once after each hold, or readers wait for ever. The
  // release comes however it ends: what the rebuild throws (a subscriber's
  // exception, no memory) goes on to the caller after it, and a kept table
  // whose reading throws is only not matched by, as one the store could not
  // read.
  void hold_triggers();
  DbResult<TriggerList> build_held_triggers();
  // Writes the list installed now as the table the next start matches by
  // while it builds the list again, when that list is the records' (no
  // write of the library came after the rebuild that made it) and the
  // stored table is not already current: true when written, false when
  // there was nothing to write or the library moved on meanwhile. Closing
  // the store does it too; a program calls it after its rebuilds, off the
  // threads that edit, so that a run that ends without closing (killed, a
  // power cut) leaves the table of its last rebuild. Only what differs from
  // the stored table is written, in one transaction with its stamp: a
  // write that fails (a full disk) leaves the table as it was, trusted
  // only as far as it was before.
  DbResult<bool> keep_trigger_table();

  // --- snippets (snippet.cpp) -------------------------------------------------
  // With `files` cut to the live files (present, valid 1).
  DbResult<std::optional<Snippet>> get_snippet(std::string_view key) const;
  // As stored.
  DbResult<std::optional<Snippet>> get_snippet_raw(std::string_view key) const;
  // Every snippet of the current tree, shared ones included (live lists).
  DbResult<std::vector<Snippet>> get_snippets() const;
  // The JSON array of those of `get_snippets()` whose group key `keep`
  // accepts, byte for byte as each one's `serialize()` writes it, in the
  // same order (snippet_list.cpp). Made where the records lie in the
  // store's map, with no record of the list kept beside it: the snippets
  // are read on a few threads side by side, all of them in reads that see
  // the same store, and the pages read are given back as they go. `keep`
  // is called on those threads at once.
  DbResult<std::string> snippets_text(const std::function<bool(const std::string&)>& keep) const;
  // Every snippet of the current tree as stored, ordinary keys only.
  DbResult<std::vector<Snippet>> get_snippets_raw() const;
  // The same snippets in the same order, each handed to `visit` as it is
  // read, until `visit` answers false: no snippet after that one is read,
  // so a caller that wants the first few pays for those only.
  DbResult<void> walk_snippets_raw(const std::function<bool(Snippet&&)>& visit) const;
  // A new snippet from the JSON text of a RawSnippet, last in the group.
  // NotFound "Group not found: <key>"; a bad text is Serialization.
  DbResult<Snippet> create_snippet(std::string_view group_key, std::string_view raw_snippet_json);
  // A new snippet as `create_snippet` makes it, at `place`, in one batch
  // with the "MCP Plugins" group (and the root) when it takes that group and
  // they are missing, and with its plug-in options: on any failure nothing
  // is stored. The group is then remembered in the settings; that write
  // failing is logged and leaves the snippet made, since the group is found
  // again by its title. NotFound "Group not found: <key>".
  DbResult<Snippet> create_snippet_at(const NewSnippetPlace& place,
                                      std::string_view raw_snippet_json);
  // Every part of `change` that is given, in one batch: on any failure
  // nothing is stored. None when the snippet is absent. NotFound "Target
  // group not found: <key>".
  DbResult<std::optional<Snippet>> change_snippet(std::string_view key, const SnippetChange& change);
  // A copy with copies of the live files, last in the source's group.
  DbResult<std::optional<Snippet>> copy_snippet(std::string_view key);
  // NotFound "Target group not found: <key>".
  DbResult<std::optional<Snippet>> move_snippet(std::string_view key, std::string_view target_key);
  // In a sync account a snippet with a remote copy stays as a deletion
  // marker (flag 3) outside every group; otherwise it goes with its files
  // and their versions.
  DbResult<void> delete_snippet(std::string_view key);
  // Always deletes for good.
  DbResult<void> delete_snippet_force_local(std::string_view key);
  // The deletion itself, for callers that flush and rebuild on their own:
  // not flushed, no rebuild.
  DbResult<void> delete_snippet_inner(std::string_view key, bool force_local);
  // Not flushed, no rebuild.
  DbResult<std::optional<Snippet>> update_snippet_flag(std::string_view key, std::int32_t flag);
  DbResult<std::optional<Snippet>> update_snippet_description(std::string_view key,
                                                              std::string_view description);
  DbResult<std::optional<Snippet>> update_snippet_plugin_options(
      std::string_view key, std::optional<bool> plugin_mode,
      const std::optional<std::string>& plugin_entry);
  // Applies the writes `plan` makes of the snippet `key` as stored, in one
  // batch, with no other change of the library between the read and the
  // write: what the plan decided from the record (an update time still the
  // one it was computed from) still holds when the batch lands. True when
  // something was written; false when the snippet is absent (the plan is
  // not called) or the plan answered none. Not flushed, no rebuild.
  DbResult<bool> write_snippet_batch(std::string_view key, const SnippetBatchPlan& plan);
  // Records the remote copy: gid, raw address, flag 0. Absent: no error.
  DbResult<void> update_snippet_cloud_metadata(std::string_view key, std::string_view gid,
                                               const std::optional<std::string>& raw_url);

  // --- files (file.cpp) ---------------------------------------------------------
  DbResult<std::optional<File>> get_file(std::string_view key) const;
  // The files of `keys` in order whose valid is not 0 (repeats repeated).
  DbResult<std::vector<File>> get_files_by_snippet(const std::vector<std::string>& keys) const;
  // Hands `visit` the names of the same files in order, until it answers
  // false, read in one read of the store where they lie, their content
  // never copied: for a caller that wants a file or two of a snippet by
  // name, and would otherwise copy every file before them whole (a
  // plug-in's pictures are 100 KB and more each). A file that does not read
  // is passed over, as the listings pass it.
  DbResult<void> visit_file_names(const std::vector<std::string>& keys,
                                  const std::function<bool(const FileName&)>& visit) const;
  // Every file of the current tree once, in tree order.
  DbResult<std::vector<File>> get_files() const;
  // A new file at the end of the snippet. NotFound "Snippet not found:
  // <key>" (nothing written).
  DbResult<File> create_file(std::string_view snippet_key, const FileInput& input);
  // Stores `file` under `key`, which must be a "file_id_" key
  // (InvalidOperation otherwise), and stamps its snippet.
  DbResult<void> update_file(std::string_view key, const File& file);
  // Puts the snippet's files in the order of `keys`: keys that are not files
  // of the snippet are ignored, files not named keep their order after the
  // named ones.
  DbResult<void> reorder_snippet_files(std::string_view snippet_key,
                                       const std::vector<std::string>& keys);
  // Replaces every file of the snippet (old ones kept as not valid in a sync
  // account); none when the snippet is absent.
  DbResult<std::optional<Snippet>> replace_snippet_files(std::string_view snippet_key,
                                                         const std::vector<FileInput>& inputs);
  // Removes one file (kept as not valid in a sync account) with its
  // versions; removing the last live file deletes the snippet.
  DbResult<void> delete_file_from_snippet(std::string_view snippet_key, std::string_view file_key);

  // --- file versions (file_version.cpp) --------------------------------------------
  DbResult<std::optional<FileVersion>> get_file_version(std::string_view key) const;
  // Newest first; `limit` 0 for all.
  DbResult<std::vector<FileVersion>> list_file_versions(std::string_view file_key,
                                                        std::size_t limit) const;
  // A new version, or none when the text equals the newest version's or an
  // autosave follows an autosave within 15 seconds. Keeps the newest 50.
  // NotFound "File not found: <key>".
  DbResult<std::optional<FileVersion>> create_file_version(const CreateFileVersionInput& input);
  // Not flushed.
  DbResult<void> delete_file_versions(std::string_view file_key);

  // --- search (search.cpp) -----------------------------------------------------------
  // The snippets of the current tree and the shared copies that match
  // `keyword` under `filter` (none: all fields, case-sensitive, plain text),
  // in tree order; an empty keyword returns them all. A pattern that does
  // not compile is Regex "Regex error: <the engine's text>". Read only.
  DbResult<std::vector<SnippetWithFiles>> search_snippets_with_files(
      std::string_view keyword, const std::optional<SearchFilter>& filter) const;
  // The same hits in `window` only, the same as the whole answer's there;
  // `passed`, when given, is shown those before it. Only the hits in the
  // window are copied, and the search stops at its end.
  DbResult<std::vector<SnippetWithFiles>> search_snippets_with_files(
      std::string_view keyword, const std::optional<SearchFilter>& filter,
      const SearchWindow& window, const PassedHit& passed = {}) const;
  // The same hits as `search_snippets_with_files`, without copying them:
  // for a caller that reads each hit once, or only some of its fields.
  DbResult<SearchHits> search_hits(std::string_view keyword, const std::optional<SearchFilter>& filter,
                                   const SearchWindow& window = {},
                                   const PassedHit& passed = {}) const;
  DbResult<std::vector<Snippet>> search_snippets(std::string_view keyword,
                                                 const std::optional<SearchFilter>& filter) const;
  // Files whose content, name or abbreviation holds `keyword`, ignoring case.
  DbResult<std::vector<File>> search_files(std::string_view keyword) const;
  // A place to search opened: what every search walks is made on the
  // handle's own thread, if the store changed since it was made or it was
  // let go, and the call returns at once. A search meanwhile waits for
  // that one build; it finds what a search without it finds. The quiet
  // after which it goes starts from the build's end.
  void prepare_search() const;
  // A place to search closed: the quiet starts again from now.
  void search_place_closed() const;

 protected:
  // Made only as a part of the handle; it holds no state of its own.
  Library() = default;
  ~Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

}  // namespace tvl_db
