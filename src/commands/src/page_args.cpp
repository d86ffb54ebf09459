#include "page_args.h"

#include <fmt/format.h>

#include <limits>

#include "tvl_models/json/io.h"

namespace tavrel_lib::commands {
namespace {

std::string wrong_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", value.type_name(), expected);
}

}  // namespace

const nlohmann::json* PageArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  const auto it = args_.find(key);
  return it == args_.end() || it->is_null() ? nullptr : &*it;
}

std::string PageArgs::invalid(std::string_view key, const std::string& reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::string PageArgs::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

std::expected<std::string, std::string> PageArgs::text(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_string()) return std::unexpected(invalid(key, wrong_type(*value, "a string")));
  return value->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> PageArgs::optional_text(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::optional<std::string>{};
  if (!value->is_string()) return std::unexpected(invalid(key, wrong_type(*value, "a string")));
  return value->get<std::string>();
}

std::expected<std::optional<std::vector<std::string>>, std::string> PageArgs::optional_texts(
    std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::optional<std::vector<std::string>>{};
  if (!value->is_array()) return std::unexpected(invalid(key, wrong_type(*value, "a sequence")));
  std::vector<std::string> texts;
  for (const nlohmann::json& element : *value) {
    if (!element.is_string()) return std::unexpected(invalid(key, wrong_type(element, "a string")));
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

std::expected<std::optional<std::int32_t>, std::string> PageArgs::optional_int32(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::optional<std::int32_t>{};
  if (value->is_number_integer()) {
    const bool is_unsigned = value->is_number_unsigned();
    const auto wide = is_unsigned ? 0 : value->get<std::int64_t>();
    const auto big = is_unsigned ? value->get<std::uint64_t>() : 0;
    if ((is_unsigned && big <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) ||
        (!is_unsigned && wide >= std::numeric_limits<std::int32_t>::min() &&
         wide <= std::numeric_limits<std::int32_t>::max())) {
      return static_cast<std::int32_t>(is_unsigned ? static_cast<std::int64_t>(big) : wide);
    }
    return std::unexpected(invalid(key, fmt::format("invalid value: integer `{}`, expected i32", value->dump())));
  }
  if (value->is_number_float()) {
    return std::unexpected(invalid(key, fmt::format("invalid type: floating point `{}`, expected i32", value->dump())));
  }
  return std::unexpected(invalid(key, wrong_type(*value, "i32")));
}

std::expected<PageArgs, std::string> page_args(std::string command, const shell::PluginCall& call) {
  if (call.payload.empty()) return PageArgs(std::move(command), nlohmann::json::object());
  auto tree = tvl_models::json::parse_tree(call.payload);
  if (!tree) return std::unexpected(tree.error().text());
  return PageArgs(std::move(command), std::move(*tree));
}

}  // namespace tavrel_lib::commands
