#pragma once

// The permissions the shell's tests write into their access tables.

#include <optional>
#include <string>
#include <utility>

#include "shell/access.h"

namespace shell::test_support {

// "allow-<command>": the one command, in `scope` where one is given.
inline Permission allow(const std::string& command, std::optional<Scope> scope = std::nullopt) {
  return {"allow-" + command, {command}, {}, std::move(scope)};
}

}  // namespace shell::test_support
