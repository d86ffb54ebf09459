// The snippet tools: read, insert, update, delete and create a snippet, and
// create a group.

#include <algorithm>
#include <string>

#include "fillin_core/nested.h"
#include "fillin_core/parser.h"
#include "orvane_utils/text.h"
#include "tool_bodies.h"
#include "tvl_mcp/host.h"
#include "tvl_mcp/mcp_files.h"
#include "tvl_mcp/snippet_records.h"

namespace tvl_mcp::tools {

namespace {

using nlohmann::json;

constexpr std::string_view kInsertNote =
    "Insertion is asynchronous: the snippet's first file is being pasted into the current "
    "foreground app via the standard expansion pipeline.";
constexpr std::string_view kInteractiveRefusal =
    "Snippet contains interactive FillIn variables (e.g. %filltext&name=x%, %date%) which require "
    "a user form; MCP insert is headless. Create a variant without interactive variables, or "
    "insert it via the search window.";

// The key the stripping tools act on, trimmed of Unicode white space.
std::expected<std::string, ToolError> stripped_key(std::string_view key) {
  const std::string_view kept = orvane_utils::text::trim(key);
  if (kept.empty()) return refused("snippetKey must not be empty");
  return std::string(kept);
}

std::expected<tvl_models::Snippet, ToolError> existing_snippet(const tvl_db::Library& db,
                                                               const std::string& key) {
  auto snippet = db.get_snippet(key);
  if (!snippet) return store_failed(snippet.error());
  if (!*snippet) return refused("Snippet not found: " + key);
  return std::move(**snippet);
}

// A group the caller named must exist before anything is written for it.
std::expected<void, ToolError> existing_group(const tvl_db::Library& db, const std::string& key,
                                              std::string_view missing) {
  auto group = db.get_group(key);
  if (!group) return store_failed(group.error());
  if (!*group) return refused(std::string(missing) + key);
  return {};
}

// A headless insertion cannot ask the user anything: a token that needs
// the fill-in form, or a date to pick, refuses the whole snippet.
bool needs_form(std::string_view content) {
  const auto variables = fillin_core::parser::parse_variables(content);
  if (!fillin_core::parser::filter_interactive_variables(variables).empty()) return true;
  return std::ranges::any_of(variables, [](const fillin_core::FillInVariable& v) {
    return v.varType == fillin_core::FillInType::date;
  });
}

}  // namespace

Reply get_snippet(tvl_db::Library& db, const GetSnippetParams& params) {
  auto snippet = existing_snippet(db, params.snippet_key);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  auto files = db.get_files_by_snippet(snippet->files);
  if (!files) return store_failed(files.error());
  json reply = json::object();
  reply["description"] = snippet->description;
  reply["files"] = file_records(std::move(*files));
  reply["groupKey"] = snippet->super_key;
  reply["pluginMode"] = snippet->plugin_mode.value_or(false);
  reply["snippetKey"] = snippet->key;
  return reply;
}

Reply insert_snippet(const ToolStore& store, hooks::McpHost& host, const InsertSnippetParams& params) {
  tvl_db::Library& db = store.library;
  auto key = stripped_key(params.snippet_key);
  if (!key) return std::unexpected(std::move(key.error()));
  auto snippet = existing_snippet(db, *key);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  if (snippet->plugin_mode.value_or(false)) {
    return refused("Snippet is a plugin (not insertable text): " + *key);
  }
  if (snippet->files.empty()) return refused("Snippet has no files: " + *key);
  const std::string& file_key = snippet->files.front();
  auto file = db.get_file(file_key);
  if (!file) return store_failed(file.error());
  if (!*file) return refused("File not found: " + file_key);
  tvl_models::File inserted = std::move(**file);

  if (inserted.content.find("%s:") != std::string::npos) {
    const tvl_db::TriggerList triggers = db.get_triggers();
    // A snippet that cannot be read now names nothing.
    const fillin_core::nested::TriggerLookup table(*triggers, [&db](const tvl_db::TriggerEntry& entry) {
      auto current = db.current_content(entry);
      return current ? std::move(*current) : std::nullopt;
    });
    // The resolution's own budgets bound what a snippet of many inclusions
    // may grow to, so one call cannot exhaust the program's memory.
    auto resolved = fillin_core::nested::resolve_nested_snippets(inserted.content, table);
    if (!resolved) {
      return refused("Nested snippet failed (" + resolved.error().text() +
                     "); MCP insert is headless. Fix the nested abbreviation, or insert via the "
                     "search window.");
    }
    inserted.content = std::move(*resolved);
  }
  if (needs_form(inserted.content)) return refused(std::string(kInteractiveRefusal));

  auto config = store.settings.get_config();
  if (!config) return store_failed(config.error());
  if (auto queued = host.insert_file(inserted, *config); !queued) {
    return refused(std::move(queued.error()));
  }
  json reply = json::object();
  reply["chars"] = static_cast<std::uint64_t>(orvane_utils::text::char_count(inserted.content));
  reply["fileKey"] = inserted.key;
  reply["inserting"] = true;
  reply["note"] = kInsertNote;
  reply["snippetKey"] = *key;
  return reply;
}

Reply update_snippet(tvl_db::Library& db, hooks::McpHost& host, UpdateSnippetParams params) {
  auto key = stripped_key(params.snippet_key);
  if (!key) return std::unexpected(std::move(key.error()));
  if (auto snippet = existing_snippet(db, *key); !snippet) {
    return std::unexpected(std::move(snippet.error()));
  }
  if (!params.description && !params.files && !params.group_key) {
    return refused("Nothing to update: provide at least one of description, files or groupKey");
  }
  // Every part is checked before any is stored, and all are stored in one
  // batch: a call that fails leaves the snippet as it was.
  tvl_db::SnippetChange change;
  if (params.description) {
    if (orvane_utils::text::is_blank(*params.description)) {
      return refused("description must not be empty");
    }
    change.description = std::move(params.description);
  }
  if (params.files) {
    if (params.files->empty()) {
      return refused("files must not be empty; use delete_snippet to remove the snippet instead");
    }
    if (auto names = check_filenames(*params.files); !names) {
      return std::unexpected(std::move(names.error()));
    }
    change.files = file_inputs_from_mcp_files(std::move(*params.files));
  }
  change.group_key = std::move(params.group_key);
  auto changed = db.change_snippet(*key, change);
  if (!changed) return store_failed(changed.error());
  host.emit_snippets_imported(0, 0);
  if (!*changed) return refused("Snippet not found after update: " + *key);
  json reply = json::object();
  reply["description"] = (*changed)->description;
  reply["fileCount"] = static_cast<std::uint64_t>((*changed)->files.size());
  reply["groupKey"] = (*changed)->super_key;
  reply["snippetKey"] = (*changed)->key;
  return reply;
}

Reply delete_snippet(tvl_db::Library& db, hooks::McpHost& host, const DeleteSnippetParams& params) {
  auto key = stripped_key(params.snippet_key);
  if (!key) return std::unexpected(std::move(key.error()));
  if (auto snippet = existing_snippet(db, *key); !snippet) {
    return std::unexpected(std::move(snippet.error()));
  }
  if (auto deleted = db.delete_snippet(*key); !deleted) return store_failed(deleted.error());
  host.emit_snippets_imported(0, 0);
  json reply = json::object();
  reply["deleted"] = true;
  reply["snippetKey"] = *key;
  return reply;
}

Reply create_snippet(tvl_db::Library& db, hooks::McpHost& host, CreateSnippetParams params) {
  if (params.group_key) {
    if (auto group = existing_group(db, *params.group_key, "Group not found: "); !group) {
      return std::unexpected(std::move(group.error()));
    }
  }
  // Names are checked before the "MCP Plugins" group is made, which the
  // store then makes in the same batch as the snippet: a refused call
  // leaves no empty group behind.
  if (auto names = check_filenames(params.files); !names) {
    return std::unexpected(std::move(names.error()));
  }
  const std::string text =
      new_snippet_text(params.description, raw_files_from_mcp_files(std::move(params.files)));
  auto snippet = db.create_snippet_at({.group_key = params.group_key, .plugin = {}}, text);
  if (!snippet) return store_failed(snippet.error());
  host.emit_snippets_imported(1, 0);
  return json{{"description", snippet->description},
              {"groupKey", snippet->super_key},
              {"snippetKey", snippet->key}};
}

Reply create_group(tvl_db::Library& db, hooks::McpHost& host, const CreateGroupParams& params) {
  const std::string_view title = orvane_utils::text::trim(params.title);
  if (title.empty()) return refused("title must not be empty");
  std::string parent;
  if (params.parent_key) {
    if (auto group = existing_group(db, *params.parent_key, "Parent group not found: "); !group) {
      return std::unexpected(std::move(group.error()));
    }
    parent = *params.parent_key;
  } else {
    auto root = db.get_root_group();
    if (!root) return store_failed(root.error());
    if (*root) {
      parent = (*root)->key;
    } else {
      auto made = db.create_root_group();
      if (!made) return store_failed(made.error());
      parent = std::move(*made);
    }
  }
  auto group = db.create_group(title, parent);
  if (!group) return store_failed(group.error());
  host.emit_snippets_imported(0, 0);
  return json{{"key", group->key}, {"superKey", group->super_key}, {"title", group->title}};
}

}  // namespace tvl_mcp::tools
