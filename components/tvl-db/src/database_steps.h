#pragma once

// Steps the parts of the handle share: the clock of the library's time
// stamps, the ending of a library change, the settings the library acts on,
// and the staged steps that several changes are built of. Steps that take
// `PendingWrites` only stage; the caller holds the library lock and commits.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library_settings.h"
#include "pending_writes.h"
#include "tvl_db/database.h"

namespace tvl_db {

// --- library_change.cpp ---------------------------------------------------------
tvl_models::TimePoint now(const Database& db);
std::string timestamp(const Database& db);
// `now` in milliseconds since the epoch, 0 before it.
std::int64_t now_ms(const Database& db);
// Flushes, then rebuilds the trigger list when asked.
DbResult<void> finish_change(Database& db, bool rebuild_triggers);

// --- config.cpp -------------------------------------------------------------------
// The settings the library acts on.
DbResult<LibrarySettings> library_settings(Database& db);
// Remembers the plug-in group in the settings (flushed).
DbResult<void> remember_mcp_group(Database& db, std::string_view key);

// --- staged steps of the library ------------------------------------------------
// (snippet.cpp)
DbResult<std::optional<Snippet>> stage_snippet_flag(PendingWrites& w, std::string_view key,
                                                    std::int32_t flag);
DbResult<void> stage_delete_snippet(PendingWrites& w, std::string_view key, bool force_local);
// A new snippet from the JSON text of a RawSnippet, last in the group
// (snippet.cpp).
DbResult<Snippet> stage_new_snippet(PendingWrites& w, std::string_view group_key,
                                    std::string_view raw_snippet_json,
                                    const LibrarySettings& settings, const std::string& now);
// The parts of a snippet's change, each as its own operation makes it:
// none when the snippet is absent (snippet.cpp, file.cpp).
DbResult<std::optional<Snippet>> stage_snippet_description(PendingWrites& w, std::string_view key,
                                                           std::string_view description,
                                                           const LibrarySettings& settings,
                                                           const std::string& now);
DbResult<std::optional<Snippet>> stage_move_snippet(PendingWrites& w, std::string_view key,
                                                    std::string_view target_key,
                                                    const LibrarySettings& settings,
                                                    const std::string& now);
DbResult<std::optional<Snippet>> stage_replace_snippet_files(PendingWrites& w,
                                                             std::string_view snippet_key,
                                                             const std::vector<FileInput>& inputs,
                                                             const LibrarySettings& settings,
                                                             const std::string& now);
// (group.cpp)
// The "MCP Plugins" group under the current root, with the root, staged
// when missing; `remember` when the settings do not name it yet.
struct StagedMcpGroup {
  std::string key;
  bool remember = false;
};
DbResult<StagedMcpGroup> stage_mcp_group(PendingWrites& w);
DbResult<void> stage_flag_snippets_under(PendingWrites& w, std::string_view group_key);
// The group with its child groups and snippets, and its entry in its parent.
DbResult<void> stage_delete_group(PendingWrites& w, std::string_view key);
// (personal.cpp)
DbResult<void> stage_group_tombstone(PendingWrites& w, std::string_view group_key);
// Stages the removal of the library and the personal sync state and a new
// empty root of the current account (restore.cpp); with `keep`, the keys
// for which it is true stay.
DbResult<void> stage_delete_all(PendingWrites& w, const std::function<bool(std::string_view)>& keep = {});

// The clipboard part of a restore or a merge import: `replace` empties the
// history first and stores every item; otherwise an item is stored when its
// id is new or its stored entry is older. Commits `w` together with it (one
// batch) under the clipboard lock, then updates the search index. The
// number of items stored (clipboard.cpp). The items are moved from, so that
// a large history is not held twice while it is written.
struct ClipboardImport {
  std::vector<ClipboardItem> items;
  bool replace = false;
  std::optional<ClipboardConfig> config;
};
DbResult<std::uint32_t> commit_with_clipboard(PendingWrites& w, ClipboardImport clipboard);

}  // namespace tvl_db
