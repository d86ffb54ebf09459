#include "tavrel_lib/ai/contract.h"

#include <array>
#include <nlohmann/json.hpp>

#include "orvane_utils/text.h"

namespace tavrel_lib::ai {
namespace {

using Json = nlohmann::json;
using orvane_utils::text::trim;

std::optional<std::string> broken(std::string text) { return std::optional<std::string>(std::move(text)); }

bool is_non_empty_string(const Json& value) {
  return value.is_string() && !trim(value.get_ref<const std::string&>()).empty();
}

// The block written back as a model should have written it: a fence, the
// info string, the body on lines of its own and the closing fence.
std::string rebuilt(const FencedBlock& block) {
  std::string out(kFenceMarker);
  out += block.lang;
  out += '\n';
  out += block.body;
  out += '\n';
  out += kFenceMarker;
  return std::string(trim(out));
}

// One JSON value and nothing after it but white space.
std::optional<std::string> parse_whole(std::string_view text, Json& out) {
  try {
    out = Json::parse(text);
    return std::nullopt;
  } catch (const Json::exception& e) {
    return broken(std::string("invalid JSON: ") + e.what());
  }
}

const Json* member(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> check_command(const Json& command, const std::string& label) {
  if (command.is_string()) return std::nullopt;
  if (!command.is_object()) return broken(label + " entries must be strings or objects");
  const Json* type = member(command, "type");
  if (type == nullptr || !type->is_string())
    return broken(label + " object entries must include a string type field");
  const auto& name = type->get_ref<const std::string&>();
  if (name == "regex") {
    const Json* text = member(command, "label");
    if (text == nullptr || !is_non_empty_string(*text))
      return broken(label + " regex entries must include a non-empty label");
    const Json* match = member(command, "match");
    if (match == nullptr || !is_non_empty_string(*match))
      return broken(label + " regex entries must include a non-empty match pattern");
    return std::nullopt;
  }
  if (name == "img" || name == "over" || name == "files" || name == "window") return std::nullopt;
  return broken(label + " contains unsupported command type " + name);
}

std::optional<std::string> check_feature(const Json& feature, const std::string& label) {
  if (!feature.is_object()) return broken(label + " must be an object");
  const Json* code = member(feature, "code");
  if (code == nullptr || !is_non_empty_string(*code))
    return broken(label + ".code must be a non-empty string");
  if (const Json* explain = member(feature, "explain"); explain != nullptr && !explain->is_string())
    return broken(label + ".explain must be a string when provided");
  const Json* cmds = member(feature, "cmds");
  if (cmds == nullptr) return broken(label + ".cmds must be present");
  if (!cmds->is_array()) return broken(label + ".cmds must be an array");
  for (std::size_t i = 0; i < cmds->size(); ++i) {
    if (auto rule = check_command((*cmds)[i], label + ".cmds[" + std::to_string(i) + "]")) return rule;
  }
  return std::nullopt;
}

std::optional<std::string> check_plugin_setting(const Json& setting) {
  if (!setting.is_object()) return broken("pluginSetting must be an object");
  for (const auto* key : {"single", "alwaysOnTop", "transparent", "decorations", "resizable"}) {
    if (const Json* v = member(setting, key); v != nullptr && !v->is_boolean())
      return broken(std::string("pluginSetting.") + key + " must be a boolean");
  }
  for (const auto* key : {"height", "width", "minWidth", "minHeight", "maxWidth", "maxHeight"}) {
    if (const Json* v = member(setting, key); v != nullptr && !v->is_number())
      return broken(std::string("pluginSetting.") + key + " must be a number");
  }
  if (const Json* permissions = member(setting, "permissions"))
    return validate_string_list(*permissions, "pluginSetting.permissions");
  return std::nullopt;
}

std::optional<std::string> check_backend(const Json& backend) {
  if (!backend.is_object()) return broken("backend must be an object");
  for (const auto* key : {"runtime", "entry"}) {
    const Json* v = member(backend, key);
    if (v == nullptr || !is_non_empty_string(*v))
      return broken(std::string(key) + " must be a non-empty string");
  }
  if (const Json* args = member(backend, "args")) {
    if (auto rule = validate_string_list(*args, "backend.args")) return rule;
  }
  if (const Json* cwd = member(backend, "cwd"); cwd != nullptr && !is_non_empty_string(*cwd))
    return broken("backend.cwd must be a non-empty string when provided");
  return std::nullopt;
}

std::optional<std::string> check_i18n(const Json& i18n) {
  if (!i18n.is_object()) return broken("i18n must be an object keyed by locale");
  // The object's own order is byte order of the keys.
  for (const auto& [locale, texts] : i18n.items()) {
    if (!texts.is_object()) return broken("i18n." + locale + " must be an object");
    for (const auto& text : texts) {
      if (!text.is_string()) return broken("i18n." + locale + " values must all be strings");
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<FencedBlock> extract_fenced_blocks(std::string_view text) {
  std::vector<FencedBlock> blocks;
  std::size_t at = 0;
  while (true) {
    const auto open = text.find(kFenceMarker, at);
    if (open == std::string_view::npos) break;
    const auto line_end = text.find('\n', open + kFenceMarker.size());
    if (line_end == std::string_view::npos) break;
    const auto close = text.find(kFenceMarker, line_end + 1);
    if (close == std::string_view::npos) break;
    const auto info = text.substr(open + kFenceMarker.size(), line_end - open - kFenceMarker.size());
    blocks.push_back({orvane_utils::text::ascii_lower(trim(info)),
                      std::string(trim(text.substr(line_end + 1, close - line_end - 1)))});
    at = close + kFenceMarker.size();
  }
  return blocks;
}

std::optional<std::string> validate_string_list(const Json& value, std::string_view label) {
  if (!value.is_array()) return broken(std::string(label) + " must be an array");
  for (const auto& element : value) {
    if (!is_non_empty_string(element))
      return broken(std::string(label) + " must contain only non-empty strings");
  }
  return std::nullopt;
}

std::optional<std::string> validate_plugin_manifest(const Json& value) {
  if (!value.is_object()) return broken("JSON payload must be an object");
  if (const Json* main = member(value, "main"); main == nullptr || !is_non_empty_string(*main))
    return broken("main must be a non-empty string");
  for (const auto* key : {"title", "description", "logo", "icon", "category", "url"}) {
    if (const Json* v = member(value, key); v != nullptr && !v->is_string())
      return broken(std::string(key) + " must be a string");
  }
  if (const Json* order = member(value, "order"); order != nullptr && !order->is_number())
    return broken("order must be a number");
  if (const Json* features = member(value, "features")) {
    if (!features->is_array()) return broken("features must be an array");
    for (std::size_t i = 0; i < features->size(); ++i) {
      if (auto rule = check_feature((*features)[i], "features[" + std::to_string(i) + "]")) return rule;
    }
  }
  if (const Json* setting = member(value, "pluginSetting")) {
    if (auto rule = check_plugin_setting(*setting)) return rule;
  }
  if (const Json* backend = member(value, "backend")) {
    if (auto rule = check_backend(*backend)) return rule;
  }
  if (const Json* i18n = member(value, "i18n")) return check_i18n(*i18n);
  return std::nullopt;
}

std::optional<std::string> validate_snippet_artifact(const Json& value) {
  if (!value.is_object()) return broken("snippet artifact must be a JSON object");
  const Json* type = member(value, "type");
  if (type == nullptr || !type->is_string())
    return broken("snippet artifact is missing a string type field");
  if (type->get_ref<const std::string&>() != "tavrel/snippet")
    return broken("snippet artifact type must be tavrel/snippet");
  const Json* files = member(value, "files");
  if (files == nullptr || !files->is_array()) return broken("snippet artifact is missing a files array");
  if (files->empty()) return broken("snippet artifact files array cannot be empty");
  for (const auto& file : *files) {
    const Json* name = file.is_object() ? member(file, "filename") : nullptr;
    const Json* content = file.is_object() ? member(file, "content") : nullptr;
    if (name == nullptr || !name->is_string() || content == nullptr || !content->is_string())
      return broken("every snippet file must include string filename and content fields");
  }
  return std::nullopt;
}

std::optional<std::string> validate_response_contract(AiResponseFormat format,
                                                      std::string_view answer) {
  const auto text = trim(answer);
  if (text.empty()) return broken("response is empty");
  switch (format) {
    case AiResponseFormat::Default:
      return std::nullopt;
    case AiResponseFormat::FinalText:
      if (text.find(kFenceMarker) != std::string_view::npos)
        return broken("response must not contain fenced code blocks");
      return std::nullopt;
    case AiResponseFormat::SingleCodeBlock: {
      const auto blocks = extract_fenced_blocks(text);
      if (blocks.empty()) return std::nullopt;
      if (blocks.size() > 1) return broken("response must contain at most one fenced block");
      if (rebuilt(blocks.front()) != text)
        return broken("response must contain exactly one fenced block and no extra text");
      return std::nullopt;
    }
    case AiResponseFormat::PluginManifestJson: {
      if (text.find(kFenceMarker) != std::string_view::npos)
        return broken("plugin manifest response must not contain fenced code blocks");
      Json value;
      if (auto rule = parse_whole(text, value)) return rule;
      return validate_plugin_manifest(value);
    }
    case AiResponseFormat::TavrelSnippet: {
      const auto blocks = extract_fenced_blocks(text);
      if (blocks.size() != 1) return broken("response must contain exactly one fenced JSON block");
      const auto& block = blocks.front();
      if (!block.lang.empty() && block.lang != "json")
        return broken("snippet response must use a json fenced block");
      if (rebuilt(block) != text)
        return broken("snippet response must not contain extra text around the fenced block");
      Json value;
      if (auto rule = parse_whole(block.body, value)) return rule;
      return validate_snippet_artifact(value);
    }
  }
  return std::nullopt;
}

}  // namespace tavrel_lib::ai
