// Replacing local data wholesale: emptying the library, and restoring it
// from a backup document with every record under its own key.

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup_document.h"
#include "database_state.h"
#include "database_steps.h"
#include "library_snapshot.h"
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

// What a restore applies, read and checked whole before anything changes.
struct RestoreContents {
  std::optional<Group> root;
  std::vector<Group> groups;
  std::vector<Snippet> snippets;
  std::vector<File> files;
  ClipboardImport clipboard;
};

namespace json = tvl_models::json;

// Ends the one-pass read of a document that is read as a tree instead.
json::JsonError uncommon() { return json::JsonError(json::JsonError::Kind::kSyntax, "read as a tree"); }

DbResult<void> check_keys(const RestoreContents& c) {
  if (c.root && !SharedGroups::is_shared_key(c.root->key) && !keys::is_root_group(c.root->key)) {
    return std::unexpected(misfit_key("Backup", "root group", c.root->key));
  }
  return check_record_keys("Backup", c.groups, c.snippets, c.files);
}

// The document read in one pass into its records, without a tree of it:
// the tree of a large library took several times its text's memory and
// most of a restore's time. Only the common document is read so, one this
// program writes: an object whose known members have the kinds it writes.
// Anything else, and anything that does not read (a record, a clipboard
// entry, a repeated member), gives none, and the document is read again
// as a tree, which gives the errors, the log lines and the leniency that
// restores have always had.
template <class Text>
std::optional<RestoreContents> read_streamed_from(const Text& document) {
  RestoreContents out;
  std::vector<std::string> seen;
  auto read = [&](json::Reader& r) -> json::Result<void> {
    if (auto entered = r.enter_object("an object"); !entered) return entered;
    for (;;) {
      auto key = r.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) return {};
      const std::string_view name = **key;
      if (std::ranges::find(seen, name) != seen.end()) return std::unexpected(uncommon());
      seen.emplace_back(name);
      auto kind = r.peek();
      if (!kind) return std::unexpected(std::move(kind.error()));
      const bool list = *kind == json::ValueKind::kArray;
      const bool object = *kind == json::ValueKind::kObject;
      const bool null = *kind == json::ValueKind::kNull;
      json::Result<void> done;
      if (name == backup_keys::kGroups && list) {
        done = json::Codec<std::vector<Group>>::read(r, out.groups);
      } else if (name == backup_keys::kSnippets && list) {
        done = json::Codec<std::vector<Snippet>>::read(r, out.snippets);
      } else if (name == backup_keys::kFiles && list) {
        done = json::Codec<std::vector<File>>::read(r, out.files);
      } else if (name == backup_keys::kRootGroup && (object || null)) {
        done = json::Codec<std::optional<Group>>::read(r, out.root);
      } else if (name == backup_keys::kClipboardItems && list) {
        out.clipboard.replace = true;
        done = json::Codec<std::vector<ClipboardItem>>::read(r, out.clipboard.items);
      } else if (name == backup_keys::kClipboardConfig && (object || null)) {
        done = json::Codec<std::optional<ClipboardConfig>>::read(r, out.clipboard.config);
      } else if (name == backup_keys::kGroups || name == backup_keys::kSnippets || name == backup_keys::kFiles ||
                 name == backup_keys::kRootGroup || name == backup_keys::kClipboardItems ||
                 name == backup_keys::kClipboardConfig) {
        return std::unexpected(uncommon());
      } else {
        // Read as the tree read it, under the same bound of nesting.
        nlohmann::json ignored;
        done = json::Codec<nlohmann::json>::read(r, ignored);
      }
      if (!done) return done;
    }
  };
  if (!json::detail::read_text(document, read)) return std::nullopt;
  return out;
}

std::optional<RestoreContents> read_streamed(std::string_view document) {
  if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);
  return read_streamed_from(document);
}

std::optional<RestoreContents> read_streamed(const json::PaddedText& document) {
  // The mark comes before the text's layout: only the plain reading can
  // start after it.
  if (document.view().starts_with("\xEF\xBB\xBF")) return read_streamed(document.view());
  return read_streamed_from(document);
}

// The document as a tree, with the errors and log lines of every kind of
// document that a restore takes or refuses.
DbResult<RestoreContents> read_tree(std::string_view document) {
  auto doc = parse_document(document);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Anything but an object holds no library at all; restoring it would only
  // empty the library.
  if (!doc->is_object()) {
    return std::unexpected(DbError::invalid_operation("Backup document is not a JSON object"));
  }
  RestoreContents out;
  if (const auto& value = member(*doc, backup_keys::kRootGroup); !value.is_null()) {
    auto read = Group::from_value(value);
    if (!read) return std::unexpected(DbError::serialization(read.error().text()));
    out.root = std::move(*read);
  }
  auto groups = read_record_list<Group>(*doc, backup_keys::kGroups);
  if (!groups) return std::unexpected(std::move(groups.error()));
  auto snippets = read_record_list<Snippet>(*doc, backup_keys::kSnippets);
  if (!snippets) return std::unexpected(std::move(snippets.error()));
  auto files = read_record_list<File>(*doc, backup_keys::kFiles);
  if (!files) return std::unexpected(std::move(files.error()));
  out.groups = std::move(*groups);
  out.snippets = std::move(*snippets);
  out.files = std::move(*files);
  if (auto fit = check_keys(out); !fit) return std::unexpected(std::move(fit.error()));

  // The clipboard history is replaced only by a document that carries one.
  out.clipboard.replace = member(*doc, backup_keys::kClipboardItems).is_array();
  out.clipboard.items = read_clipboard_items(*doc, "Failed to deserialize clipboard item");
  if (const auto& value = member(*doc, backup_keys::kClipboardConfig); !value.is_null()) {
    auto read = ClipboardConfig::from_value(value);
    if (read) {
      out.clipboard.config = std::move(*read);
    } else {
      orvane_utils::log::error(kTarget, "[Backup] Failed to deserialize clipboard config: {}",
                               read.error().text());
    }
  }
  return out;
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

namespace {

// Everything is read and checked before the library is touched.
DbResult<RestoreContents> checked(std::optional<RestoreContents> streamed) {
  if (auto fit = check_keys(*streamed); !fit) return std::unexpected(std::move(fit.error()));
  return std::move(*streamed);
}

DbResult<RestoreContents> read_restore(std::string_view document) {
  std::optional<RestoreContents> streamed = read_streamed(document);
  if (streamed) return checked(std::move(streamed));
  return read_tree(document);
}

DbResult<RestoreContents> read_restore(const json::PaddedText& document) {
  std::optional<RestoreContents> streamed = read_streamed(document);
  if (streamed) return checked(std::move(streamed));
  return read_tree(document.view());
}

DbResult<void> apply_restore(Backups* self, DbResult<RestoreContents> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  auto& [root, groups, snippets, files, clipboard] = *read;

  {
    std::lock_guard lock(db_state(self).library_mutex);
    PendingWrites w(whole(self));
    w.keep_committed();
    if (auto done = stage_delete_all(w); !done) return done;
    // Each record is staged with its text, to be handed to the library
    // cache, which would otherwise parse the whole library again from the
    // texts just written for the trigger rebuild.
    auto stage = [&]<class T>(T& record) {
      auto shared = std::make_shared<const T>(std::move(record));
      w.put(shared->key, shared->serialize(), shared);
    };
    if (root) {
      if (SharedGroups::is_shared_key(root->key)) {
        warn_shared("root", root->key);
      } else {
        stage(*root);
      }
    }
    for (auto& g : groups) {
      if (keys::is_root_group(g.key)) continue;
      if (SharedGroups::is_shared_key(g.key)) {
        warn_shared("group", g.key);
        continue;
      }
      stage(g);
    }
    for (auto& s : snippets) {
      if (SharedGroups::is_shared_key(s.key)) {
        warn_shared("snippet", s.key);
        continue;
      }
      stage(s);
    }
    for (auto& f : files) {
      if (SharedGroups::is_shared_key(f.key)) {
        warn_shared("file", f.key);
        continue;
      }
      stage(f);
    }
    // The shells of the records moved: several megabytes for a large
    // library, held through the writes for nothing.
    std::vector<Group>().swap(groups);
    std::vector<Snippet>().swap(snippets);
    std::vector<File>().swap(files);
    auto committed = commit_with_clipboard(w, std::move(clipboard));
    if (!committed) return std::unexpected(std::move(committed.error()));
    auto [writes, records] = w.take_committed();
    std::vector<LibraryCache::Offered> offered;
    offered.reserve(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (!writes[i].value || std::holds_alternative<std::monostate>(records[i])) continue;
      offered.push_back({std::move(writes[i].key), std::move(*writes[i].value), std::move(records[i])});
    }
    db_state(self).library_cache.offer(std::move(offered));
  }
  return finish_change(whole(self), true);
}

}  // namespace

DbResult<void> Backups::restore(std::string_view document) { return apply_restore(this, read_restore(document)); }

DbResult<void> Backups::restore(tvl_models::json::PaddedText&& document) {
  auto read = read_restore(document);
  // Not held through the writes, as below.
  document = tvl_models::json::PaddedText();
  return apply_restore(this, std::move(read));
}

DbResult<void> Backups::restore(std::string&& document) {
  auto read = read_restore(document);
  // Not held through the writes: a large library's text is as large as
  // its records.
  std::string().swap(document);
  return apply_restore(this, std::move(read));
}

}  // namespace tvl_db
