// The changes of a snippet that are made whole: several parts of one change,
// each as its own operation stages it, committed as one batch, so that a
// part that fails leaves none of the others behind.

#include "database_state.h"
#include "database_steps.h"
#include "library_settings.h"
#include "orvane_utils/log.h"
#include "tree_walk.h"

namespace tvl_db {

namespace {
constexpr std::string_view kBatchTarget = "tvl_db::snippet";
}  // namespace

DbResult<Snippet> Library::create_snippet_at(const NewSnippetPlace& place,
                                             std::string_view raw_snippet_json) {
  Snippet snippet;
  std::optional<std::string> remember;
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    auto settings = library_settings(whole(this));
    if (!settings) return std::unexpected(std::move(settings.error()));
    std::string group_key;
    if (place.group_key) {
      group_key = *place.group_key;
    } else {
      auto staged = stage_mcp_group(w);
      if (!staged) return std::unexpected(std::move(staged.error()));
      group_key = staged->key;
      if (staged->remember) remember = group_key;
    }
    const std::string now = timestamp(whole(this));
    auto made = stage_new_snippet(w, group_key, raw_snippet_json, *settings, now);
    if (!made) return std::unexpected(std::move(made.error()));
    snippet = std::move(*made);
    if (place.in_step && snippet.flag != tvl_models::kSnippetInStep) {
      snippet.flag = tvl_models::kSnippetInStep;
      stage_record(w, snippet.key, snippet);
    }
    if (place.plugin) {
      const auto& position = place.plugin->entry_position;
      std::string entry;
      if (position && *position < snippet.files.size()) {
        entry = snippet.files[*position];
      } else if (!snippet.files.empty()) {
        entry = snippet.files.front();
      }
      snippet.plugin_mode = true;
      snippet.plugin_entry = std::move(entry);
      stage_record(w, snippet.key, snippet);
    }
    if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
    if (remember) {
      // Still under the library lock, so two callers agree on one group.
      if (auto done = remember_mcp_group(whole(this), *remember); !done) {
        orvane_utils::log::warn(kBatchTarget, "[DB] remembering the MCP group {} failed: {}",
                                *remember, done.error().text());
      }
    }
  }
  if (auto done = finish_change(whole(this), true); !done)
    return std::unexpected(std::move(done.error()));
  return snippet;
}

DbResult<std::optional<Snippet>> Library::change_snippet(std::string_view key,
                                                         const SnippetChange& change) {
  bool rebuild = false;
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    auto settings = library_settings(whole(this));
    if (!settings) return std::unexpected(std::move(settings.error()));
    const std::string now = timestamp(whole(this));
    auto present = read_record<Snippet>(w, key);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) return std::optional<Snippet>{};
    if (change.description) {
      auto done = stage_snippet_description(w, key, *change.description, *settings, now);
      if (!done) return std::unexpected(std::move(done.error()));
    }
    if (change.files) {
      auto done = stage_replace_snippet_files(w, key, *change.files, *settings, now);
      if (!done) return std::unexpected(std::move(done.error()));
      rebuild = true;
    }
    if (change.group_key) {
      auto done = stage_move_snippet(w, key, *change.group_key, *settings, now);
      if (!done) return std::unexpected(std::move(done.error()));
      rebuild = true;
    }
    if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  }
  if (auto done = finish_change(whole(this), rebuild); !done)
    return std::unexpected(std::move(done.error()));
  return get_snippet(key);
}

}  // namespace tvl_db
