// Files of snippets: reading, creating, editing, reordering, replacing and
// removing them.

#include <algorithm>
#include <unordered_set>

#include "database_state.h"
#include "database_steps.h"
#include "library_settings.h"
#include "library_snapshot.h"
#include "orvane_utils/log.h"
#include "staged_steps.h"
#include "tree_walk.h"
#include "tvl_db/unicode_text.h"
#include "tvl_models/record_key.h"

namespace tvl_db {
namespace {

constexpr std::string_view kFileTarget = "tvl_db::file";

// A change of a snippet's files: a new update time, and in a sync account a
// snippet that was in step is now changed.
void stamp(Snippet& snippet, const std::string& now, const LibrarySettings& settings) {
  snippet.updated_at = now;
  if (settings.is_sync_account() && snippet.flag == tvl_models::kSnippetInStep) {
    snippet.flag = tvl_models::kSnippetChangedLocally;
  }
}

}  // namespace

DbResult<std::optional<File>> Library::get_file(std::string_view key) const {
  return read_record<File>(whole(this), key);
}

DbResult<std::vector<File>> Library::get_files_by_snippet(
    const std::vector<std::string>& keys) const {
  std::vector<File> files;
  for (const auto& key : keys) {
    auto file = get_file(key);
    if (!file) {
      if (skip_unreadable(whole(this), key, file.error())) continue;
      return std::unexpected(std::move(file.error()));
    }
    if (*file && (*file)->valid != 0) files.push_back(std::move(**file));
  }
  return files;
}

DbResult<void> Library::visit_file_names(const std::vector<std::string>& keys,
                                         const std::function<bool(const FileName&)>& visit) const {
  const Database& db = whole(this);
  auto reader = detail_state(db).store->reader();
  if (!reader) return std::unexpected(DbError::store(reader.error()));
  std::string repaired;
  for (const auto& key : keys) {
    auto text = reader->get(key);
    if (!text) return std::unexpected(DbError::store(text.error()));
    if (!*text) continue;
    // Read as `get_file` reads it: bytes that are not UTF-8 as U+FFFD.
    auto file = File::summary_from_json(valid_utf8_view(**text, repaired));
    if (!file) {
      skip_unreadable(db, key, DbError::serialization(file.error().text()));
      continue;
    }
    if (file->valid != 0 && !visit(FileName{key, std::move(file->filename)})) break;
  }
  return {};
}

DbResult<std::vector<File>> Library::get_files() const {
  auto snapshot = LibrarySnapshot::load(whole(this));
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto snippets =
      live_snippets_under(*snapshot, keys::root_group(whole(this).get_user_id()), nullptr);
  if (!snippets) return std::unexpected(std::move(snippets.error()));
  std::vector<File> files;
  std::unordered_set<std::string> met;
  for (auto& s : *snippets) {
    for (auto& file : s.files) {
      if (met.insert(file.key).second) files.push_back(std::move(file));
    }
  }
  return files;
}

DbResult<File> Library::create_file(std::string_view snippet_key, const FileInput& input) {
  File file;
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    auto snippet = read_snippet_for_change(w, snippet_key);
    if (!snippet) return std::unexpected(std::move(snippet.error()));
    // A file no snippet lists would never be shown, expanded or deleted.
    if (!*snippet) {
      return std::unexpected(DbError::not_found("Snippet not found: " + std::string(snippet_key)));
    }
    auto settings = library_settings(whole(this));
    if (!settings) return std::unexpected(std::move(settings.error()));
    file = input.to_file(tvl_models::new_record_key(tvl_models::kFileKeyPrefix),
                         std::string(snippet_key));
    stage_record(w, file.key, file);
    (*snippet)->stored.files.push_back(file.key);
    stamp((*snippet)->stored, timestamp(whole(this)), *settings);
    stage_record(w, snippet_key, (*snippet)->stored);
    if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  }
  if (auto done = finish_change(whole(this), true); !done)
    return std::unexpected(std::move(done.error()));
  return file;
}

DbResult<void> Library::update_file(std::string_view key, const File& file) {
  if (!keys::is_file(key)) {
    return std::unexpected(DbError::invalid_operation("Not a file key: " + std::string(key)));
  }
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    stage_record(w, key, file);
    auto snippet = read_snippet_for_change(w, file.super_key);
    if (!snippet) return std::unexpected(std::move(snippet.error()));
    if (*snippet) {
      auto settings = library_settings(whole(this));
      if (!settings) return std::unexpected(std::move(settings.error()));
      stamp((*snippet)->stored, timestamp(whole(this)), *settings);
      stage_record(w, file.super_key, (*snippet)->stored);
    }
    if (auto done = w.commit(); !done) return done;
  }
  return finish_change(whole(this), true);
}

DbResult<void> Library::reorder_snippet_files(std::string_view snippet_key,
                                              const std::vector<std::string>& keys) {
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    auto snippet = read_snippet_for_change(w, snippet_key);
    if (!snippet) return std::unexpected(std::move(snippet.error()));
    if (*snippet) {
      auto settings = library_settings(whole(this));
      if (!settings) return std::unexpected(std::move(settings.error()));
      // Only the snippet's own files, each once; files not named keep their
      // order behind the named ones, so none is left unlisted.
      const auto& current = (*snippet)->stored.files;
      const std::unordered_set<std::string_view> owned(current.begin(), current.end());
      std::unordered_set<std::string_view> placed;
      std::vector<std::string> files;
      for (const auto& k : keys) {
        if (owned.contains(k) && placed.insert(k).second) files.push_back(k);
      }
      for (const auto& k : current) {
        if (placed.insert(k).second) files.push_back(k);
      }
      (*snippet)->stored.files = std::move(files);
      stamp((*snippet)->stored, timestamp(whole(this)), *settings);
      stage_record(w, snippet_key, (*snippet)->stored);
      if (auto done = w.commit(); !done) return done;
    }
  }
  return finish_change(whole(this), true);
}

DbResult<std::optional<Snippet>> stage_replace_snippet_files(PendingWrites& w,
                                                             std::string_view snippet_key,
                                                             const std::vector<FileInput>& inputs,
                                                             const LibrarySettings& settings,
                                                             const std::string& now) {
  auto snippet = read_record<Snippet>(w, snippet_key);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  if (!*snippet) return std::optional<Snippet>{};

  std::vector<std::string> files;
  for (const auto& old_key : (*snippet)->files) {
    if (!keys::is_any_file(old_key)) continue;  // not a file: left alone, dropped from the list
    if (settings.is_sync_account()) {
      // The gist sync removes it from the remote copy, then for good.
      auto old = read_record<File>(w, old_key);
      if (!old) return std::unexpected(std::move(old.error()));
      if (*old) {
        (*old)->valid = 0;
        stage_record(w, old_key, **old);
      }
      if (auto done = stage_delete_file_versions(w, old_key); !done) {
        return std::unexpected(std::move(done.error()));
      }
      files.push_back(old_key);
    } else {
      if (auto done = stage_delete_file_versions(w, old_key); !done) {
        return std::unexpected(std::move(done.error()));
      }
      w.remove(old_key);
    }
  }
  for (const auto& input : inputs) {
    const File file =
        input.to_file(tvl_models::new_record_key(tvl_models::kFileKeyPrefix), std::string(snippet_key));
    stage_record(w, file.key, file);
    files.push_back(file.key);
  }
  (*snippet)->files = std::move(files);
  stamp(**snippet, now, settings);
  stage_record(w, snippet_key, **snippet);
  return snippet;
}

DbResult<std::optional<Snippet>> Library::replace_snippet_files(
    std::string_view snippet_key, const std::vector<FileInput>& inputs) {
  DbResult<std::optional<Snippet>> written;
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    auto settings = library_settings(whole(this));
    if (!settings) return std::unexpected(std::move(settings.error()));
    written = stage_replace_snippet_files(w, snippet_key, inputs, *settings, timestamp(whole(this)));
    if (!written || !*written) return written;
    if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  }
  if (auto done = finish_change(whole(this), true); !done)
    return std::unexpected(std::move(done.error()));
  return written;
}

DbResult<void> Library::delete_file_from_snippet(std::string_view snippet_key,
                                                 std::string_view file_key) {
  // Only a file can be removed as one: any other key names nothing here.
  if (!keys::is_any_file(file_key)) return {};
  auto settings = library_settings(whole(this));
  if (!settings) return std::unexpected(std::move(settings.error()));
  const bool sync = settings->is_sync_account();
  orvane_utils::log::info(kFileTarget,
                          "[DB] delete_file_from_snippet called: snippet={}, file={}, is_cloud={}",
                          snippet_key, file_key, sync);
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    auto snippet = read_snippet_for_change(w, snippet_key);
    if (!snippet) return std::unexpected(std::move(snippet.error()));
    if (*snippet) {
      Snippet& stored = (*snippet)->stored;
      const auto& live = (*snippet)->live;
      const bool others_remain =
          std::any_of(live.begin(), live.end(), [&](const std::string& k) { return k != file_key; });

      // Marks the file as not valid (sync account) or removes it; its
      // versions go either way.
      auto retire_file = [&]() -> DbResult<bool> {
        bool marked = false;
        if (sync) {
          auto file = read_record<File>(w, file_key);
          if (!file) return std::unexpected(std::move(file.error()));
          if (*file) {
            (*file)->valid = 0;
            stage_record(w, file_key, **file);
            marked = true;
          }
        } else {
          w.remove(file_key);
        }
        if (auto done = stage_delete_file_versions(w, file_key); !done) {
          return std::unexpected(std::move(done.error()));
        }
        return marked;
      };

      if (others_remain) {
        stored.updated_at = timestamp(whole(this));
        auto marked = retire_file();
        if (!marked) return std::unexpected(std::move(marked.error()));
        if (sync) {
          if (*marked) {
            orvane_utils::log::info(kFileTarget, "[DB] Marked file {} as invalid for cloud sync",
                                    file_key);
          }
          if (stored.flag == tvl_models::kSnippetInStep) {
            stored.flag = tvl_models::kSnippetChangedLocally;
          }
        } else {
          std::erase(stored.files, file_key);
        }
        stage_record(w, snippet_key, stored);
      } else {
        if (auto marked = retire_file(); !marked) return std::unexpected(std::move(marked.error()));
        if (auto done = stage_delete_snippet(w, snippet_key, false); !done) return done;
      }
      if (auto done = w.commit(); !done) return done;
    }
  }
  return finish_change(whole(this), true);
}

}  // namespace tvl_db
