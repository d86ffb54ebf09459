// The router of the library tools, and the bodies of the reading tools and
// of the two that only ask the host.

#include "tvl_mcp/execute_tool.h"

#include <algorithm>
#include <string>

#include "tool_bodies.h"
#include "tvl_mcp/clipboard_records.h"
#include "tvl_mcp/group_records.h"
#include "tvl_mcp/host.h"
#include "tvl_mcp/plugin_guide.h"
#include "tvl_mcp/snippet_records.h"

namespace tvl_mcp {

namespace {

using nlohmann::json;
using tools::Reply;
using tools::store_failed;

template <class P>
std::expected<P, ToolError> read(const json& arguments) {
  auto params = read_params<P>(arguments);
  if (!params) return std::unexpected(ToolError::invalid_arguments(params.error().text()));
  return std::move(*params);
}

Reply host_reply(hooks::HostResult result) {
  if (!result) return std::unexpected(ToolError::failed(std::move(result.error())));
  return std::move(*result);
}

Reply list_groups(tvl_db::Database& db) {
  auto groups = db.get_groups();
  if (!groups) return store_failed(groups.error());
  json reply = json::object();
  reply["groups"] = group_summaries(*groups);
  return reply;
}

Reply find_groups_by_title(tvl_db::Database& db, const FindGroupsByTitleParams& params) {
  auto groups = db.get_groups();
  if (!groups) return store_failed(groups.error());
  json reply = json::object();
  reply["groups"] = groups_with_title(*groups, params.title);
  return reply;
}

json with_count(json snippets) {
  json reply = json::object();
  reply["count"] = static_cast<std::uint64_t>(snippets.size());
  reply["snippets"] = std::move(snippets);
  return reply;
}

Reply list_snippets(tvl_db::Database& db, const ListSnippetsParams& params) {
  const std::uint64_t limit = params.limit.value_or(50);
  // Only the snippets the answer holds are read: the walk ends at the
  // limit, so a page of a large library costs what the page does.
  std::vector<tvl_models::Snippet> kept;
  if (limit > 0) {
    auto walked = db.walk_snippets_raw([&](tvl_models::Snippet&& snippet) {
      if (!params.group_key || snippet.super_key == *params.group_key) kept.push_back(std::move(snippet));
      return kept.size() < limit;
    });
    if (!walked) return store_failed(walked.error());
  }
  return with_count(snippet_list_records(std::move(kept), params.group_key, limit,
                                         params.include_content.value_or(false), db));
}

Reply search_snippets(tvl_db::Database& db, const SearchSnippetsParams& params) {
  tvl_models::SearchFilter filter;
  filter.scope = {"description", "abbr"};
  filter.ignore_case = true;
  const std::uint64_t limit = params.limit.value_or(20);
  if (params.group_key) {
    // Hits of other groups do not count against the limit: every hit is
    // looked at.
    auto found = db.search_snippets(params.query, filter);
    if (!found) return store_failed(found.error());
    return with_count(snippet_search_records(std::move(*found), params.group_key, limit));
  }
  // Every hit counts: the search stops at the limit.
  auto found = db.search_hits(params.query, filter, {.offset = 0, .limit = limit});
  if (!found) return store_failed(found.error());
  std::vector<tvl_models::Snippet> hits;
  hits.reserve(found->size());
  for (std::size_t i = 0; i < found->size(); ++i) hits.push_back(found->snippet(i));
  return with_count(snippet_search_records(std::move(hits), std::nullopt, limit));
}

Reply find_snippets_by_name(tvl_db::Database& db, const FindSnippetsByNameParams& params) {
  // Only the snippets of that name are kept of the walk.
  std::vector<tvl_models::Snippet> named;
  auto walked = db.walk_snippets_raw([&](tvl_models::Snippet&& snippet) {
    if (snippet.description == params.name) named.push_back(std::move(snippet));
    return true;
  });
  if (!walked) return store_failed(walked.error());
  json reply = json::object();
  reply["snippets"] = snippet_name_records(std::move(named), params.name, params.group_key,
                                           params.plugin_only.value_or(false));
  return reply;
}

Reply clipboard_list(tvl_db::Database& db, const ClipboardListParams& params) {
  std::optional<tvl_models::ClipboardGroup> group;
  if (params.group) {
    if (*params.group == "text") {
      group = tvl_models::ClipboardGroup::kText;
    } else if (*params.group == "image") {
      group = tvl_models::ClipboardGroup::kImage;
    } else if (*params.group == "files") {
      group = tvl_models::ClipboardGroup::kFiles;
    } else {
      return tools::refused("Unknown group: '" + *params.group + "' (expected text/image/files)");
    }
  }
  auto items = db.get_clipboard_history(params.limit.value_or(20), 0, group, false);
  if (!items) return store_failed(items.error());
  json records = json::array();
  for (const auto& item : *items) records.push_back(clipboard_item_record(item));
  json reply = json::object();
  reply["count"] = static_cast<std::uint64_t>(records.size());
  reply["items"] = std::move(records);
  return reply;
}

Reply clipboard_write(const ClipboardWriteParams& params) {
  // White space alone is a text to write; only nothing is refused.
  if (params.text.empty()) return tools::refused("text must not be empty");
  return host_reply(hooks::current_host().clipboard_write(params.text));
}

Reply clipboard_write_tool(tvl_db::Database&, const ClipboardWriteParams& params) {
  return clipboard_write(params);
}
Reply capture_screen(tvl_db::Database&, const json&) {
  return host_reply(hooks::current_host().capture_screen());
}
Reply list_groups_tool(tvl_db::Database& db, const json&) { return list_groups(db); }
Reply plugin_schema(tvl_db::Database&, const json&) { return plugin_schema_json(); }

using Run = Reply (*)(tvl_db::Database&, const json&);

// A tool that reads its record before its body runs.
template <class P, auto Body>
Reply with_record(tvl_db::Database& db, const json& arguments) {
  auto params = read<P>(arguments);
  if (!params) return std::unexpected(std::move(params.error()));
  return Body(db, std::move(*params));
}

struct Route {
  std::string_view name;
  Run run;
};

// In the catalogue's order. The tools without a record read nothing of
// their arguments, or, as list_plugins, only what they can use.
constexpr Route kRoutes[] = {
    {"create_plugin", with_record<CreatePluginParams, &tools::create_plugin>},
    {"list_plugins", &tools::list_plugins},
    {"get_plugin_schema", &plugin_schema},
    {"get_plugin_snippet", with_record<GetPluginSnippetParams, &tools::get_plugin_snippet>},
    {"find_groups_by_title", with_record<FindGroupsByTitleParams, &find_groups_by_title>},
    {"find_snippets_by_name", with_record<FindSnippetsByNameParams, &find_snippets_by_name>},
    {"list_snippets", with_record<ListSnippetsParams, &list_snippets>},
    {"search_snippets", with_record<SearchSnippetsParams, &search_snippets>},
    {"get_snippet", with_record<GetSnippetParams, &tools::get_snippet>},
    {"create_snippet", with_record<CreateSnippetParams, &tools::create_snippet>},
    {"update_snippet", with_record<UpdateSnippetParams, &tools::update_snippet>},
    {"delete_snippet", with_record<DeleteSnippetParams, &tools::delete_snippet>},
    {"list_groups", &list_groups_tool},
    {"create_group", with_record<CreateGroupParams, &tools::create_group>},
    {"clipboard_list", with_record<ClipboardListParams, &clipboard_list>},
    {"clipboard_search", with_record<ClipboardSearchParams, &run_clipboard_search>},
    {"clipboard_write", with_record<ClipboardWriteParams, &clipboard_write_tool>},
    {"capture_screen", &capture_screen},
    {"insert_snippet", with_record<InsertSnippetParams, &tools::insert_snippet>},
};

constexpr bool routes_match_the_list() {
  if (std::size(kRoutes) != kExecutedTools.size()) return false;
  for (std::size_t i = 0; i < kExecutedTools.size(); ++i) {
    if (kRoutes[i].name != kExecutedTools[i]) return false;
  }
  return true;
}
static_assert(routes_match_the_list(), "every listed tool has its route, in the list's order");

}  // namespace

namespace tools {

std::expected<void, ToolError> check_filenames(const std::vector<McpFileInput>& files) {
  for (const auto& file : files) {
    if (!is_valid_filename(file.filename)) return refused("Invalid filename: " + file.filename);
  }
  return {};
}

}  // namespace tools

bool is_valid_filename(std::string_view filename) {
  if (filename.empty() || filename == "." || filename == "..") return false;
  return std::ranges::all_of(filename, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::expected<json, ToolError> execute_tool(tvl_db::Database& db, std::string_view name,
                                            json arguments) {
  for (const Route& route : kRoutes) {
    if (route.name == name) return route.run(db, arguments);
  }
  return std::unexpected(ToolError::tool_not_found("Unknown tool: " + std::string(name)));
}

}  // namespace tvl_mcp
