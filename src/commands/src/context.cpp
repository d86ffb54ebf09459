#include "tavrel_lib/commands/context.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace tavrel_lib::commands {

CommandContext::CommandContext(shell::App& app, const Invocation& invocation)
    : app_(app), invocation_(invocation) {}

CommandContext::~CommandContext() = default;

bool CommandContext::is_null(const nlohmann::json& value) { return value.is_null(); }

std::string CommandContext::invalid(std::string_view key, const std::string& reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command(), reason);
}

std::string CommandContext::state_not_managed(std::string_view key) const {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. The state must be registered at start-up "
      "before this command is used.",
      key, command());
}

std::expected<const nlohmann::json*, std::string> CommandContext::member(std::string_view key) {
  if (invocation_.raw_payload) {
    return std::unexpected(invalid(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                         command(), key)));
  }
  if (!parsed_) {
    parsed_ = true;
    // The page's text is read by the strict reader of stored records, so
    // that malformed text is answered with its syntax error, and arguments
    // nested deeper than any record are refused before anything walks them.
    // No payload at all, or one that is not an object, has no members.
    if (!invocation_.payload.empty()) {
      auto tree = tvl_models::json::parse_tree(invocation_.payload);
      if (!tree) {
        payload_error_ = tree.error().text();
      } else if (tree->is_object()) {
        payload_ = std::make_unique<nlohmann::json>(std::move(*tree));
      }
    }
  }
  if (payload_error_) return std::unexpected(invalid(key, *payload_error_));
  if (!payload_) return nullptr;
  const auto it = payload_->find(key);
  if (it == payload_->end()) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> CommandContext::window() {
  if (invocation_.webviews.size() == 1 && invocation_.webviews.front() == invocation_.window) {
    return invocation_.window;
  }
  return std::unexpected(std::string("the calling web view is not a window of its own"));
}

}  // namespace tavrel_lib::commands
