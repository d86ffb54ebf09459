#pragma once

// What a command handler reads its parameters through: named JSON arguments
// of the payload, managed state and the calling window. Every reader gives
// the value or the rejection text the page receives, so a handler stops at
// its first failing parameter, before its body changes anything.

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::commands {

class CommandContext {
 public:
  CommandContext(shell::App& app, const Invocation& invocation);
  ~CommandContext();
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  const std::string& command() const { return invocation_.command; }
  const Invocation& invocation() const { return invocation_; }
  shell::App& app() { return app_; }

  // A required argument: a missing member fails, null fails the conversion
  // of every type but an optional.
  template <typename T>
  std::expected<T, std::string> arg(std::string_view key) {
    auto found = member(key);
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr) return std::unexpected(invalid(key, "command " + command() + " missing required key " + std::string(key)));
    auto value = tvl_models::json::read_tree<T>(**found);
    if (!value) return std::unexpected(invalid(key, value.error().text()));
    return std::move(*value);
  }

  // An optional argument: a missing member or null is none; any other
  // value must convert (a wrong type is never taken as none).
  template <typename T>
  std::expected<std::optional<T>, std::string> optional_arg(std::string_view key) {
    auto found = member(key);
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr || is_null(**found)) return std::optional<T>{};
    auto value = tvl_models::json::read_tree<T>(**found);
    if (!value) return std::unexpected(invalid(key, value.error().text()));
    return std::optional<T>(std::move(*value));
  }

  // Managed state registered at start-up.
  template <typename T>
  std::expected<std::shared_ptr<T>, std::string> state(std::string_view key) {
    auto value = app_.state<T>();
    if (!value) return std::unexpected(state_not_managed(key));
    return *value;
  }

  // The calling window's label, when the calling web view is the one web
  // view of its window.
  std::expected<std::string, std::string> window();

 private:
  // The member named `key`: nullptr when absent or when the payload is not
  // an object; an error for a raw byte payload, and the reader's error for
  // a payload that is not JSON or nests too deep.
  std::expected<const nlohmann::json*, std::string> member(std::string_view key);
  static bool is_null(const nlohmann::json& value);
  std::string invalid(std::string_view key, const std::string& reason) const;
  std::string state_not_managed(std::string_view key) const;

  shell::App& app_;
  const Invocation& invocation_;
  std::unique_ptr<nlohmann::json> payload_;  // parsed on first use
  std::optional<std::string> payload_error_;  // why the payload could not be read
  bool parsed_ = false;
};

}  // namespace tavrel_lib::commands
