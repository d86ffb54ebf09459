#pragma once

// Menus as pages build them: a tree of nodes held by number, shown through
// the back end as MenuItem lists whose ids lead back to the nodes. Shared by
// the menu and tray command families.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image_resource.h"
#include "shell/resources.h"
#include "shell/tray.h"

namespace shell {

// Predefined items this desktop can show: the edit command choosing one
// sends to the page, or none for a separator.
struct Predefined {
  const char* name;
  const char* label;
  const char* edit_command;
};

struct MenuNode : Resource {
  std::string kind;  // "Menu", "Submenu", "MenuItem", "Check", "Icon" or "Predefined"
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;
  std::shared_ptr<ImageResource> icon;
  const Predefined* predefined = nullptr;
  std::vector<std::pair<ResourceId, std::shared_ptr<MenuNode>>> items;
};

// Tells what shows page menus for longer than a pop-up (the page trays)
// that some menu tree changed, so that it shows the menus as they are now.
// One per application; notify without the tree lock held.
class MenuChanges {
 public:
  void subscribe(std::function<void()> listener);
  void notify() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<std::function<void()>>> listeners_;
};

// A page menu shown for longer than a pop-up (in a tray, as a window's menu
// bar), given again as it changes. One thread at a time gives it; a change
// meanwhile marks it stale and that thread gives it again, so that the last
// change always arrives and no lock is held while the toolkit's thread
// works (a choice made there may itself change the menu).
class ShownMenu {
 public:
  using Show = std::function<std::expected<void, ShellError>(const std::vector<MenuItem>&)>;
  explicit ShownMenu(Show show) : show_(std::move(show)) {}

  // The menu to show, for the page of the web view `page`; none shows
  // nothing.
  void set(std::shared_ptr<MenuNode> menu, std::string page);
  std::shared_ptr<MenuNode> menu() const;
  // Gives the menu as it is now, unless it was given so already (given
  // again, a menu open under the user's pointer closes); `always` gives it
  // regardless.
  std::expected<void, ShellError> show(bool always = false);

 private:
  const Show show_;
  mutable std::mutex mutex_;
  std::shared_ptr<MenuNode> menu_;
  std::string page_;
  std::vector<MenuItem> shown_;
  bool showing_ = false;
  bool stale_ = false;
};

// One lock for every menu tree: trees are small and pages touch them
// rarely, and one lock keeps an item shared by two menus consistent.
std::mutex& menu_tree_mutex();

// The back end's form of `nodes`, shown for the page of the web view
// `page`; call with the tree lock held. Each item's id names its node and
// page, so that a choice finds its way back (and never meets the ids of the
// application's own menus).
std::vector<MenuItem> menu_items(const std::string& page,
                                 const std::vector<std::pair<ResourceId, std::shared_ptr<MenuNode>>>& nodes);

}  // namespace shell
