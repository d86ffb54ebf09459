// The table of all the tools, and the bodies of the reading tools and of
// the two library tools that only ask the host.

#include "tvl_mcp/execute_tool.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

#include "tool_table.h"
#include "tvl_db/clipboard_history.h"
#include "tvl_db/library.h"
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

Reply list_groups(tvl_db::Library& db) {
  auto groups = db.get_groups();
  if (!groups) return store_failed(groups.error());
  json reply = json::object();
  reply["groups"] = group_summaries(*groups);
  return reply;
}

Reply find_groups_by_title(tvl_db::Library& db, const FindGroupsByTitleParams& params) {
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

Reply list_snippets(tvl_db::Library& db, const ListSnippetsParams& params) {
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

Reply search_snippets(tvl_db::Library& db, const SearchSnippetsParams& params) {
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

Reply find_snippets_by_name(tvl_db::Library& db, const FindSnippetsByNameParams& params) {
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

Reply clipboard_list(tvl_db::ClipboardHistory& db, const ClipboardListParams& params) {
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

Reply clipboard_write(hooks::McpHost& host, const ClipboardWriteParams& params) {
  // White space alone is a text to write; only nothing is refused.
  if (params.text.empty()) return tools::refused("text must not be empty");
  return tools::host_reply(host.clipboard_write(params.text));
}

Reply capture_screen(hooks::McpHost& host) { return tools::host_reply(host.capture_screen()); }

Reply plugin_schema() { return plugin_schema_json(); }

// What a tool's body is handed, as its parameters ask: the store, the
// host (the owned one for a body whose work may outlive the call), its
// record or its arguments as sent.
struct Scope {
  ToolStore store;
  const std::shared_ptr<hooks::McpHost>& host;
};

template <auto Body, class... Given>
Reply run_body(const Scope& scope, Given&&... given) {
  using Host = hooks::McpHost&;
  using Owned = const std::shared_ptr<hooks::McpHost>&;
  using Store = const ToolStore&;
  if constexpr (std::is_invocable_v<decltype(Body), Store, Host, Given...>) {
    return Body(scope.store, *scope.host, std::forward<Given>(given)...);
  } else if constexpr (std::is_invocable_v<decltype(Body), tvl_db::Library&, Host, Given...>) {
    return Body(scope.store.library, *scope.host, std::forward<Given>(given)...);
  } else if constexpr (std::is_invocable_v<decltype(Body), tvl_db::Library&, Given...>) {
    return Body(scope.store.library, std::forward<Given>(given)...);
  } else if constexpr (std::is_invocable_v<decltype(Body), tvl_db::ClipboardHistory&, Given...>) {
    return Body(scope.store.clipboard, std::forward<Given>(given)...);
  } else if constexpr (std::is_invocable_v<decltype(Body), Host, Given...>) {
    return Body(*scope.host, std::forward<Given>(given)...);
  } else if constexpr (std::is_invocable_v<decltype(Body), Owned, Given...>) {
    return Body(scope.host, std::forward<Given>(given)...);
  } else {
    return Body(std::forward<Given>(given)...);
  }
}

using Run = Reply (*)(const Scope&, const json&);

// A tool that reads its record before its body runs.
template <class P, auto Body>
Reply with_record(const Scope& scope, const json& arguments) {
  auto params = read<P>(arguments);
  if (!params) return std::unexpected(std::move(params.error()));
  return run_body<Body>(scope, std::move(*params));
}

// A tool that reads nothing of its arguments.
template <auto Body>
Reply without_record(const Scope& scope, const json&) {
  return run_body<Body>(scope);
}

// A tool that reads only what it can use of its arguments.
template <auto Body>
Reply with_arguments(const Scope& scope, const json& arguments) {
  return run_body<Body>(scope, arguments);
}

using tools::Reach;

struct Route {
  std::string_view name;
  Run run;
  Reach reach;
};

// In the catalogue's order.
constexpr Route kRoutes[] = {
    {"create_plugin", with_record<CreatePluginParams, &tools::create_plugin>, Reach::kLibrary},
    {"list_plugins", with_arguments<&tools::list_plugins>, Reach::kLibraryReader},
    {"get_plugin_schema", without_record<&plugin_schema>, Reach::kLibraryReader},
    {"get_plugin_snippet", with_record<GetPluginSnippetParams, &tools::get_plugin_snippet>, Reach::kLibraryReader},
    {"find_groups_by_title", with_record<FindGroupsByTitleParams, &find_groups_by_title>, Reach::kLibraryReader},
    {"find_snippets_by_name", with_record<FindSnippetsByNameParams, &find_snippets_by_name>, Reach::kLibraryReader},
    {"list_snippets", with_record<ListSnippetsParams, &list_snippets>, Reach::kLibraryReader},
    {"search_snippets", with_record<SearchSnippetsParams, &search_snippets>, Reach::kLibraryReader},
    {"get_snippet", with_record<GetSnippetParams, &tools::get_snippet>, Reach::kLibraryReader},
    {"create_snippet", with_record<CreateSnippetParams, &tools::create_snippet>, Reach::kLibrary},
    {"update_snippet", with_record<UpdateSnippetParams, &tools::update_snippet>, Reach::kLibrary},
    {"delete_snippet", with_record<DeleteSnippetParams, &tools::delete_snippet>, Reach::kLibrary},
    {"list_groups", without_record<&list_groups>, Reach::kLibraryReader},
    {"create_group", with_record<CreateGroupParams, &tools::create_group>, Reach::kLibrary},
    {"clipboard_list", with_record<ClipboardListParams, &clipboard_list>, Reach::kLibrary},
    {"clipboard_search", with_record<ClipboardSearchParams, &run_clipboard_search>, Reach::kLibrary},
    {"clipboard_write", with_record<ClipboardWriteParams, &clipboard_write>, Reach::kLibrary},
    {"capture_screen", without_record<&capture_screen>, Reach::kLibrary},
    {"insert_snippet", with_record<InsertSnippetParams, &tools::insert_snippet>, Reach::kLibrary},
    {"ocr_recognize", with_record<OcrRecognizeParams, &tools::ocr_recognize>, Reach::kServer},
    {"ocr_status", without_record<&tools::ocr_status>, Reach::kServer},
    {"ocr_download_models", with_record<OcrDownloadModelsParams, &tools::ocr_download_models>, Reach::kServer},
    {"insert_text", with_record<InsertTextParams, &tools::insert_text>, Reach::kServer},
    {"read_selection", without_record<&tools::read_selection>, Reach::kServer},
    {"screenshot_and_ocr", with_arguments<&tools::screenshot_and_ocr>, Reach::kServer},
};

// The table holds the nineteen library tools and then the server's six,
// each in the catalogue's order, and a server's own tool is marked so.
constexpr bool routes_match_the_lists() {
  if (std::size(kRoutes) != kExecutedTools.size() + kServerTools.size()) return false;
  for (std::size_t i = 0; i < std::size(kRoutes); ++i) {
    const bool server = i >= kExecutedTools.size();
    const std::string_view listed = server ? kServerTools[i - kExecutedTools.size()] : kExecutedTools[i];
    if (kRoutes[i].name != listed || (kRoutes[i].reach == Reach::kServer) != server) return false;
  }
  return true;
}
static_assert(routes_match_the_lists(), "every listed tool has its route, in the lists' order, and its reach");

}  // namespace

namespace tools {

std::expected<void, ToolError> check_filenames(const std::vector<McpFileInput>& files) {
  for (const auto& file : files) {
    if (!is_valid_filename(file.filename)) return refused("Invalid filename: " + file.filename);
  }
  return {};
}

Reply run_tool(ToolStore store, const std::shared_ptr<hooks::McpHost>& host, std::string_view name,
               const json& arguments, bool server) {
  for (const Route& route : kRoutes) {
    if (route.name != name) continue;
    if (route.reach == Reach::kServer && !server) break;
    return route.run(Scope{store, host}, arguments);
  }
  return std::unexpected(ToolError::tool_not_found("Unknown tool: " + std::string(name)));
}

bool reads_library_only(std::string_view name) {
  return std::ranges::any_of(kRoutes, [&](const Route& route) {
    return route.name == name && route.reach == Reach::kLibraryReader;
  });
}

}  // namespace tools

bool is_valid_filename(std::string_view filename) {
  if (filename.empty() || filename == "." || filename == "..") return false;
  return std::ranges::all_of(filename, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::expected<json, ToolError> execute_tool(ToolStore store, const std::shared_ptr<hooks::McpHost>& host,
                                            std::string_view name, json arguments) {
  return tools::run_tool(store, host, name, arguments, false);
}

}  // namespace tvl_mcp
