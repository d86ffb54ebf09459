#pragma once

// The headless back end's status-area icon: it keeps what it was told, so
// tests can read what the panel would show.

#include <memory>
#include <optional>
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

  HeadlessTray();
  ~HeadlessTray() override;

  std::expected<void, ShellError> set_menu(const std::vector<MenuItem>& items) override;
  std::expected<void, ShellError> set_icon(const std::string& icon) override;
  std::expected<void, ShellError> set_tooltip(const std::string& text) override;
  std::expected<void, ShellError> set_visible(bool visible) override;
  std::expected<void, ShellError> set_title(const std::string& title) override;
  void set_open_handler(std::function<void()> handler) override;
  // What a panel does before it shows the menu: runs the open handler.
  void about_to_open();

  State state() const;

 private:
  // The state, under its own lock.
  struct Guarded;
  const std::unique_ptr<Guarded> guarded_;
};

class Backend;

// What the page icon the headless `backend` made for `id` (the name
// `Backend::create_tray` was given) shows now; none once it is gone or when
// `backend` is not the headless one.
std::optional<HeadlessTray::State> headless_page_tray(Backend& backend, const std::string& id);

}  // namespace shell
