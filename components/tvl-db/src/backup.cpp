// The backup document: the current account's library, its settings and, on
// request, the clipboard history, as one pretty-printed JSON object whose
// objects keep their keys in byte order.

#include <nlohmann/json.hpp>

#include "backup_document.h"
#include "database_state.h"
#include "database_steps.h"
#include "library_snapshot.h"
#include "orvane_utils/log.h"
#include "tree_walk.h"

namespace tvl_db {
namespace {

constexpr std::string_view kTarget = "tvl_db::backup";

struct LibraryLists {
  nlohmann::json groups = nlohmann::json::array();
  nlohmann::json snippets = nlohmann::json::array();
  nlohmann::json files = nlohmann::json::array();
};

// Depth first from the root, each group before its contents, children in
// order. Only ordinary groups and snippets are followed, so shared copies
// never enter a document; a file listed twice is written twice. A record
// that does not read is left out (and logged): refusing the back-up would
// leave the rest of the library without one for as long as it stays.
template <class Source>
DbResult<LibraryLists> walk_library(const Source& source, Group root) {
  LibraryLists lists;
  auto done = walk_tree(
      source, std::move(root), [](std::string_view key) { return keys::is_group(key); },
      [&](const Group& g) -> DbResult<void> {
        if (!keys::is_root_group(g.key)) lists.groups.push_back(g.to_value());
        return {};
      },
      [&](const Group&, const std::string& child) -> DbResult<void> {
        if (!keys::is_snippet(child)) return {};
        auto snippet = read_record<Snippet>(source, child);
        if (!snippet) {
          if (skip_unreadable(source, child, snippet.error())) return {};
          return std::unexpected(std::move(snippet.error()));
        }
        if (!*snippet) return {};
        for (const auto& file_key : (*snippet)->files) {
          auto file = read_record<File>(source, file_key);
          if (!file) {
            if (skip_unreadable(source, file_key, file.error())) continue;
            return std::unexpected(std::move(file.error()));
          }
          if (*file) lists.files.push_back((*file)->to_value());
        }
        lists.snippets.push_back((*snippet)->to_value());
        return {};
      });
  if (!done) return std::unexpected(std::move(done.error()));
  return lists;
}

}  // namespace

DbResult<std::string> Backups::backup_with_options(const BackupOptions& options) {
  auto root = whole(this).get_root_group();
  if (!root) return std::unexpected(std::move(root.error()));
  auto config = whole(this).get_config();
  if (!config) return std::unexpected(std::move(config.error()));
  if (options.for_remote) *config = config->sanitized_for_remote_backup();

  LibraryLists lists;
  if (*root) {
    auto snapshot = LibrarySnapshot::load(whole(this));
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    auto walked = walk_library(*snapshot, **root);
    if (!walked) return std::unexpected(std::move(walked.error()));
    lists = std::move(*walked);
  }

  try {
    nlohmann::json doc = nlohmann::json::object();
    doc[backup_keys::kVersion] = backup_keys::kVersion30;
    doc[backup_keys::kTimestamp] = timestamp(whole(this));
    doc[backup_keys::kAccountType] = config->account_type;
    doc[backup_keys::kConfig] = config->to_value();
    doc[backup_keys::kRootGroup] = *root ? (*root)->to_value() : nlohmann::json(nullptr);
    doc[backup_keys::kGroups] = std::move(lists.groups);
    doc[backup_keys::kSnippets] = std::move(lists.snippets);
    doc[backup_keys::kFiles] = std::move(lists.files);

    if (options.include_clipboard) {
      auto history = whole(this).get_clipboard_history(0, 0, std::nullopt, false);
      if (!history) {
        orvane_utils::log::error(kTarget, "[Backup] Failed to collect clipboard history: {}",
                                 history.error().text());
        history = std::vector<ClipboardItem>{};
      }
      nlohmann::json items = nlohmann::json::array();
      for (const auto& item : *history) {
        if (!options.clipboard_favorites_only || item.favorite) items.push_back(item.to_value());
      }
      auto clipboard_config = whole(this).get_clipboard_config();
      if (!clipboard_config) {
        orvane_utils::log::error(kTarget, "[Backup] Failed to get clipboard config: {}",
                                 clipboard_config.error().text());
        clipboard_config = ClipboardConfig{};
      }
      doc[backup_keys::kClipboardItems] = std::move(items);
      doc[backup_keys::kClipboardConfig] = clipboard_config->to_value();
    }
    return doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(DbError::serialization(e.what()));
  }
}

DbResult<std::string> Backups::backup() {
  return backup_with_options(BackupOptions{.include_clipboard = true});
}

}  // namespace tvl_db
