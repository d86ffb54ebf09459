#pragma once

// The failure of a tool: what the client is told, and whether the call's
// arguments were at fault (which the client hears as a protocol error, not
// as a tool result).

#include <string>

namespace tvl_mcp {

struct ToolError {
  enum class Kind {
    kInvalidArguments,  // the arguments did not read, or a tool refused them as such
    kToolNotFound,      // no tool has the name asked for
    kFailed,            // anything else: a store error, a refusal of the tool's own
  };
  Kind kind = Kind::kFailed;
  std::string message;

  static ToolError invalid_arguments(std::string message) {
    return {Kind::kInvalidArguments, std::move(message)};
  }
  static ToolError tool_not_found(std::string message) {
    return {Kind::kToolNotFound, std::move(message)};
  }
  static ToolError failed(std::string message) { return {Kind::kFailed, std::move(message)}; }

  // The message alone, whatever the kind.
  const std::string& text() const { return message; }

  bool operator==(const ToolError&) const = default;
};

}  // namespace tvl_mcp
