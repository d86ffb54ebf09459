// The saved versions of a file: newest first, at most 50 per file, with no
// version for unchanged text or for an autosave soon after an autosave.

#include <algorithm>
#include <chrono>

#include "database_state.h"
#include "database_steps.h"
#include "staged_steps.h"
#include "tree_walk.h"

namespace tvl_db {
namespace {

constexpr std::size_t kVersionsKept = 50;
constexpr auto kAutosaveInterval = std::chrono::seconds(15);

template <class Source>
DbResult<std::vector<FileVersion>> versions_of(const Source& source, std::string_view file_key,
                                               std::size_t limit) {
  auto keys = source.get_with_prefix(tvl_models::file_version_key_prefix(file_key), 999999);
  if (!keys) return std::unexpected(std::move(keys.error()));
  std::vector<FileVersion> versions;
  versions.reserve(keys->size());
  for (const auto& key : *keys) {
    auto version = read_record<FileVersion>(source, key);
    if (!version) return std::unexpected(std::move(version.error()));
    if (*version) versions.push_back(std::move(**version));
  }
  // Every time stamp written here has one layout, so the text order is the
  // order of time; equal times keep their key order.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const FileVersion& a, const FileVersion& b) { return a.created_at > b.created_at; });
  if (limit != 0 && limit < versions.size()) versions.resize(limit);
  return versions;
}

// `PendingWrites` under the name `versions_of` expects of a source.
struct StagedSource {
  const PendingWrites& w;
  DbResult<std::optional<std::string>> get(std::string_view key) const { return w.get(key); }
  DbResult<std::vector<std::string>> get_with_prefix(std::string_view prefix, std::size_t) const {
    return w.keys_with_prefix(prefix);
  }
};

}  // namespace

DbResult<void> stage_delete_file_versions(PendingWrites& w, std::string_view file_key) {
  auto keys = w.keys_with_prefix(tvl_models::file_version_key_prefix(file_key));
  if (!keys) return std::unexpected(std::move(keys.error()));
  for (const auto& key : *keys) w.remove(key);
  return {};
}

DbResult<std::optional<FileVersion>> Library::get_file_version(std::string_view key) const {
  return read_record<FileVersion>(whole(this), key);
}

DbResult<std::vector<FileVersion>> Library::list_file_versions(std::string_view file_key,
                                                               std::size_t limit) const {
  return versions_of(whole(this), file_key, limit);
}

DbResult<std::optional<FileVersion>> Library::create_file_version(
    const CreateFileVersionInput& input) {
  FileVersion version;
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    const StagedSource source{w};
    auto file = read_record<File>(w, input.file_key);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!*file) return std::unexpected(DbError::not_found("File not found: " + input.file_key));
    auto newest = versions_of(source, input.file_key, 1);
    if (!newest) return std::unexpected(std::move(newest.error()));

    const tvl_models::TimePoint at = now(whole(this));
    if (!newest->empty()) {
      const FileVersion& last = newest->front();
      if (last.content == input.content) return std::optional<FileVersion>{};
      if (input.source == tvl_models::kAutosaveSource && last.source == tvl_models::kAutosaveSource) {
        const auto last_at = tvl_models::parse_rfc3339(last.created_at);
        if (last_at && at - *last_at < kAutosaveInterval) return std::optional<FileVersion>{};
      }
    }

    version.key = tvl_models::new_file_version_key(input.file_key);
    version.file_key = input.file_key;
    version.snippet_key = (*file)->super_key;
    version.filename = (*file)->filename;
    version.env = (*file)->env;
    version.content = input.content;
    version.source = input.source;
    version.editor_id = input.editor_id;
    version.editor_family = input.editor_family;
    version.editor_version = input.editor_version;
    version.created_at = tvl_models::format_rfc3339(at);
    stage_record(w, version.key, version);

    auto all = versions_of(source, input.file_key, 0);
    if (!all) return std::unexpected(std::move(all.error()));
    for (std::size_t i = kVersionsKept; i < all->size(); ++i) w.remove((*all)[i].key);
    if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  }
  if (auto done = whole(this).flush(); !done) return std::unexpected(std::move(done.error()));
  return std::optional<FileVersion>{std::move(version)};
}

DbResult<void> Library::delete_file_versions(std::string_view file_key) {
  std::lock_guard lock(db_state(this).library_mutex);
  PendingWrites w(whole(this));
  if (auto done = stage_delete_file_versions(w, file_key); !done) return done;
  return w.commit();
}

}  // namespace tvl_db
