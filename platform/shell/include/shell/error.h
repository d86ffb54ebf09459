#pragma once

#include <string>

namespace shell {

// Failures of the shell's own operations; `text` is what callers show.
struct ShellError {
  enum class Kind {
    StateNotManaged,
    WindowNotFound,
    WebviewNotFound,
    WindowExists,
    NoCommandHandler,
    Backend,
    UnknownPermission,
    AccessDenied,
    AssetNotFound,
    Unsupported,
  };
  Kind kind;
  std::string detail;  // the type, label, permission, command or message concerned

  std::string text() const;
};

}  // namespace shell
