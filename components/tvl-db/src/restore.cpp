// Replacing local data wholesale: emptying the library, and restoring it
// from a backup document with every record under its own key.

#include "backup_document.h"
#include "database_state.h"
#include "database_steps.h"
#include "orvane_utils/log.h"
#include "records.h"
#include "staged_steps.h"

namespace tvl_db {
namespace {

constexpr std::string_view kTarget = "tvl_db::backup";

// What a delete-all empties, in this order: the library, then the personal
// cloud-sync state that described it.
constexpr std::string_view kLibraryPrefixes[] = {
    tvl_models::kFileKeyPrefix,
    tvl_models::kSnippetKeyPrefix,
    tvl_models::kGroupKeyPrefix,
    tvl_models::kRootGroupKeyPrefix,
    tvl_models::kPersonalGistStateKeyPrefix,
    tvl_models::kPersonalGroupStateKeyPrefix,
    tvl_models::kPersonalOrderStateKeyPrefix,
};

void warn_shared(std::string_view kind, std::string_view key) {
  orvane_utils::log::warn(kTarget, "[Backup] Skipping shared-namespace {} key in restore: {}", kind,
                          key);
}

}  // namespace

DbResult<void> stage_delete_all(PendingWrites& w) {
  Database& db = w.db();
  for (const auto prefix : kLibraryPrefixes) {
    auto keys = w.keys_with_prefix(prefix);
    if (!keys) return std::unexpected(std::move(keys.error()));
    for (const auto& key : *keys) w.remove(key);
  }
  const std::string root_key = keys::root_group(db.get_user_id());
  stage_record(w, root_key, new_root_group(root_key));
  return {};
}

DbResult<void> Backups::delete_all_data() {
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    if (auto done = stage_delete_all(w); !done) return done;
    if (auto done = w.commit(); !done) return done;
  }
  return finish_change(whole(this), true);
}

DbResult<void> Backups::restore(std::string_view document) {
  // Everything is read and checked before the library is touched.
  auto doc = parse_document(document);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Anything but an object holds no library at all; restoring it would only
  // empty the library.
  if (!doc->is_object()) {
    return std::unexpected(DbError::invalid_operation("Backup document is not a JSON object"));
  }

  std::optional<Group> root;
  if (const auto& value = member(*doc, backup_keys::kRootGroup); !value.is_null()) {
    auto read = Group::from_value(value);
    if (!read) return std::unexpected(DbError::serialization(read.error().text()));
    root = std::move(*read);
  }
  auto groups = read_record_list<Group>(*doc, backup_keys::kGroups);
  if (!groups) return std::unexpected(std::move(groups.error()));
  auto snippets = read_record_list<Snippet>(*doc, backup_keys::kSnippets);
  if (!snippets) return std::unexpected(std::move(snippets.error()));
  auto files = read_record_list<File>(*doc, backup_keys::kFiles);
  if (!files) return std::unexpected(std::move(files.error()));
  if (root && !SharedGroups::is_shared_key(root->key) && !keys::is_root_group(root->key)) {
    return std::unexpected(misfit_key("Backup", "root group", root->key));
  }
  if (auto fit = check_record_keys("Backup", *groups, *snippets, *files); !fit) return fit;

  // The clipboard history is replaced only by a document that carries one.
  ClipboardImport clipboard;
  clipboard.replace = member(*doc, backup_keys::kClipboardItems).is_array();
  clipboard.items = read_clipboard_items(*doc, "Failed to deserialize clipboard item");
  if (const auto& value = member(*doc, backup_keys::kClipboardConfig); !value.is_null()) {
    auto read = ClipboardConfig::from_value(value);
    if (read) {
      clipboard.config = std::move(*read);
    } else {
      orvane_utils::log::error(kTarget, "[Backup] Failed to deserialize clipboard config: {}",
                               read.error().text());
    }
  }

  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    if (auto done = stage_delete_all(w); !done) return done;
    if (root) {
      if (SharedGroups::is_shared_key(root->key)) {
        warn_shared("root", root->key);
      } else {
        stage_record(w, root->key, *root);
      }
    }
    for (const auto& g : *groups) {
      if (keys::is_root_group(g.key)) continue;
      if (SharedGroups::is_shared_key(g.key)) {
        warn_shared("group", g.key);
        continue;
      }
      stage_record(w, g.key, g);
    }
    for (const auto& s : *snippets) {
      if (SharedGroups::is_shared_key(s.key)) {
        warn_shared("snippet", s.key);
        continue;
      }
      stage_record(w, s.key, s);
    }
    for (const auto& f : *files) {
      if (SharedGroups::is_shared_key(f.key)) {
        warn_shared("file", f.key);
        continue;
      }
      stage_record(w, f.key, f);
    }
    auto committed = commit_with_clipboard(w, clipboard);
    if (!committed) return std::unexpected(std::move(committed.error()));
  }
  return finish_change(whole(this), true);
}

}  // namespace tvl_db
