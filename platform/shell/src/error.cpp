#include "shell/error.h"

namespace shell {

std::string ShellError::text() const {
  switch (kind) {
    case Kind::StateNotManaged:
      return "state not managed for the type " + detail;
    case Kind::WindowNotFound:
      return "window not found: " + detail;
    case Kind::WebviewNotFound:
      return "webview " + detail + " not found";
    case Kind::WindowExists:
      return "a window with the label " + detail + " already exists";
    case Kind::NoCommandHandler:
      return "no command handler is installed";
    case Kind::Backend:
      return detail;
    case Kind::UnknownPermission:
      return "unknown permission " + detail;
    case Kind::AccessDenied:
      return detail;
    case Kind::AssetNotFound:
      return "asset not found: " + detail;
    case Kind::Unsupported:
      return "not supported here: " + detail;
  }
  return detail;
}

}  // namespace shell
