#pragma once

// Reading a page's arguments and writing answers, for the shell's plug-in
// command families.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/app.h"

namespace shell::plugin_args {

// Arguments arrive as a JSON object; anything else reads as no arguments.
inline nlohmann::json of(const PluginCall& call) {
  auto args = nlohmann::json::parse(call.payload, nullptr, false);
  return args.is_object() ? args : nlohmann::json::object();
}

inline CommandResult missing(const char* key) {
  return std::unexpected(std::string("missing or invalid argument ") + key);
}

// Text that is not UTF-8 is replaced rather than failing the answer.
inline CommandResult ok(const nlohmann::json& value = nullptr) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline std::optional<std::string> text(const nlohmann::json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

inline std::optional<ResourceId> rid(const nlohmann::json& args, const char* key = "rid") {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned() || it->get<unsigned long long>() > 0xFFFFFFFFull) {
    return std::nullopt;
  }
  return static_cast<ResourceId>(it->get<unsigned long long>());
}

}  // namespace shell::plugin_args
