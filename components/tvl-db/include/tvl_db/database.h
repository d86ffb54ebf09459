#pragma once

// The local database: one embedded ordered key-value store in a directory,
// holding every piece of the application's local data under string keys (a
// prefix and an id, or a fixed key) with compact JSON values.
//
// One `Database` per process, shared by every thread: every operation may
// be called from any thread at the same time. Plain writes (`put`,
// `remove_key`) are visible at once and become durable with `flush`, which
// then calls the on-flush hook. A missing record is not an error: getters
// answer none.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_db/clipboard_index.h"
#include "tvl_db/credential_vault.h"
#include "tvl_db/error.h"
#include "tvl_db/general_error.h"
#include "tvl_db/hooks.h"
#include "tvl_models/ai_conversation.h"
#include "tvl_models/capture_config.h"
#include "tvl_models/clipboard_config.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_models/cloud_state.h"
#include "tvl_models/config.h"
#include "tvl_models/file.h"
#include "tvl_models/file_version.h"
#include "tvl_models/group.h"
#include "tvl_models/search_filter.h"
#include "tvl_models/snippet.h"
#include "tvl_models/sync_log.h"
#include "tvl_models/time_stamp.h"
#include "tvl_models/trigger_file.h"

namespace tvl_db {

class Store;
class PendingWrites;
struct LibrarySettings;
struct SearchView;
class LibraryCache;
class LibrarySnapshot;

using tvl_models::CaptureConfig;
using tvl_models::ClipboardConfig;
using tvl_models::ClipboardGroup;
using tvl_models::ClipboardItem;
using tvl_models::Config;
using tvl_models::CreateFileVersionInput;
using tvl_models::ExpandIn;
using tvl_models::File;
using tvl_models::FileInput;
using tvl_models::FileVersion;
using tvl_models::Group;
using tvl_models::SearchFilter;
using tvl_models::Snippet;
using tvl_models::SnippetWithFiles;
using tvl_models::AiConversation;
using tvl_models::AiConversationMessage;
using tvl_models::AiConversationSummary;
using tvl_models::AiMessageAttachment;
using tvl_models::PersonalGistState;
using tvl_models::PersonalGroupState;
using tvl_models::PersonalParentOrderState;
using tvl_models::SharedGroupState;
using tvl_models::SyncLog;
using tvl_models::SyncLogDetails;

// The trigger list as handed out: an immutable snapshot shared by every
// reader; a rebuild installs a new one and never changes an old one.
using TriggerList = std::shared_ptr<const std::vector<TriggerEntry>>;

template <typename T>
using DbResult = std::expected<T, DbError>;

// One write of an atomic batch: a value to store, or none to remove the key.
struct KeyWrite {
  std::string key;
  std::optional<std::string> value;
};

// The switches of a backup document.
struct BackupOptions {
  // Adds the clipboard history ("clipboardItems") and its settings.
  bool include_clipboard = false;
  // With `include_clipboard`: only the favourite entries.
  bool clipboard_favorites_only = false;
  // Writes the settings without their credentials.
  bool for_remote = false;
};

// What an import stored: library records and inserted clipboard entries.
struct ImportResult {
  std::uint32_t groups = 0;
  std::uint32_t snippets = 0;
  std::uint32_t files = 0;
  std::uint32_t clipboard_items = 0;
};

// A parent group with the ordered keys of its child groups, as the personal
// cloud sync pushes it.
struct ParentOrderPayload {
  std::string parent_key;
  std::vector<std::string> child_keys;
  bool operator==(const ParentOrderPayload&) const = default;
};

struct OpenOptions {
  // Size of the store's address-space map to begin with; it doubles
  // whenever it fills.
  std::size_t initial_map_size = std::size_t{1} << 30;
  // The clock of every time stamp the library writes (snippets, file
  // versions); the system clock when empty. Tests inject their own.
  std::function<tvl_models::TimePoint()> clock;
  // Where the key of the credentials in the settings is kept: an empty key
  // file means "credentials.key" in the store's folder, an empty label the
  // store's path. The key is looked up at the first settings access.
  CredentialVault::Options credentials;
};

class Database {
 public:
  // Opens (creating when missing) the store in the directory `path`. A
  // missing directory is made, readable by its owner only (mode 0700).
  // Fails with Store and builds nothing.
  static DbResult<std::unique_ptr<Database>> open(const std::string& path,
                                                  const OpenOptions& options = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // --- raw keys and values ------------------------------------------------
  // The value under `key`; bytes that are not UTF-8 read as U+FFFD.
  DbResult<std::optional<std::string>> get(std::string_view key) const;
  // Stores `value` under `key`, replacing what was there. Not flushed.
  DbResult<void> put(std::string_view key, std::string_view value);
  // Removes `key`; an absent key is no error. Not flushed.
  DbResult<void> remove_key(std::string_view key);
  // Applies every write together or none of them. Not flushed.
  DbResult<void> apply(const std::vector<KeyWrite>& writes);
  // Makes every earlier write durable, then calls the on-flush hook.
  DbResult<void> flush();
  // The keys that begin with `prefix`, in ascending byte order, at most
  // `limit` of them but at least one when any matches (limit 0 included).
  DbResult<std::vector<std::string>> get_with_prefix(std::string_view prefix,
                                                      std::size_t limit) const;
  // Pairs of key and value under `prefix`, in key order.
  DbResult<std::vector<std::pair<std::string, std::string>>> scan_prefix(
      std::string_view prefix) const;

  // --- current account -----------------------------------------------------
  // "local" until `set_user_id`.
  std::string get_user_id() const;
  void set_user_id(std::string_view id);

  // ===== Settings (config.cpp) ==============================================
  // One settings record serves every account. Each operation here holds the
  // settings lock for its whole read-change-write, so concurrent changes
  // never undo each other; change the record with `update_config`. The
  // credentials of the record are stored encrypted and handed out plain.
  // Writes are flushed. Errors: Store, Serialization (a stored record that
  // does not read), InvalidOperation (the credentials key is unusable).

  // The stored record; on first use the older per-account record moved to
  // the shared key, or a new default record with the machine id. A stored
  // auto-sync interval of 15 seconds is corrected to 600 once per store.
  DbResult<Config> get_config();
  // Replaces the record.
  DbResult<void> set_config(const Config& config);
  // Reads the record, applies `change` and writes it back, all under the
  // settings lock; returns the record as written. `change` must not call
  // the settings operations.
  DbResult<Config> update_config(const std::function<void(Config&)>& change);
  // Code-host access tokens; none clears the token.
  DbResult<void> set_github_token(const std::optional<std::string>& token);
  DbResult<void> set_gitee_token(const std::optional<std::string>& token);
  // The capture settings; the defaults (not stored) while none are stored.
  DbResult<CaptureConfig> get_capture_config() const;
  DbResult<void> set_capture_config(const CaptureConfig& config);

  // ===== The snippet library ================================================
  // Groups, snippets, files and file versions. Every change of the library
  // (the operations below that write) runs under one library lock and
  // applies its records as one atomic batch, so concurrent changes never
  // interleave and a crash never leaves half of one. Unless marked "not
  // flushed", a change is durable when it returns (the on-flush hook has
  // run), and a change that can alter expansion has rebuilt the trigger
  // list. A failed rebuild is returned although the change is stored.
  // Walks of the group tree enter each group once, so a group that lists
  // itself or an ancestor ends that branch. Keys in the shared namespace
  // read like any other. Errors: Store, Serialization, and the NotFound /
  // InvalidOperation texts named per operation.

  // --- group tree (group.cpp) ----------------------------------------------
  DbResult<std::optional<Group>> get_group(std::string_view key) const;
  // The root group of the current account ("group_root_id_" + user id).
  DbResult<std::optional<Group>> get_root_group() const;
  // Makes sure the current account's root group exists; its key. Not flushed.
  DbResult<std::string> create_root_group();
  // Every ordinary group reachable from the root, each before its
  // descendants, then the root itself; empty without a root.
  DbResult<std::vector<Group>> get_groups() const;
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
  // parked behind a stored shared copy.
  DbResult<std::vector<Snippet>> get_group_all_snippets(std::string_view key) const;
  DbResult<std::vector<Snippet>> get_group_all_snippets_visible(std::string_view key) const;
  // The key of the "MCP Plugins" group under the current root, created when
  // missing and remembered in the settings. NotFound "Root group <key> not
  // found after creation".
  DbResult<std::string> get_or_create_mcp_group();

  // --- trigger list (trigger.cpp) --------------------------------------------
  // The current snapshot; never touches the store. Empty until the first
  // rebuild. Cheap enough for every key event.
  TriggerList get_triggers() const;
  // Rebuilds the list from the current tree and the shared copies, installs
  // it unless a rebuild that started later is already installed, then calls
  // the on-reset-triggers hook with it; returns the list it built. On error
  // the installed list stays.
  DbResult<TriggerList> reset_triggers();

  // --- snippets (snippet.cpp) -------------------------------------------------
  // With `files` cut to the live files (present, valid 1).
  DbResult<std::optional<Snippet>> get_snippet(std::string_view key) const;
  // As stored.
  DbResult<std::optional<Snippet>> get_snippet_raw(std::string_view key) const;
  // Every snippet of the current tree, shared ones included (live lists).
  DbResult<std::vector<Snippet>> get_snippets() const;
  // Every snippet of the current tree as stored, ordinary keys only.
  DbResult<std::vector<Snippet>> get_snippets_raw() const;
  // A new snippet from the JSON text of a RawSnippet, last in the group.
  // NotFound "Group not found: <key>"; a bad text is Serialization.
  DbResult<Snippet> create_snippet(std::string_view group_key, std::string_view raw_snippet_json);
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
  // Records the remote copy: gid, raw address, flag 0. Absent: no error.
  DbResult<void> update_snippet_cloud_metadata(std::string_view key, std::string_view gid,
                                               const std::optional<std::string>& raw_url);

  // --- files (file.cpp) ---------------------------------------------------------
  DbResult<std::optional<File>> get_file(std::string_view key) const;
  // The files of `keys` in order whose valid is not 0 (repeats repeated).
  DbResult<std::vector<File>> get_files_by_snippet(const std::vector<std::string>& keys) const;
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
  DbResult<std::vector<Snippet>> search_snippets(std::string_view keyword,
                                                 const std::optional<SearchFilter>& filter) const;
  // Files whose content, name or abbreviation holds `keyword`, ignoring case.
  DbResult<std::vector<File>> search_files(std::string_view keyword) const;

  // ===== Backups, import and restore =========================================
  // A backup document is one pretty-printed JSON object with every object's
  // keys in byte order: "version" "3.0", "timestamp", "account_type",
  // "config", "root_group" and the "groups", "snippets" and "files" of the
  // current account's tree in walk order (shared copies never), plus
  // "clipboardItems" and "clipboardConfig" when asked. Import and restore
  // read and check the whole document before they change anything and then
  // apply it in one atomic batch under the library lock (a bad document
  // changes nothing); they flush and rebuild the trigger list. A record of
  // the document is stored only under a key of its own kind: a group,
  // snippet or file whose key does not fit is refused with InvalidOperation
  // "Backup <kind> key does not fit its kind: <key>".

  // (backup.cpp) Read only. Errors: Store, Serialization. An unreadable
  // clipboard history or clipboard setting is logged and left empty or at
  // its defaults.
  DbResult<std::string> backup_with_options(const BackupOptions& options);
  // With the whole clipboard history and the settings as stored.
  DbResult<std::string> backup();
  // (backup_import.cpp) Brings a document into the current account.
  // Overwrite: empties the library and stores the records under their own
  // keys (shared-namespace records skipped), re-parenting the document's
  // root to the current one; the clipboard history is untouched. Merge:
  // keeps the library and adds every record under a new key, as new local
  // snippets (no gist link, not yet pushed), and adds clipboard entries that
  // are missing or newer by id. Errors: Serialization (not JSON, a record
  // that does not read), InvalidOperation "Unsupported backup version: …",
  // "Backup account type '…' does not match current '…'", "No snippet data
  // found in backup file", "Current root group not found", Store.
  DbResult<ImportResult> import_backup(std::string_view document, bool overwrite);
  // (restore.cpp) Replaces the library with the document's records under
  // their own keys; a document that carries "clipboardItems" also replaces
  // the clipboard history, and its "clipboardConfig" the history settings.
  // Neither the version, the account kind nor the settings are looked at.
  // Errors: Serialization, InvalidOperation (misfit key, "Backup document
  // is not a JSON object"), Store.
  DbResult<void> restore(std::string_view document);
  // Empties the library and the personal cloud-sync state and leaves an
  // empty root group of the current account; everything else stays.
  DbResult<void> delete_all_data();

  // ===== Cloud shared groups (shared.cpp) =====================================
  // Read-only copies of the groups shared through the cloud: for shared id
  // S, "shared_group_id_" + S, "shared_snippet_id_" + S + "_" + source key,
  // "shared_file_id_" + S + "_" + source key, and the state under
  // "shared_group_state:" + S. The writers below run under the library lock,
  // apply each call as one atomic batch and flush; none rebuilds the trigger
  // list unless said. Errors: Store, Serialization.

  // True for keys of the read-only shared namespace.
  static bool is_shared_key(std::string_view key);
  // The stored shared group copies, by shared id.
  DbResult<std::vector<Group>> get_shared_groups() const;
  // The shared ids of the stored copies.
  DbResult<std::set<std::string, std::less<>>> active_shared_server_ids() const;
  // A personal group linked to a shared group whose copy is stored.
  static bool is_parked_personal_group(const Group& group,
                                       const std::set<std::string, std::less<>>& shared_ids);
  DbResult<std::optional<SharedGroupState>> get_shared_group_state(std::string_view shared_id) const;
  // In key order; one state that does not read fails the listing.
  DbResult<std::vector<SharedGroupState>> list_shared_group_states() const;
  // Replaces the whole copy of the shared group `state.group_id` with the
  // cloud's records (their own keys as the sharer holds them: snippets
  // "snippet_id_…", files "file_id_…", InvalidOperation otherwise); overlays
  // stored earlier stay unless `state` brings its own. Links the sharer's
  // own personal group to it.
  DbResult<void> write_shared_group(const SharedGroupState& state, const Group& group,
                                    const std::vector<Snippet>& snippets,
                                    const std::vector<File>& files);
  // Removes one shared group's copy and state and unlinks the personal
  // groups parked under it.
  DbResult<void> remove_shared_group(std::string_view shared_id);
  // Removes every copy and state; unlinks every linked personal group of
  // the current account.
  DbResult<void> clear_shared_groups();
  // Sets the local prefix and/or scope of a shared group copy and rebuilds
  // the trigger list; none when its state or copy is missing.
  // InvalidOperation "Not a shared group key: <key>".
  DbResult<std::optional<Group>> set_shared_group_overlay(std::string_view group_key,
                                                          const std::optional<std::string>& prefix,
                                                          const std::optional<ExpandIn>& expand_in);
  // True when the stored level changed.
  DbResult<bool> update_shared_group_level(std::string_view shared_id, std::string_view level);
  // Sets or clears the link of a personal group; true when rewritten.
  // Flushed.
  DbResult<bool> set_personal_group_shared_id(std::string_view group_key,
                                              const std::optional<std::string>& shared_id);
  // Links the sharer's personal groups to their stored shared copies again;
  // true when any group was rewritten.
  DbResult<bool> repark_personal_groups_from_shared_cache();

  // ===== Personal cloud-sync state (personal.cpp) ==============================
  // The bookkeeping of the personal cloud sync, stored unchanged under
  // "tvlcloud_gist_state:", "tvlcloud_group_state:" and
  // "tvlcloud_order_state:" + the record's own id. Not flushed. Listings
  // fail as a whole on a value that does not read. Errors: Store,
  // Serialization.
  DbResult<std::optional<PersonalGistState>> get_personal_gist_state(std::string_view snippet_id) const;
  DbResult<void> put_personal_gist_state(const PersonalGistState& state);
  DbResult<std::vector<PersonalGistState>> list_personal_gist_states() const;
  DbResult<void> delete_personal_gist_state(std::string_view snippet_id);
  DbResult<std::optional<PersonalGroupState>> get_personal_group_state(std::string_view group_id) const;
  DbResult<void> put_personal_group_state(const PersonalGroupState& state);
  DbResult<std::vector<PersonalGroupState>> list_personal_group_states() const;
  DbResult<void> delete_personal_group_state(std::string_view group_id);
  DbResult<std::optional<PersonalParentOrderState>> get_personal_order_state(
      std::string_view parent_key) const;
  DbResult<void> put_personal_order_state(const PersonalParentOrderState& state);
  // Leaves a deletion marker for a personal group that has no sync state
  // yet; other keys and groups with a state are left alone. Not flushed.
  DbResult<void> mark_personal_group_tombstone(std::string_view group_key);

  // --- applying cloud data to the tree (personal_groups.cpp) --------------------
  // These run under the library lock, not flushed, no trigger rebuild (the
  // sync run does both), and never touch the shared namespace. A rewritten
  // children list holds child groups first, other keys next, snippets last.

  // The local parent of a cloud parent id: a "group_id_" key as given, else
  // the current root key (empty without a root). Never fails.
  std::string resolve_personal_parent_id(const std::optional<std::string>& cloud_parent_id) const;
  // Creates or updates a personal group from cloud metadata; a move into
  // its own subtree is not made. True when anything was written.
  DbResult<bool> upsert_personal_group_meta(std::string_view group_key, std::string_view title,
                                            const std::optional<std::string>& cloud_parent_id,
                                            const std::optional<std::string>& prefix,
                                            std::optional<std::int32_t> position);
  // Puts the parent's child groups in the cloud's order (groups the cloud
  // names that belong elsewhere leave this parent). True when rewritten.
  DbResult<bool> apply_personal_parent_order(const std::optional<std::string>& cloud_parent_id,
                                             const std::vector<std::string>& child_ids);
  // The number of personal child groups before `group` in its parent; 0
  // when unknown. Never fails.
  std::uint64_t personal_group_sibling_sort(const Group& group) const;
  // Lists each group in its parent when the parent does not; true when any
  // parent was rewritten.
  DbResult<bool> relink_personal_group_parents(const std::vector<std::string>& group_keys);
  // The child-group orders to push: the root's first, then each group's;
  // an empty order only for a parent with a stored order state.
  DbResult<std::vector<ParentOrderPayload>> personal_parent_order_payloads() const;

  // --- (personal_snippets.cpp) ----------------------------------------------------
  // Stores the cloud's snippet and files (blank files dropped, local scope,
  // hot key and voice aliases kept where the cloud leaves them empty, stale
  // files removed) as in step with no gist link, and lists it in its group
  // (the root when the group is missing). Keys must fit their kind
  // (InvalidOperation "Cloud <kind> key does not fit its kind: <key>",
  // nothing written). Not flushed.
  DbResult<void> upsert_personal_snippet_from_cloud(const Snippet& snippet,
                                                    const std::vector<File>& files);
  // Deletes a snippet for good with its files and their versions; flushed.
  DbResult<void> delete_personal_snippet_local(std::string_view snippet_key);
  // Makes every group list each of its existing snippets exactly once; true
  // when any group was rewritten. Not flushed.
  DbResult<bool> repair_personal_snippet_membership();

  // ===== AI conversations (ai_conversation.cpp) ================================
  // Headers under "ai_conv:" + id and in the list "ai_conversation_list"
  // (newest change first), messages as one list under "ai_msg:" + id (the
  // newest 100). Ids are "conv_"/"msg_" + milliseconds, unique within this
  // handle even when made in the same millisecond. Errors are texts: the
  // store's ("Database error: …") or the JSON layer's; a stored list or
  // header that does not read is an error and is never replaced. Not
  // flushed.
  using AiResult = std::expected<void, std::string>;
  template <typename T>
  using AiResultOf = std::expected<T, std::string>;

  // The headers not archived, in stored order.
  AiResultOf<std::vector<AiConversationSummary>> get_ai_conversations() const;
  // Titled "New Chat" when no title is given.
  AiResultOf<AiConversation> create_ai_conversation(const std::optional<std::string>& title);
  // Removes the header, its messages and its list entry. With
  // `image_dir`, also removes the attachment files of its messages that lie
  // inside that folder (any other path is left alone).
  AiResult delete_ai_conversation(std::string_view id,
                                  const std::optional<std::filesystem::path>& image_dir = {});
  // Appends a message (a conversation without header keeps its messages
  // all the same) and updates the header's count and time.
  AiResultOf<AiConversationMessage> add_ai_conversation_message(
      std::string_view conversation_id, std::string_view role, std::string_view content,
      const std::optional<std::string>& skill_id,
      const std::optional<std::vector<AiMessageAttachment>>& attachments);
  // Oldest first.
  AiResultOf<std::vector<AiConversationMessage>> get_ai_conversation_messages(
      std::string_view conversation_id) const;
  // Absent header: nothing happens.
  AiResult update_ai_conversation_title(std::string_view id, std::string_view title);
  // Removes every message (and, with `image_dir`, their attachment files
  // inside that folder); count 0.
  AiResult clear_ai_conversation_messages(
      std::string_view id, const std::optional<std::filesystem::path>& image_dir = {});
  // Replaces one message's content and attachments; "Message not found:
  // <id>".
  AiResultOf<AiConversationMessage> update_ai_conversation_message(
      std::string_view conversation_id, std::string_view message_id, std::string_view content,
      const std::optional<std::vector<AiMessageAttachment>>& attachments);

  // ===== Sync log (sync_log.cpp) ==============================================
  // One entry per sync run under its id ("sync_log_" + UUID), the newest
  // 100 kept. Errors: Store, Serialization.

  // Stores an entry stamped now; the addition that passes 100 entries
  // removes the oldest and flushes.
  DbResult<SyncLog> add_sync_log(std::string_view action, std::string_view status,
                                 std::string_view message,
                                 const std::optional<SyncLogDetails>& details);
  // Newest first (of the first 200 keys); values that do not read skipped.
  DbResult<std::vector<SyncLog>> get_sync_logs() const;
  DbResult<std::vector<SyncLog>> get_recent_sync_logs(std::size_t limit) const;
  // Removes every entry; flushed.
  DbResult<void> clear_sync_logs();

  // ===== Clipboard history (clipboard.cpp) ====================================
  // One record per copied item under "clipboard:" + its id, one entry per
  // content under "clipboard_hash:" + its hash naming an item with that
  // content, and the history's settings. Every operation fails with
  // GeneralError carrying the store's or the JSON layer's own text. Writes
  // are serialised with each other (not with readers), applied as one atomic
  // batch each, keep the search index current whether or not it is ready,
  // and are durable when they return (the on-flush hook has run). Pages,
  // counts and searches read through the index once it is ready, and scan
  // the whole history until then; a record that does not read is skipped.

  // Newest first, of `group` (all when none), favourites only when asked;
  // `offset` items skipped, then at most `limit` (0: all the rest).
  GeneralResult<std::vector<ClipboardItem>> get_clipboard_history(
      std::size_t limit, std::size_t offset, std::optional<ClipboardGroup> group,
      bool favorites_only) const;
  // The items matching `query`, newest first, paged like the history. With
  // the index ready an item matches when each word of the query is part of
  // one of its words (text items: search text and note; image and file
  // items: note); a query without words finds nothing, and at most the 500
  // newest matches (or `offset` + `limit` when more) are paged. Until then
  // an item matches when its lower-cased search text (text items) or note
  // (other items) holds the lower-cased query.
  GeneralResult<std::vector<ClipboardItem>> search_clipboard_history(std::string_view query,
                                                                     std::size_t limit,
                                                                     std::size_t offset) const;
  // How many items pass the filters and, when `query` is not empty, match it
  // as in the search (at most 10,000 counted that way with the index ready).
  GeneralResult<std::size_t> get_clipboard_count(std::optional<ClipboardGroup> group,
                                                 bool favorites_only,
                                                 const std::optional<std::string>& query) const;
  GeneralResult<std::optional<ClipboardItem>> get_clipboard_item(std::string_view id) const;
  // Stores `item` under its id with `hash` set to the hash of its value,
  // replacing an item of that id, and makes it the item the duplicate lookup
  // finds for its content. Fails without writing when the id is not UTF-8.
  GeneralResult<void> insert_clipboard_item(const ClipboardItem& item);
  // Changes the fields given; `update_time` makes the item the newest. An
  // unknown id writes nothing and succeeds.
  GeneralResult<void> update_clipboard_item(std::string_view id, std::optional<bool> favorite,
                                            const std::optional<std::string>& note,
                                            bool update_time,
                                            const std::optional<std::string>& value,
                                            const std::optional<std::string>& search);
  // Removes the item; an unknown id succeeds. Another item with the same
  // content stays findable by the duplicate lookup.
  GeneralResult<void> delete_clipboard_item(std::string_view id);
  // Removes every item and hash entry (not the settings); the number of
  // items removed.
  GeneralResult<std::uint32_t> clear_clipboard_history();
  // An item whose value is exactly `value`; none when there is none.
  GeneralResult<std::optional<ClipboardItem>> find_duplicate_clipboard(std::string_view value) const;
  // Keeps the newest `max_count` items and drops those older than
  // `max_days` days (0: no such limit); favourites always stay. The number
  // of items removed.
  GeneralResult<std::uint32_t> cleanup_clipboard_history(std::uint32_t max_count,
                                                          std::uint32_t max_days);
  // Rebuilds every hash entry and corrects every stored hash, once per
  // store (until the scheme marker changes); the number of records
  // rewritten, 0 when the marker was current.
  GeneralResult<std::uint32_t> migrate_clipboard_hashes();
  // Builds the search index from the store and makes it ready; the number
  // of items indexed. Writes wait while it runs.
  GeneralResult<std::uint32_t> rebuild_clipboard_index();
  // The stored settings, or the defaults while none are stored; a stored
  // value that does not read is an error.
  GeneralResult<ClipboardConfig> get_clipboard_config() const;
  GeneralResult<void> set_clipboard_config(const ClipboardConfig& config);

 private:
  explicit Database(std::unique_ptr<Store> store);

  // The full walks' copy of the library (library_snapshot.cpp).
  friend class LibraryCache;
  friend class LibrarySnapshot;
  std::unique_ptr<LibraryCache> library_cache_;

  std::unique_ptr<Store> store_;
  // Counts the writes of this handle, bumped after each write is visible:
  // what was read while it stayed the same is still current.
  std::atomic<std::uint64_t> write_count_{0};
  mutable std::shared_mutex user_id_mutex_;
  std::string user_id_ = "local";

  // --- library internals ------------------------------------------------------
  tvl_models::TimePoint now() const;
  std::string timestamp() const;
  // The settings the library acts on.
  DbResult<LibrarySettings> library_settings();
  // Remembers the plug-in group in the settings (flushed).
  DbResult<void> remember_mcp_group(std::string_view key);
  // Steps shared by several operations, on writes staged under the library
  // lock.
  DbResult<std::optional<Snippet>> stage_snippet_flag(PendingWrites& w, std::string_view key,
                                                      std::int32_t flag);
  DbResult<void> stage_flag_snippets_under(PendingWrites& w, std::string_view group_key);
  DbResult<void> stage_delete_snippet(PendingWrites& w, std::string_view key, bool force_local);
  DbResult<void> stage_delete_group(PendingWrites& w, std::string_view key);
  DbResult<Group> stage_create_group(PendingWrites& w, std::string_view title,
                                     std::string_view parent_key);
  DbResult<void> stage_group_tombstone(PendingWrites& w, std::string_view group_key);
  // Flushes, then rebuilds the trigger list when asked.
  DbResult<void> finish_change(bool rebuild_triggers);
  // Reads, changes and writes one group under the library lock.
  DbResult<std::optional<Group>> change_group(std::string_view key,
                                              const std::function<void(Group&)>& change,
                                              bool rebuild_triggers, bool flag_snippets);

  // --- settings internals (under config_mutex_) -------------------------------
  DbResult<Config> load_config_locked();
  DbResult<void> store_config_locked(const Config& config);
  DbResult<const CredentialVault*> vault_locked();

  std::mutex config_mutex_;
  std::string path_;
  CredentialVault::Options vault_options_;
  std::unique_ptr<CredentialVault> vault_;  // opened at first use

  std::function<tvl_models::TimePoint()> clock_;
  // Serialises the changes of the library.
  std::mutex library_mutex_;

  // The trigger snapshot. `triggers_mutex_` guards only the pointer swap and
  // copy; `publish_mutex_` orders installs with their hook calls, so the hook
  // always sees lists in install order.
  mutable std::mutex triggers_mutex_;
  TriggerList triggers_ = std::make_shared<const std::vector<TriggerEntry>>();
  std::mutex publish_mutex_;
  std::atomic<std::uint64_t> rebuilds_started_{0};
  std::uint64_t installed_rebuild_ = 0;  // under publish_mutex_

  // The library as the searches last walked it, reused while no write came
  // in between (search.cpp).
  DbResult<std::shared_ptr<const SearchView>> search_view() const;
  mutable std::mutex search_view_mutex_;
  mutable std::shared_ptr<const SearchView> search_view_;

  // --- backup internals ------------------------------------------------------------
  // Stages the removal of the library and the personal sync state and a new
  // empty root of the current account (restore.cpp).
  DbResult<void> stage_delete_all(PendingWrites& w);
  // The clipboard part of a restore or a merge import: `replace` empties
  // the history first and stores every item; otherwise an item is stored
  // when its id is new or its stored entry is older. Commits `w` together
  // with it (one batch) under the clipboard lock, then updates the search
  // index. The number of items stored (clipboard.cpp).
  struct ClipboardImport {
    std::vector<ClipboardItem> items;
    bool replace = false;
    std::optional<ClipboardConfig> config;
  };
  DbResult<std::uint32_t> commit_with_clipboard(PendingWrites& w, const ClipboardImport& clipboard);

  // --- shared groups internals (shared.cpp) ------------------------------------------
  DbResult<void> stage_clear_shared_group_keys(PendingWrites& w, std::string_view shared_id,
                                               bool unlink);
  DbResult<bool> stage_personal_group_shared_id(PendingWrites& w, std::string_view group_key,
                                                const std::optional<std::string>& shared_id);

  // --- AI conversations internals (ai_conversation.cpp) --------------------------------
  // A time in milliseconds for a new id: later than every id this handle
  // made before.
  std::int64_t next_ai_id_ms();
  std::int64_t now_ms() const;
  AiResult update_conversation_stats(std::string_view id, std::int32_t count);
  AiResult sync_conversation_list_entry(const AiConversation& header);
  // Held by the operations that rewrite a message list or the list of
  // conversations.
  std::mutex ai_lock_;
  std::mutex ai_id_mutex_;
  std::int64_t last_ai_id_ms_ = 0;  // under ai_id_mutex_

  // ===== Clipboard history internals (clipboard.cpp) =========================
  // Writes `item` (its hash already set) over `previous`, the record its id
  // held, under `clipboard_mutex_`.
  GeneralResult<void> write_clipboard_item_locked(const ClipboardItem& item,
                                                  const std::optional<ClipboardItem>& previous);
  // Every readable item, in key order.
  GeneralResult<std::vector<ClipboardItem>> scan_clipboard_items() const;
  // Orders clipboard writes (and index builds) one after another, so the
  // hash entries and the index always agree with the records.
  std::mutex clipboard_mutex_;
  ClipboardIndex clipboard_index_;
};

}  // namespace tvl_db
