#pragma once

// The named arguments of a plug-in's page command, read one key at a time
// in the command's order: a key missing (or null) where one is required, or
// of the wrong JSON type, is refused with the shell's argument error naming
// the key and the command.

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace tavrel_lib::commands {

class PageArgs {
 public:
  PageArgs(std::string command, nlohmann::json args) : command_(std::move(command)), args_(std::move(args)) {}

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  // An array whose every element is a string.
  std::expected<std::optional<std::vector<std::string>>, std::string> optional_texts(std::string_view key) const;
  // A whole number within the signed 32-bit range.
  std::expected<std::optional<std::int32_t>, std::string> optional_int32(std::string_view key) const;

  // The value at `key`; null for a missing key and a null value alike.
  const nlohmann::json* find(std::string_view key) const;
  // "invalid args `key` for command `name`: reason"
  std::string invalid(std::string_view key, const std::string& reason) const;
  // "command name missing required key key", as `invalid` wraps it.
  std::string missing(std::string_view key) const;

 private:
  std::string command_;
  nlohmann::json args_;
};

// The call's payload read as the arguments of `command`; an empty payload
// has none.
std::expected<PageArgs, std::string> page_args(std::string command, const shell::PluginCall& call);

}  // namespace tavrel_lib::commands
