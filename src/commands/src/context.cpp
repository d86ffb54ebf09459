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
    // A payload that is not JSON, or not an object, has no members.
    auto tree = nlohmann::json::parse(invocation_.payload, nullptr, false);
    if (!tree.is_discarded() && tree.is_object()) {
      payload_ = std::make_unique<nlohmann::json>(std::move(tree));
    }
  }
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
