#include "tavrel_lib/ai/chat_tools.h"

#include <algorithm>

#include "orvane_utils/text.h"
#include "tvl_mcp/catalogue.h"
#include "tvl_mcp/execute_tool.h"

namespace tavrel_lib::ai {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kDetailChars = 160;

bool is_offered(std::string_view name) {
  return std::ranges::find(tvl_mcp::kChatToolNames, name) != tvl_mcp::kChatToolNames.end();
}

// Keys in byte order (the map's own order), no blanks, bad UTF-8 replaced
// rather than thrown on.
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parsed(std::string_view text) {
  auto value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string failure(std::string_view message) { return compact(Json{{"error", message}}); }

const std::string* string_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                     : nullptr;
}

// The group a `create_group` call would make again, when the library
// already has it under the same parent; none also when the library does
// not read (the call then runs as asked).
std::optional<tvl_models::Group> existing_group(const tvl_db::Library& library, const Json& arguments) {
  const std::string* title = string_member(arguments, "title");
  if (title == nullptr) return std::nullopt;
  // `parentKey` decides when present, whatever it holds.
  std::optional<std::string_view> parent_text;
  if (arguments.contains("parentKey")) {
    if (const auto* p = string_member(arguments, "parentKey")) parent_text = *p;
  } else if (const auto* p = string_member(arguments, "parent_key")) {
    parent_text = *p;
  }
  auto groups = library.get_groups();
  if (!groups) return std::nullopt;
  const auto wanted = orvane_utils::text::trim(*title);
  if (wanted.empty()) return std::nullopt;
  std::string parent;
  if (parent_text && !orvane_utils::text::trim(*parent_text).empty()) {
    parent = orvane_utils::text::trim(*parent_text);
  } else {
    const auto root = std::ranges::find_if(*groups, [](const auto& g) { return g.super_key.empty(); });
    if (root == groups->end()) return std::nullopt;
    parent = root->key;
  }
  const auto found = std::ranges::find_if(
      *groups, [&](const auto& g) { return g.title == wanted && g.super_key == parent; });
  if (found == groups->end()) return std::nullopt;
  return *found;
}

}  // namespace

Json filter_chat_tools(const Json& catalogue) {
  Json kept = Json::array();
  if (!catalogue.is_array()) return kept;
  for (const auto& tool : catalogue) {
    const auto function = tool.is_object() ? tool.find("function") : tool.end();
    if (function == tool.end()) continue;
    const std::string* name = string_member(*function, "name");
    if (name != nullptr && is_offered(*name)) kept.push_back(tool);
  }
  return kept;
}

Json tools_for_ai_chat() { return filter_chat_tools(tvl_mcp::get_tools_for_ai()); }

ChatToolOutcome run_chat_tool(tvl_mcp::ToolStore store,
                              const std::shared_ptr<tvl_mcp::hooks::McpHost>& host,
                              std::string_view name, const Json& arguments) {
  if (name == "create_group") {
    if (auto group = existing_group(store.library, arguments)) {
      return {compact(Json{{"alreadyExisted", true},
                           {"key", group->key},
                           {"superKey", group->super_key},
                           {"title", group->title}}),
              false};
    }
  }
  try {
    auto result = tvl_mcp::execute_tool(store, host, name, arguments);
    if (!result) return {failure(result.error().text()), true};
    return {compact(*result), false};
  } catch (const std::exception& e) {
    // A tool's fault is the model's to hear about, never the chat's end.
    return {failure(e.what()), true};
  }
}

std::optional<std::string> tool_event_detail(std::string_view name, std::string_view content,
                                             bool is_error) {
  const auto value = parsed(content);
  if (is_error) {
    const std::string* error = value ? string_member(*value, "error") : nullptr;
    return std::string(orvane_utils::text::first_chars(error ? *error : content, kDetailChars));
  }
  if (!value) return std::nullopt;
  if (const std::string* title = string_member(*value, "title")) return *title;
  if ((name == "list_groups" || name == "find_groups_by_title") && value->is_object()) {
    const auto groups = value->find("groups");
    if (groups != value->end() && groups->is_array()) return std::to_string(groups->size());
  }
  return std::nullopt;
}

std::string ToolResultCache::canonical_arguments(std::string_view arguments) {
  if (auto value = parsed(arguments)) return compact(*value);
  return std::string(orvane_utils::text::trim(arguments));
}

const std::string* ToolResultCache::find(std::string_view name, const std::string& canonical) const {
  const auto found = results_.find(std::pair<std::string, std::string>(name, canonical));
  return found == results_.end() ? nullptr : &found->second;
}

void ToolResultCache::store(std::string_view name, std::string canonical, std::string result) {
  results_.insert_or_assign({std::string(name), std::move(canonical)}, std::move(result));
}

std::string execute_named_tool(tvl_mcp::ToolStore store,
                               const std::shared_ptr<tvl_mcp::hooks::McpHost>& host,
                               std::string_view name, std::string_view arguments,
                               ToolResultCache& cache, const ToolEventSink& events,
                               std::string_view request_id) {
  auto canonical = ToolResultCache::canonical_arguments(arguments);
  if (const auto* cached = cache.find(name, canonical)) return *cached;
  const Json value = parsed(arguments).value_or(Json(nullptr));
  const auto emit = [&](std::string status, std::optional<std::string> detail,
                        std::optional<bool> existed) {
    if (events)
      events({std::string(request_id), std::string(name), std::move(status), std::move(detail),
              existed});
  };
  emit("running", std::nullopt, std::nullopt);
  const ChatToolOutcome outcome = is_offered(name)
                                      ? run_chat_tool(store, host, name, value)
                                      : ChatToolOutcome{failure("Unknown tool: " + std::string(name)), true};
  std::optional<bool> existed;
  if (!outcome.is_error) {
    const auto result = parsed(outcome.content);
    if (result && result->is_object()) {
      const auto flag = result->find("alreadyExisted");
      if (flag != result->end() && flag->is_boolean() && flag->get<bool>()) existed = true;
    }
  }
  emit(outcome.is_error ? "error" : "ok", tool_event_detail(name, outcome.content, outcome.is_error),
       existed);
  if (!outcome.is_error) cache.store(name, std::move(canonical), outcome.content);
  return outcome.content;
}

}  // namespace tavrel_lib::ai
