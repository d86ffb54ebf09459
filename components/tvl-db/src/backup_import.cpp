// Importing a backup document into the current account, replacing the
// library (overwrite) or adding to it under new keys (merge).

#include <unordered_map>
#include <unordered_set>

#include "backup_document.h"
#include "database_state.h"
#include "database_steps.h"
#include "orvane_utils/log.h"
#include "other_libraries.h"
#include "records.h"
#include "tvl_models/record_key.h"

namespace tvl_db {
namespace {

constexpr std::string_view kImportTarget = "tvl_db::backup";

using KeyMap = std::unordered_map<std::string, std::string>;

// The document's records, read and checked before anything is stored.
struct ImportDocument {
  nlohmann::json doc;
  std::string root_key;  // the document's root group key, or empty
  std::vector<Group> groups;
  std::vector<Snippet> snippets;
  std::vector<File> files;
};

void warn_import_shared(std::string_view kind, std::string_view key) {
  orvane_utils::log::warn(kImportTarget, "[Backup] Skipping shared-namespace {} key in import: {}",
                          kind, key);
}

bool lists(const Group& group, std::string_view key) {
  return std::find(group.children.begin(), group.children.end(), key) != group.children.end();
}

void append_child(Group& group, const std::string& key) {
  if (!lists(group, key)) group.children.push_back(key);
}

std::string mapped(const KeyMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// The document's string children of its root group, in order.
std::vector<std::string> document_root_children(const nlohmann::json& doc) {
  std::vector<std::string> children;
  const auto& root = member(doc, backup_keys::kRootGroup);
  const auto& list = member(root, "children");
  if (!list.is_array()) return children;
  for (const auto& child : list) {
    if (child.is_string()) children.push_back(child.get<std::string>());
  }
  return children;
}

}  // namespace

DbResult<ImportResult> Backups::import_backup(std::string_view document, bool overwrite) {
  ImportDocument in;
  {
    auto doc = parse_document(document);
    if (!doc) return std::unexpected(std::move(doc.error()));
    in.doc = std::move(*doc);
  }
  const auto& version = member(in.doc, backup_keys::kVersion);
  if (!version.is_string() || version.get<std::string>() != backup_keys::kVersion30) {
    return std::unexpected(DbError::invalid_operation(
        "Unsupported backup version: " + (version.is_string() ? version.get<std::string>() : "")));
  }
  auto config = whole(this).get_config();
  if (!config) return std::unexpected(std::move(config.error()));
  if (const auto& account = member(in.doc, backup_keys::kAccountType);
      account.is_string() && account.get<std::string>() != config->account_type) {
    return std::unexpected(
        DbError::invalid_operation("Backup account type '" + account.get<std::string>() +
                                   "' does not match current '" + config->account_type + "'"));
  }
  const auto has_list = [&](const char* key) {
    const auto& list = member(in.doc, key);
    return list.is_array() && !list.empty();
  };
  const bool has_root = in.doc.is_object() && in.doc.contains(backup_keys::kRootGroup);
  if (!has_root && !has_list(backup_keys::kGroups) && !has_list(backup_keys::kSnippets) &&
      !has_list(backup_keys::kFiles)) {
    return std::unexpected(DbError::invalid_operation("No snippet data found in backup file"));
  }
  if (const auto& key = member(member(in.doc, backup_keys::kRootGroup), "key"); key.is_string()) {
    in.root_key = key.get<std::string>();
  }
  {
    auto groups = read_record_list<Group>(in.doc, backup_keys::kGroups);
    if (!groups) return std::unexpected(std::move(groups.error()));
    auto snippets = read_record_list<Snippet>(in.doc, backup_keys::kSnippets);
    if (!snippets) return std::unexpected(std::move(snippets.error()));
    auto files = read_record_list<File>(in.doc, backup_keys::kFiles);
    if (!files) return std::unexpected(std::move(files.error()));
    in.groups = std::move(*groups);
    in.snippets = std::move(*snippets);
    in.files = std::move(*files);
  }
  const std::vector<std::string> root_children = document_root_children(in.doc);
  ImportResult result;

  if (overwrite) {
    if (auto fit = check_record_keys("Backup", in.groups, in.snippets, in.files); !fit) {
      return std::unexpected(std::move(fit.error()));
    }
    {
      std::lock_guard lock(db_state(this).library_mutex);
      const std::string current_root_key = keys::root_group(whole(this).get_user_id());
      // The other accounts' libraries stay as they are, and none of their
      // records is written over: a document of another account's records
      // under their own keys would take them out of that library.
      auto kept = OtherLibraries::read(*db_state(this).store, current_root_key);
      if (!kept) return std::unexpected(DbError::store(std::move(kept.error())));
      if (auto own = kept->refuse_theirs("imported", in.groups, in.snippets, in.files); !own) {
        return std::unexpected(std::move(own.error()));
      }
      PendingWrites w(whole(this));
      if (auto done = stage_delete_all(w, [&](std::string_view key) { return kept->keeps(key); }); !done) {
        return std::unexpected(std::move(done.error()));
      }
      auto root = read_record<Group>(w, current_root_key);
      if (!root) return std::unexpected(std::move(root.error()));
      if (!*root) {
        return std::unexpected(
            DbError::invalid_operation("Current root group not found after reset"));
      }
      const auto reparent = [&](std::string& super_key) {
        if (!in.root_key.empty() && super_key == in.root_key) super_key = current_root_key;
      };
      for (auto group : in.groups) {
        if (keys::is_root_group(group.key)) continue;
        if (Database::is_shared_key(group.key)) {
          warn_import_shared("group", group.key);
          continue;
        }
        reparent(group.super_key);
        stage_record(w, group.key, group);
        ++result.groups;
      }
      for (auto snippet : in.snippets) {
        if (Database::is_shared_key(snippet.key)) {
          warn_import_shared("snippet", snippet.key);
          continue;
        }
        reparent(snippet.super_key);
        stage_record(w, snippet.key, snippet);
        ++result.snippets;
      }
      for (const auto& file : in.files) {
        if (Database::is_shared_key(file.key)) {
          warn_import_shared("file", file.key);
          continue;
        }
        stage_record(w, file.key, file);
        ++result.files;
      }
      Group& current = **root;
      for (const auto& child : root_children) {
        if (!keys::is_root_group(child) && !Database::is_shared_key(child))
          append_child(current, child);
      }
      for (const auto& group : in.groups) {
        if (keys::is_root_group(group.key) || Database::is_shared_key(group.key)) continue;
        if (group.super_key == current_root_key) append_child(current, group.key);
      }
      stage_record(w, current.key, current);
      auto committed = commit_with_clipboard(w, ClipboardImport{});
      if (!committed) return std::unexpected(std::move(committed.error()));
    }
    if (auto done = finish_change(whole(this), true); !done)
      return std::unexpected(std::move(done.error()));
    return result;
  }

  // Merge: every record becomes a new one under a new key.
  std::erase_if(in.groups, [](const Group& g) { return keys::is_root_group(g.key); });
  KeyMap group_keys, snippet_keys, file_keys;
  for (const auto& g : in.groups)
    group_keys[g.key] = tvl_models::new_record_key(tvl_models::kGroupKeyPrefix);
  for (const auto& s : in.snippets) {
    snippet_keys[s.key] = tvl_models::new_record_key(tvl_models::kSnippetKeyPrefix);
  }
  for (const auto& f : in.files)
    file_keys[f.key] = tvl_models::new_record_key(tvl_models::kFileKeyPrefix);

  ClipboardImport clipboard;
  clipboard.items = read_clipboard_items(in.doc, "Failed to deserialize clipboard item on merge");
  // An imported snippet is a new local one: it drives no remote gist (the
  // original still does) and waits to be pushed like any new snippet.
  const std::int32_t new_flag = config->account_type != "local" ? tvl_models::kSnippetCreatedLocally
                                                                : tvl_models::kSnippetInStep;
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    auto root = whole(this).get_root_group();
    if (!root) return std::unexpected(std::move(root.error()));
    if (!*root) return std::unexpected(DbError::invalid_operation("Current root group not found"));
    Group& current = **root;
    const auto remap_parent = [&](std::string& super_key) {
      if (!in.root_key.empty() && super_key == in.root_key) {
        super_key = current.key;
      } else if (auto it = group_keys.find(super_key); it != group_keys.end()) {
        super_key = it->second;
      }
    };
    std::vector<std::string> top_groups;
    for (auto& group : in.groups) {
      group.key = group_keys.at(group.key);
      remap_parent(group.super_key);
      std::vector<std::string> children;
      children.reserve(group.children.size());
      for (const auto& child : group.children) {
        if (auto key = mapped(snippet_keys, child); !key.empty()) {
          children.push_back(std::move(key));
        } else if (auto sub = mapped(group_keys, child); !sub.empty()) {
          children.push_back(std::move(sub));
        }
      }
      group.children = std::move(children);
      if (group.super_key == current.key) top_groups.push_back(group.key);
      stage_record(w, group.key, group);
      ++result.groups;
    }
    for (auto& snippet : in.snippets) {
      snippet.key = snippet_keys.at(snippet.key);
      remap_parent(snippet.super_key);
      std::vector<std::string> files;
      files.reserve(snippet.files.size());
      for (const auto& file_key : snippet.files) {
        if (auto key = mapped(file_keys, file_key); !key.empty()) files.push_back(std::move(key));
      }
      snippet.files = std::move(files);
      snippet.gid.reset();
      snippet.raw_url.reset();
      snippet.flag = new_flag;
      stage_record(w, snippet.key, snippet);
      ++result.snippets;
    }
    for (auto& file : in.files) {
      file.key = file_keys.at(file.key);
      if (auto owner = mapped(snippet_keys, file.super_key); !owner.empty()) file.super_key = owner;
      stage_record(w, file.key, file);
      ++result.files;
    }
    // The document root's children keep their order under the current
    // root: its groups, and its snippets too, which would otherwise sit in
    // no group at all.
    for (const auto& child : root_children) {
      if (keys::is_root_group(child)) continue;
      if (auto key = mapped(group_keys, child); !key.empty()) {
        append_child(current, key);
      } else if (auto snippet = mapped(snippet_keys, child); !snippet.empty()) {
        append_child(current, snippet);
      }
    }
    for (const auto& key : top_groups) append_child(current, key);
    stage_record(w, current.key, current);
    auto inserted = commit_with_clipboard(w, std::move(clipboard));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    result.clipboard_items = *inserted;
  }
  if (auto done = finish_change(whole(this), true); !done)
    return std::unexpected(std::move(done.error()));
  return result;
}

}  // namespace tvl_db
