#pragma once

// The status-area icon and its menu. Clicks on items reach the application
// through `App::on_menu_event` with the item's id. Safe from any thread.

#include <expected>
#include <functional>
#include <optional>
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
  // A check item when set: shown ticked or not.
  std::optional<bool> checked;
  // Keys shown beside the label, as `parse_accelerator` reads them; empty
  // for none. Shown only: the page handles its own keys.
  std::string accelerator;

  bool operator==(const MenuItem&) const = default;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Replaces the whole menu.
  virtual std::expected<void, ShellError> set_menu(const std::vector<MenuItem>& items) = 0;
  // An icon theme name or the absolute path of an image file.
  virtual std::expected<void, ShellError> set_icon(const std::string& icon) = 0;
  virtual std::expected<void, ShellError> set_tooltip(const std::string& text) = 0;
  virtual std::expected<void, ShellError> set_visible(bool visible) = 0;
  // Text shown beside the icon, where the panel shows any; empty for none.
  virtual std::expected<void, ShellError> set_title(const std::string& title) = 0;
  // `handler` runs on the main thread each time the panel is about to open
  // the menu, so that a menu built from live state can be built anew; the
  // panel reads the new menu when it is set. Replaces an earlier handler.
  virtual void set_open_handler(std::function<void()> handler) = 0;
};

}  // namespace shell
