#include "tvl_cloud/shared_content.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tvl_models/json/io.h"
#include "tvl_models/time_stamp.h"

namespace tvl_cloud {
namespace {

namespace log = orvane_utils::log;
using orvane_utils::text::is_blank;

constexpr std::string_view kTarget = "tvl_cloud::tvlcloud";
constexpr std::string_view kVersion = "1.0";

// The keys a group's own device decides (its triggers, its scope, its link
// to the shared copy), which the members of the group must not inherit.
void strip_device_group_keys(nlohmann::json& group) {
  strip_keys(group, {"triggerKeys", "enableNeedTriggerKey", "expandIn", "cloudSharedGroupId"});
}

bool file_travels(const tvl_models::File& file) {
  return !is_blank(file.filename) && !is_blank(file.content) && file.valid != 0;
}

CloudError content_error(std::string code, std::string message) {
  return CloudError::api(0, std::move(code), std::move(message));
}

}  // namespace

void strip_keys(nlohmann::json& value, std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return;
  for (const auto key : keys) value.erase(std::string(key));
}

std::vector<nlohmann::json> take_array(nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return {};
  const auto found = value.find(std::string(key));
  if (found == value.end() || !found->is_array()) return {};
  std::vector<nlohmann::json> elements;
  elements.reserve(found->size());
  for (auto& element : *found) elements.push_back(std::move(element));
  *found = nlohmann::json::array();
  return elements;
}

tvl_models::json::Result<tvl_models::Group> group_from_json_value(const nlohmann::json& value) {
  return tvl_models::Group::from_value(value);
}

CloudResult<std::string> build_shared_group_content(
    const tvl_models::Group& group, const std::vector<tvl_models::Snippet>& snippets,
    const std::vector<tvl_models::File>& files, std::string_view prefix) {
  try {
    nlohmann::json group_value = group.to_value();
    strip_device_group_keys(group_value);
    group_value["prefix"] = std::string(prefix);
    nlohmann::json snippet_values = nlohmann::json::array();
    for (const auto& snippet : snippets) {
      nlohmann::json value = snippet.to_value();
      strip_keys(value, {"gid", "rawurl"});
      value["flag"] = 0;
      snippet_values.push_back(std::move(value));
    }
    nlohmann::json file_values = nlohmann::json::array();
    for (const auto& file : files) {
      if (!file_travels(file)) continue;
      nlohmann::json value = file.to_value();
      strip_keys(value, {"expandIn", "hotkey"});
      file_values.push_back(std::move(value));
    }
    nlohmann::json document = nlohmann::json::object();
    document["files"] = std::move(file_values);
    document["groups"] = nlohmann::json::array({std::move(group_value)});
    document["snippets"] = std::move(snippet_values);
    document["timestamp"] = tvl_models::now_rfc3339();
    document["version"] = kVersion;
    return document.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(CloudError::json(e.what()));
  }
}

CloudResult<SharedGroupContent> parse_shared_group_content(std::string_view content,
                                                           std::string_view server_id,
                                                           std::string_view prefix) {
  auto tree = tvl_models::json::parse_tree(content);
  if (!tree) return std::unexpected(CloudError::json(tree.error().text()));
  nlohmann::json& document = *tree;

  std::string version;
  if (document.is_object()) {
    const auto found = document.find("version");
    if (found != document.end() && found->is_string()) version = found->get<std::string>();
  }
  if (version != kVersion) {
    return std::unexpected(content_error("unsupported_version",
                                         "Unsupported shared group content version: " + version));
  }

  auto groups = take_array(document, "groups");
  if (groups.empty())
    return std::unexpected(content_error("empty_group", "Shared group content contains no group"));
  nlohmann::json& group_value = groups.front();
  strip_device_group_keys(group_value);
  if (group_value.is_object()) {
    group_value["prefix"] = std::string(prefix);
    group_value["expandIn"] = {{"type", "*"}, {"value", nlohmann::json::array()}};
  }
  auto group = group_from_json_value(group_value);
  if (!group) return std::unexpected(CloudError::json(group.error().text()));

  SharedGroupContent out;
  const std::string document_key = group->key;
  if (document_key.starts_with(tvl_models::kGroupKeyPrefix)) out.source_group_key = document_key;
  group->cloud_shared_group_id.reset();
  if (document_key != server_id) {
    log::warn(kTarget, "[TVLCloud] content group key {} != server id {}, using server id",
              document_key, server_id);
  }
  group->key = std::string(server_id);
  out.group = std::move(*group);

  for (auto& value : take_array(document, "snippets")) {
    auto snippet = tvl_models::Snippet::from_value(value);
    if (!snippet) return std::unexpected(CloudError::json(snippet.error().text()));
    // Only the group's own snippets: the document decides nothing about
    // any other part of this device's library.
    if (snippet->super_key != document_key) {
      return std::unexpected(
          content_error("foreign_snippet",
                        "Shared group content holds a snippet of another group: " + snippet->key));
    }
    snippet->gid.reset();
    snippet->raw_url.reset();
    snippet->flag = tvl_models::kSnippetInStep;
    out.snippets.push_back(std::move(*snippet));
  }

  for (auto& value : take_array(document, "files")) {
    strip_keys(value, {"expandIn", "hotkey"});
    auto file = tvl_models::File::from_value(value);
    if (!file) return std::unexpected(CloudError::json(file.error().text()));
    if (file->valid == 0) continue;
    const bool listed = std::ranges::any_of(out.snippets, [&](const tvl_models::Snippet& snippet) {
      return snippet.key == file->super_key &&
             std::ranges::find(snippet.files, file->key) != snippet.files.end();
    });
    if (!listed) {
      return std::unexpected(content_error(
          "foreign_file", "Shared group content holds a file of no snippet in it: " + file->key));
    }
    out.files.push_back(std::move(*file));
  }
  return out;
}

}  // namespace tvl_cloud
