#pragma once

// Reading a page's arguments and writing answers, for the shell's plug-in
// command families.

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "orvane_utils/bounded_json.h"
#include "shell/app.h"

namespace shell::plugin_args {

// Arguments arrive as a JSON object; anything else, JSON or not, reads as no
// arguments. A payload nested past the bound every reader of outside JSON
// keeps is refused with that bound's error, before any command copies or
// writes it (both recurse).
inline std::expected<nlohmann::json, std::string> of(const PluginCall& call) {
  auto args = orvane_utils::json::parse_bounded(call.payload);
  if (!args && args.error() == orvane_utils::json::ParseError::kTooDeep) {
    return std::unexpected(std::string(orvane_utils::json::error_text(args.error())));
  }
  if (!args || !args->is_object()) return nlohmann::json::object();
  return std::move(*args);
}

// A command handed the call's arguments as `of` reads them, once.
using ArgsCommand = std::function<CommandResult(const PluginCall&, const nlohmann::json& args)>;

// `command` as a plug-in command; a payload `of` refuses is answered with
// its error and reaches no command.
inline PluginCommand reading_args(ArgsCommand command) {
  return [command = std::move(command)](const PluginCall& call) -> CommandResult {
    auto args = of(call);
    if (!args) return std::unexpected(std::move(args.error()));
    return command(call, *args);
  };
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
