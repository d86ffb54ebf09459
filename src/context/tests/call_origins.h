#pragma once

// Calls from the program's own pages, as the tests of the access table and
// the page commands make them.

#include <string>

#include "shell/access.h"

namespace tavrel_lib::context::test {

// A call from the program's page in `window`; its web view is the window's
// own unless `webview` names another.
inline shell::CallOrigin local(const std::string& window, const std::string& webview = "") {
  return {window, webview.empty() ? window : webview, true, "app://localhost/index.html#/"};
}

}  // namespace tavrel_lib::context::test
