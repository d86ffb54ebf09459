#pragma once

// Menus as pages build them: a tree of nodes held by number, shown through
// the back end as MenuItem lists whose ids lead back to the nodes. Shared by
// the menu and tray command families.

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

// One lock for every menu tree: trees are small and pages touch them
// rarely, and one lock keeps an item shared by two menus consistent.
std::mutex& menu_tree_mutex();

// The back end's form of `nodes`, shown for `window`'s page; call with the
// tree lock held. Each item's id names its node and window, so that a
// choice finds its way back (and never meets the ids of the application's
// own menus).
std::vector<MenuItem> menu_items(const std::string& window,
                                 const std::vector<std::pair<ResourceId, std::shared_ptr<MenuNode>>>& nodes);

}  // namespace shell
