// Snippets: reading, creating, copying, moving, deleting and the single-field
// updates.

#include <algorithm>

#include "database_state.h"
#include "database_steps.h"
#include "library_settings.h"
#include "library_snapshot.h"
#include "staged_steps.h"
#include "tree_walk.h"
#include "tvl_models/record_key.h"

namespace tvl_db {

using tvl_models::kSnippetChangedLocally;
using tvl_models::kSnippetCreatedLocally;
using tvl_models::kSnippetDeletedLocally;
using tvl_models::kSnippetInStep;

DbResult<std::optional<Snippet>> Library::get_snippet_raw(std::string_view key) const {
  return read_record<Snippet>(whole(this), key);
}

DbResult<std::optional<Snippet>> Library::get_snippet(std::string_view key) const {
  auto snippet = read_record<Snippet>(whole(this), key);
  if (snippet && *snippet) (*snippet)->files = keys_of(live_files(whole(this), (*snippet)->files));
  return snippet;
}

DbResult<std::vector<Snippet>> Library::get_snippets() const {
  // The whole tree: one scan instead of a store read per record.
  auto snapshot = LibrarySnapshot::load(whole(this));
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto live = live_snippets_under(*snapshot, keys::root_group(whole(this).get_user_id()), nullptr);
  if (!live) return std::unexpected(std::move(live.error()));
  return snippets_of(std::move(*live));
}

namespace {

// The snippets of the current tree as stored, each handed to `visit` as it
// is read until `visit` answers false; the first `kept_first` of them stay
// parsed in the library cache.
DbResult<void> walk_raw(const Database& db, const std::function<bool(Snippet&&)>& visit,
                        std::size_t kept_first) {
  auto snapshot = LibrarySnapshot::load(db);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto root = read_record<Group>(*snapshot, keys::root_group(db.get_user_id()));
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) return {};
  // The walk has no way out but an error: a stop asked for is one that is
  // not reported, so that no snippet after it is read.
  bool stopped = false;
  std::size_t met = 0;
  const auto read = [&](const std::string& key) -> DbResult<std::optional<Snippet>> {
    if (met++ >= kept_first) return read_record<Snippet>(*snapshot, key);
    auto kept = snapshot->shared_record<Snippet>(key);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (!*kept) return std::optional<Snippet>{};
    return std::optional<Snippet>(**kept);
  };
  auto done = walk_tree(
      *snapshot, std::move(**root), is_ordinary_group_key,
      [](const Group&) -> DbResult<void> { return {}; },
      [&](const Group&, const std::string& key) -> DbResult<void> {
        if (!keys::is_snippet(key)) return {};
        auto snippet = read(key);
        if (!snippet) {
          if (skip_unreadable(*snapshot, key, snippet.error())) return {};
          return std::unexpected(std::move(snippet.error()));
        }
        if (*snippet && !visit(std::move(**snippet))) {
          stopped = true;
          return std::unexpected(DbError::plain("stopped"));
        }
        return {};
      });
  if (!done && !stopped) return std::unexpected(std::move(done.error()));
  return {};
}

}  // namespace

DbResult<std::vector<Snippet>> Library::get_snippets_raw() const {
  std::vector<Snippet> out;
  // The whole list: nothing of it is kept parsed.
  auto done = walk_raw(
      whole(this),
      [&](Snippet&& snippet) {
        out.push_back(std::move(snippet));
        return true;
      },
      0);
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

DbResult<void> Library::walk_snippets_raw(const std::function<bool(Snippet&&)>& visit) const {
  // The first page's worth of snippets stay parsed, as the clients that
  // read the start of the list (the MCP tools' pages of 50) ask for them
  // again and again; the rest of a walk of the whole library is parsed for
  // the walk alone.
  constexpr std::size_t kKeptFirst = 256;
  return walk_raw(whole(this), visit, kKeptFirst);
}

DbResult<Snippet> stage_new_snippet(PendingWrites& w, std::string_view group_key,
                                    std::string_view raw_snippet_json,
                                    const LibrarySettings& settings, const std::string& now) {
  auto group = read_record<Group>(w, group_key);
  if (!group) return std::unexpected(std::move(group.error()));
  if (!*group) return std::unexpected(DbError::not_found("Group not found: " + std::string(group_key)));
  auto raw = tvl_models::RawSnippet::from_json(raw_snippet_json);
  if (!raw) return std::unexpected(DbError::serialization(raw.error().text()));

  Snippet snippet;
  snippet.key = tvl_models::new_record_key(tvl_models::kSnippetKeyPrefix);
  snippet.super_key = std::string(group_key);
  snippet.description = raw->description;
  snippet.created_at = now;
  snippet.updated_at = now;
  snippet.gid = raw->gid;
  snippet.raw_url = raw->raw_url;
  snippet.is_public = raw->is_public;
  snippet.flag = settings.is_sync_account() ? kSnippetCreatedLocally : kSnippetInStep;

  for (const auto& raw_file : raw->files) {
    const File file = raw_file.to_file(tvl_models::new_record_key(tvl_models::kFileKeyPrefix),
                                       snippet.key);
    stage_record(w, file.key, file);
    snippet.files.push_back(file.key);
  }
  stage_record(w, snippet.key, snippet);
  (*group)->children.push_back(snippet.key);
  stage_record(w, group_key, **group);
  return snippet;
}

DbResult<Snippet> Library::create_snippet(std::string_view group_key,
                                          std::string_view raw_snippet_json) {
  DbResult<Snippet> snippet;
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    auto settings = library_settings(whole(this));
    if (!settings) return std::unexpected(std::move(settings.error()));
    snippet = stage_new_snippet(w, group_key, raw_snippet_json, *settings, timestamp(whole(this)));
    if (!snippet) return snippet;
    if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  }
  if (auto done = finish_change(whole(this), true); !done)
    return std::unexpected(std::move(done.error()));
  return snippet;
}

DbResult<std::optional<Snippet>> Library::copy_snippet(std::string_view key) {
  Snippet copy;
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    auto source = read_live_snippet(w, key);
    if (!source) return std::unexpected(std::move(source.error()));
    if (!*source) return std::optional<Snippet>{};
    const Snippet& from = (*source)->snippet;

    const std::string now = timestamp(whole(this));
    copy.key = tvl_models::new_record_key(tvl_models::kSnippetKeyPrefix);
    copy.super_key = from.super_key;
    copy.description = from.description;
    copy.is_public = from.is_public;
    copy.raw_url = from.raw_url;
    copy.plugin_mode = from.plugin_mode;
    copy.created_at = now;
    copy.updated_at = now;
    copy.flag = kSnippetInStep;
    auto settings = library_settings(whole(this));
    if (!settings) return std::unexpected(std::move(settings.error()));
    if (settings->is_sync_account()) copy.flag = kSnippetCreatedLocally;

    for (File file : (*source)->files) {
      file.key = tvl_models::new_record_key(tvl_models::kFileKeyPrefix);
      file.super_key = copy.key;
      file.valid = 1;
      stage_record(w, file.key, file);
      copy.files.push_back(file.key);
    }
    stage_record(w, copy.key, copy);
    auto group = read_record<Group>(w, copy.super_key);
    if (!group) return std::unexpected(std::move(group.error()));
    if (*group) {
      (*group)->children.push_back(copy.key);
      stage_record(w, copy.super_key, **group);
    }
    if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  }
  if (auto done = finish_change(whole(this), true); !done)
    return std::unexpected(std::move(done.error()));
  return std::optional<Snippet>{std::move(copy)};
}

DbResult<std::optional<Snippet>> stage_move_snippet(PendingWrites& w, std::string_view key,
                                                    std::string_view target_key,
                                                    const LibrarySettings& settings,
                                                    const std::string& now) {
  auto snippet = read_snippet_for_change(w, key);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  if (!*snippet) return std::optional<Snippet>{};
  auto target = read_record<Group>(w, target_key);
  if (!target) return std::unexpected(std::move(target.error()));
  if (!*target) {
    return std::unexpected(DbError::not_found("Target group not found: " + std::string(target_key)));
  }
  if ((*snippet)->stored.super_key == target_key) return std::optional<Snippet>{(*snippet)->live_view()};

  if (auto done = stage_unlist_child(w, (*snippet)->stored.super_key, key); !done) {
    return std::unexpected(std::move(done.error()));
  }
  auto& children = (*target)->children;
  if (std::find(children.begin(), children.end(), key) == children.end()) {
    children.emplace_back(key);
    stage_record(w, target_key, **target);
  }
  (*snippet)->stored.super_key = std::string(target_key);
  (*snippet)->stored.updated_at = now;
  stage_record(w, key, (*snippet)->stored);
  Snippet moved = (*snippet)->live_view();
  if (settings.is_sync_account()) {
    if (auto flagged = stage_snippet_flag(w, key, kSnippetChangedLocally); !flagged) {
      return std::unexpected(std::move(flagged.error()));
    }
  }
  return std::optional<Snippet>{std::move(moved)};
}

DbResult<std::optional<Snippet>> Library::move_snippet(std::string_view key,
                                                       std::string_view target_key) {
  DbResult<std::optional<Snippet>> moved;
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    auto settings = library_settings(whole(this));
    if (!settings) return std::unexpected(std::move(settings.error()));
    moved = stage_move_snippet(w, key, target_key, *settings, timestamp(whole(this)));
    if (!moved || !*moved) return moved;
    if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  }
  if (auto done = finish_change(whole(this), true); !done)
    return std::unexpected(std::move(done.error()));
  return moved;
}

DbResult<void> stage_delete_snippet(PendingWrites& w, std::string_view key, bool force_local) {
  Database& db = w.db();
  auto snippet = read_snippet_for_change(w, key);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  if (!*snippet) return {};
  Snippet& stored = (*snippet)->stored;
  if (!force_local) {
    auto settings = library_settings(db);
    if (!settings) return std::unexpected(std::move(settings.error()));
    if (settings->is_sync_account() && stored.gid) {
      // The gist sync still has to remove the remote copy: keep a marker
      // that no group lists, with its files.
      stored.flag = kSnippetDeletedLocally;
      stored.updated_at = timestamp(db);
      stage_record(w, key, stored);
      return stage_unlist_child(w, stored.super_key, key);
    }
  }
  // Every listed file goes, live or waiting as not valid, so nothing is left
  // behind that no snippet lists.
  for (const auto& file_key : stored.files) {
    if (auto done = stage_delete_file_versions(w, file_key); !done) return done;
    w.remove(file_key);
  }
  w.remove(key);
  return stage_unlist_child(w, stored.super_key, key);
}

DbResult<void> Library::delete_snippet_inner(std::string_view key, bool force_local) {
  std::lock_guard lock(db_state(this).library_mutex);
  PendingWrites w(whole(this));
  if (auto done = stage_delete_snippet(w, key, force_local); !done) return done;
  return w.commit();
}

DbResult<void> Library::delete_snippet(std::string_view key) {
  if (auto done = delete_snippet_inner(key, false); !done) return done;
  return finish_change(whole(this), true);
}

DbResult<void> Library::delete_snippet_force_local(std::string_view key) {
  if (auto done = delete_snippet_inner(key, true); !done) return done;
  return finish_change(whole(this), true);
}

DbResult<std::optional<Snippet>> stage_snippet_flag(PendingWrites& w, std::string_view key,
                                                    std::int32_t flag) {
  Database& db = w.db();
  auto snippet = read_snippet_for_change(w, key);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  if (!*snippet) return std::optional<Snippet>{};
  (*snippet)->stored.flag = flag;
  (*snippet)->stored.updated_at = timestamp(db);
  stage_record(w, key, (*snippet)->stored);
  return std::optional<Snippet>{(*snippet)->live_view()};
}

DbResult<std::optional<Snippet>> Library::update_snippet_flag(std::string_view key,
                                                              std::int32_t flag) {
  std::lock_guard lock(db_state(this).library_mutex);
  PendingWrites w(whole(this));
  auto updated = stage_snippet_flag(w, key, flag);
  if (!updated) return updated;
  if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  return updated;
}

namespace {

// The description and plug-in updates: change, stamp, and mark a snippet
// that was in step as changed in a sync account. An unreadable settings
// record only skips the marking.
template <class Change>
DbResult<std::optional<Snippet>> update_snippet_fields(
    PendingWrites& w, std::string_view key, const std::string& now,
    const std::function<DbResult<LibrarySettings>()>& settings, Change change) {
  auto snippet = read_snippet_for_change(w, key);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  if (!*snippet) return std::optional<Snippet>{};
  Snippet& stored = (*snippet)->stored;
  change(stored);
  stored.updated_at = now;
  const Snippet result = (*snippet)->live_view();
  if (auto s = settings(); s && s->is_sync_account() && stored.flag == kSnippetInStep) {
    stored.flag = kSnippetChangedLocally;
  }
  stage_record(w, key, stored);
  return std::optional<Snippet>{result};
}

}  // namespace

DbResult<std::optional<Snippet>> stage_snippet_description(PendingWrites& w, std::string_view key,
                                                           std::string_view description,
                                                           const LibrarySettings& settings,
                                                           const std::string& now) {
  return update_snippet_fields(
      w, key, now, [&]() -> DbResult<LibrarySettings> { return settings; },
      [&](Snippet& s) { s.description = std::string(description); });
}

DbResult<std::optional<Snippet>> Library::update_snippet_description(std::string_view key,
                                                                     std::string_view description) {
  DbResult<std::optional<Snippet>> updated;
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    updated = update_snippet_fields(
        w, key, timestamp(whole(this)), [this] { return library_settings(whole(this)); },
        [&](Snippet& s) { s.description = std::string(description); });
    if (!updated || !*updated) return updated;
    if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  }
  if (auto done = whole(this).flush(); !done) return std::unexpected(std::move(done.error()));
  return updated;
}

DbResult<std::optional<Snippet>> Library::update_snippet_plugin_options(
    std::string_view key, std::optional<bool> plugin_mode,
    const std::optional<std::string>& plugin_entry) {
  DbResult<std::optional<Snippet>> updated;
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    updated = update_snippet_fields(
        w, key, timestamp(whole(this)), [this] { return library_settings(whole(this)); },
        [&](Snippet& s) {
          s.plugin_mode = plugin_mode;
          s.plugin_entry = plugin_entry;
        });
    if (!updated || !*updated) return updated;
    if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  }
  if (auto done = whole(this).flush(); !done) return std::unexpected(std::move(done.error()));
  return updated;
}

DbResult<void> Library::update_snippet_cloud_metadata(std::string_view key, std::string_view gid,
                                                      const std::optional<std::string>& raw_url) {
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    auto snippet = read_snippet_for_change(w, key);
    if (!snippet) return std::unexpected(std::move(snippet.error()));
    if (!*snippet) return {};
    Snippet& stored = (*snippet)->stored;
    stored.gid = std::string(gid);
    stored.raw_url = raw_url;
    stored.flag = kSnippetInStep;
    stored.updated_at = timestamp(whole(this));
    stage_record(w, key, stored);
    if (auto done = w.commit(); !done) return done;
  }
  return whole(this).flush();
}

DbResult<bool> Library::write_snippet_batch(std::string_view key, const SnippetBatchPlan& plan) {
  std::lock_guard lock(db_state(this).library_mutex);
  auto stored = read_record<Snippet>(whole(this), key);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return false;
  auto writes = plan(**stored, timestamp(whole(this)));
  if (!writes) return false;
  if (writes->empty()) return false;
  if (auto done = whole(this).apply(*writes); !done) return std::unexpected(std::move(done.error()));
  return true;
}

}  // namespace tvl_db
