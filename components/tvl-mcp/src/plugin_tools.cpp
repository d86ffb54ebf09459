// The plug-in tools: create a plug-in, list them, and read one with its
// files.

#include "tool_bodies.h"
#include "tvl_mcp/group_records.h"
#include "tvl_mcp/host.h"
#include "tvl_mcp/mcp_files.h"
#include "tvl_mcp/snippet_records.h"

namespace tvl_mcp::tools {

using nlohmann::json;

Reply create_plugin(tvl_db::Library& db, hooks::McpHost& host, CreatePluginParams params) {
  if (params.group_key) {
    auto group = db.get_group(*params.group_key);
    if (!group) return store_failed(group.error());
    if (!*group) return refused("Group not found: " + *params.group_key);
  }
  if (auto names = check_filenames(params.files); !names) {
    return std::unexpected(std::move(names.error()));
  }
  std::string title = "Plugin";
  if (params.manifest.is_object()) {
    if (auto found = params.manifest.find("title");
        found != params.manifest.end() && found->is_string()) {
      title = found->get<std::string>();
    }
  }
  const tvl_db::NewPlugin plugin{.entry_position =
                                     plugin_entry_position(params.files, params.manifest)};
  const std::string text =
      new_snippet_text(std::move(title), plugin_raw_files_from_mcp_files(std::move(params.files)));
  // The group, the snippet and its plug-in options are one batch: a plug-in
  // is never left behind as an ordinary snippet, nor its group alone.
  auto snippet = db.create_snippet_at({.group_key = params.group_key, .plugin = plugin}, text);
  if (!snippet) return store_failed(snippet.error());
  host.emit_snippets_imported(1, 0);
  host.emit_snippet_created(snippet->key, snippet->super_key);
  json reply = json::object();
  reply["snippetKey"] = snippet->key;
  return reply;
}

Reply list_plugins(tvl_db::Library& db, const json& arguments) {
  std::optional<std::string> group_key;
  if (arguments.is_object()) {
    if (auto found = arguments.find("groupKey"); found != arguments.end() && found->is_string()) {
      group_key = found->get<std::string>();
    }
  }
  auto snippets = db.get_snippets_raw();
  if (!snippets) return store_failed(snippets.error());
  json reply = json::object();
  reply["plugins"] = plugin_summaries(*snippets, group_key);
  return reply;
}

Reply get_plugin_snippet(tvl_db::Library& db, const GetPluginSnippetParams& params) {
  auto snippet = db.get_snippet(params.snippet_key);
  if (!snippet) return store_failed(snippet.error());
  if (!*snippet) return refused("Snippet not found: " + params.snippet_key);
  if (!(*snippet)->plugin_mode.value_or(false)) {
    return refused("Snippet is not a plugin: " + params.snippet_key);
  }
  auto files = db.get_files_by_snippet((*snippet)->files);
  if (!files) return store_failed(files.error());
  json reply = json::object();
  reply["description"] = (*snippet)->description;
  reply["files"] = plugin_file_records(std::move(*files));
  reply["groupKey"] = (*snippet)->super_key;
  reply["pluginEntry"] = (*snippet)->plugin_entry ? json(*(*snippet)->plugin_entry) : json(nullptr);
  reply["pluginMode"] = true;
  reply["snippetKey"] = (*snippet)->key;
  return reply;
}

}  // namespace tvl_mcp::tools
