#pragma once

// The status-area icon and its menu. Clicks on items reach the application
// through `App::on_menu_event` with the item's id. Safe from any thread.

#include <expected>
#include <string>
#include <vector>

#include "shell/error.h"

namespace shell {

struct MenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
  bool separator = false;
  std::vector<MenuItem> submenu;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Replaces the whole menu.
  virtual std::expected<void, ShellError> set_menu(const std::vector<MenuItem>& items) = 0;
  // An icon theme name or the path of an image file.
  virtual std::expected<void, ShellError> set_icon(const std::string& icon) = 0;
  virtual std::expected<void, ShellError> set_tooltip(const std::string& text) = 0;
  virtual std::expected<void, ShellError> set_visible(bool visible) = 0;
};

}  // namespace shell
