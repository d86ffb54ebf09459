#pragma once

// The headless back end's status-area icon: it keeps what it was told, so
// tests can read what the panel would show.

#include <mutex>
#include <string>
#include <vector>

#include "shell/tray.h"

namespace shell {

class HeadlessTray : public Tray {
 public:
  struct State {
    std::vector<MenuItem> menu;
    std::string icon;
    std::string tooltip;
    std::string title;
    bool visible = true;
  };

  std::expected<void, ShellError> set_menu(const std::vector<MenuItem>& items) override;
  std::expected<void, ShellError> set_icon(const std::string& icon) override;
  std::expected<void, ShellError> set_tooltip(const std::string& text) override;
  std::expected<void, ShellError> set_visible(bool visible) override;
  std::expected<void, ShellError> set_title(const std::string& title) override;

  State state() const;

 private:
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace shell
