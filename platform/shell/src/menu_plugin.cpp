// "plugin:menu|…": menus pages build item by item and show as context
// menus over their window or as its menu bar. Every menu and item is held by number for the
// page that made it ("rid"), and named to the page as [rid, kind]. A chosen
// item reaches that page as kMenuActivatedEvent with the item's id; the
// predefined edit items send the page "native-edit-command" instead, as the
// edit menu of other desktops does.
#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "builtin_plugins.h"
#include "menu_model.h"
#include "plugin_args.h"

namespace shell {
namespace {

using nlohmann::json;
namespace args_ = plugin_args;

constexpr std::string_view kMenuActivatedEvent = "menu://activated";
// Ids the shell gives the back end for page items, so that they never meet
// the ids of the application's own menus: prefix, item number, window.
constexpr std::string_view kPageItemPrefix = "page-menu:";

// The commands after which what a menu shows may differ.
constexpr std::array<std::string_view, 9> kChanging = {
    "append", "prepend", "insert", "remove", "remove_at",
    "set_text", "set_enabled", "set_checked", "set_accelerator"};

constexpr Predefined kPredefined[] = {
    {"Separator", "", nullptr},
    {"Undo", "Undo", "undo"},
    {"Redo", "Redo", "redo"},
    {"Cut", "Cut", "cut"},
    {"Copy", "Copy", "copy"},
    {"Paste", "Paste", "paste"},
    {"SelectAll", "Select All", "select-all"},
};

const Predefined* predefined(std::string_view name) {
  for (const auto& p : kPredefined) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

bool is_container(std::string_view kind) {
  return kind == "Menu" || kind == "Submenu";
}

using Node = std::shared_ptr<MenuNode>;

class MenuCommands {
 public:
  MenuCommands(App& app, std::shared_ptr<MenuChanges> changes)
      : app_(app), changes_(std::move(changes)) {}

  void install() {
    add("new", [this](const PluginCall& call, const json& args) { return create(call, args); });
    add("create_default", [this](const PluginCall& call, const json&) {
      json items = json::array();
      for (const char* name : {"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "SelectAll"}) {
        items.push_back({{"item", name}});
      }
      return create(call, {{"kind", "Menu"}, {"options", {{"items", items}}}});
    });
    on_node("append", true, [this](const PluginCall& call, const Node& menu, const json& args) {
      return place(call, menu, args, [](std::size_t size) { return size; });
    });
    on_node("prepend", true, [this](const PluginCall& call, const Node& menu, const json& args) {
      return place(call, menu, args, [](std::size_t) { return std::size_t{0}; });
    });
    on_node("insert", true,
            [this](const PluginCall& call, const Node& menu, const json& args) -> CommandResult {
              const auto it = args.find("position");
              if (it == args.end() || !it->is_number_unsigned()) return args_::missing("position");
              const auto position = it->get<std::size_t>();
              return place(call, menu, args,
                           [position](std::size_t size) { return std::min(position, size); });
            });
    on_node("remove", true,
            [this](const PluginCall& call, const Node& menu, const json& args) -> CommandResult {
              const auto item = args.find("item");
              if (item == args.end() || !item->is_array() || item->empty())
                return args_::missing("item");
              auto child = node_of(call, (*item)[0]);
              if (!child) return std::unexpected(child.error());
              std::lock_guard lock(menu_tree_mutex());
              const auto erased = std::erase_if(
                  menu->items, [&](const auto& entry) { return entry.second == *child; });
              if (erased == 0) return std::unexpected(std::string("the item is not in this menu"));
              return args_::ok();
            });
    on_node("remove_at", true,
            [](const PluginCall&, const Node& menu, const json& args) -> CommandResult {
              const auto it = args.find("position");
              if (it == args.end() || !it->is_number_unsigned()) return args_::missing("position");
              std::lock_guard lock(menu_tree_mutex());
              const auto position = it->get<std::size_t>();
              if (position >= menu->items.size()) return args_::ok();
              const auto removed = menu->items[position];
              menu->items.erase(menu->items.begin() + static_cast<std::ptrdiff_t>(position));
              return args_::ok(json::array({removed.first, removed.second->kind}));
            });
    on_node("items", true, [](const PluginCall&, const Node& menu, const json&) {
      std::lock_guard lock(menu_tree_mutex());
      json out = json::array();
      for (const auto& [rid, child] : menu->items) out.push_back(json::array({rid, child->kind}));
      return args_::ok(out);
    });
    on_node("get", true,
            [](const PluginCall&, const Node& menu, const json& args) -> CommandResult {
              const auto id = args_::text(args, "id");
              if (!id) return args_::missing("id");
              std::lock_guard lock(menu_tree_mutex());
              if (auto found = find(menu, *id))
                return args_::ok(json::array({found->first, found->second->kind}));
              return args_::ok();
            });
    on_node("popup", true,
            [this](const PluginCall& call, const Node& menu, const json& args) -> CommandResult {
              std::optional<std::pair<int, int>> at;
              if (const auto it = args.find("at"); it != args.end() && it->is_object()) {
                if (!it->contains("x") || !(*it)["x"].is_number() || !it->contains("y") ||
                    !(*it)["y"].is_number()) {
                  return args_::missing("at");
                }
                at = std::pair{(*it)["x"].get<int>(), (*it)["y"].get<int>()};
              }
              // A page shows its menus over its own window only.
              auto window = app_.window(call.origin.window);
              if (!window) return std::unexpected(window.error().text());
              std::vector<MenuItem> items;
              {
                std::lock_guard lock(menu_tree_mutex());
                items = menu_items(page_label(call.origin), menu->items);
              }
              (*window)->popup_menu(items, at);
              return args_::ok();
            });

    on_node("text", false, [](const PluginCall&, const Node& n, const json&) {
      std::lock_guard lock(menu_tree_mutex());
      return args_::ok(n->text);
    });
    on_node("set_text", false,
            [](const PluginCall&, const Node& n, const json& args) -> CommandResult {
              const auto text = args_::text(args, "text");
              if (!text) return args_::missing("text");
              std::lock_guard lock(menu_tree_mutex());
              n->text = *text;
              return args_::ok();
            });
    on_node("is_enabled", false, [](const PluginCall&, const Node& n, const json&) {
      std::lock_guard lock(menu_tree_mutex());
      return args_::ok(n->enabled);
    });
    on_node("set_enabled", false,
            [](const PluginCall&, const Node& n, const json& args) -> CommandResult {
              const auto it = args.find("enabled");
              if (it == args.end() || !it->is_boolean()) return args_::missing("enabled");
              std::lock_guard lock(menu_tree_mutex());
              n->enabled = it->get<bool>();
              return args_::ok();
            });
    on_node("is_checked", false,
            [](const PluginCall&, const Node& n, const json&) -> CommandResult {
              if (n->kind != "Check") return std::unexpected("a " + n->kind + " has no check mark");
              std::lock_guard lock(menu_tree_mutex());
              return args_::ok(n->checked);
            });
    on_node("set_checked", false,
            [](const PluginCall&, const Node& n, const json& args) -> CommandResult {
              if (n->kind != "Check") return std::unexpected("a " + n->kind + " has no check mark");
              const auto it = args.find("checked");
              if (it == args.end() || !it->is_boolean()) return args_::missing("checked");
              std::lock_guard lock(menu_tree_mutex());
              n->checked = it->get<bool>();
              return args_::ok();
            });
    on_node("set_accelerator", false,
            [](const PluginCall&, const Node& n, const json& args) -> CommandResult {
              const auto it = args.find("accelerator");
              if (it == args.end() || !(it->is_string() || it->is_null()))
                return args_::missing("accelerator");
              std::lock_guard lock(menu_tree_mutex());
              n->accelerator = it->is_string() ? it->get<std::string>() : std::string();
              return args_::ok();
            });
    on_node("set_icon", false,
            [this](const PluginCall& call, const Node& n, const json& args) -> CommandResult {
              std::shared_ptr<ImageResource> icon;
              if (const auto it = args.find("icon"); it != args.end() && !it->is_null()) {
                const auto rid = args_::rid(args, "icon");
                if (!rid) return args_::missing("icon");
                auto image = app_.resources().get<ImageResource>(page_label(call.origin), *rid);
                if (!image) return std::unexpected(image.error());
                icon = *image;
              }
              std::lock_guard lock(menu_tree_mutex());
              n->icon = std::move(icon);
              return args_::ok();
            });
    on_node("set_as_window_menu", true,
            [this](const PluginCall& call, const Node& menu, const json& args) -> CommandResult {
              // A page sets the menu bar of its own window only.
              const auto& label = call.origin.window;
              if (const auto it = args.find("window"); it != args.end() && !it->is_null()) {
                if (!it->is_string()) return args_::missing("window");
                if (it->get<std::string>() != label)
                  return std::unexpected(std::string("a page sets the menu of its own window only"));
              }
              if (auto window = app_.window(label); !window)
                return std::unexpected(window.error().text());
              auto bar = window_menu(label);
              bar->set(menu, page_label(call.origin));
              if (auto shown = bar->show(true); !shown) return std::unexpected(shown.error().text());
              return args_::ok();
            });
    changes_->subscribe([this] {
      std::vector<std::shared_ptr<ShownMenu>> bars;
      {
        std::lock_guard lock(window_menus_mutex_);
        for (const auto& [label, bar] : window_menus_) bars.push_back(bar);
      }
      for (const auto& bar : bars) (void)bar->show();
    });
    // The application menu and the special menus of one desktop's menu bar
    // have no counterpart on this one.
    for (const char* command : {"set_as_app_menu", "set_as_help_menu_for_nsapp",
                                "set_as_windows_menu_for_nsapp"}) {
      app_.register_plugin_command(std::string("plugin:menu|") + command,
                                   [command](const PluginCall&) -> CommandResult {
                                     return std::unexpected(std::string("menu ") + command +
                                                            " is not supported on this desktop");
                                   });
    }

    app_.on_menu_event([this](std::string_view id) { activated(id); });
  }

 private:
  using Action = std::function<CommandResult(const PluginCall&, const json&)>;
  using NodeAction = std::function<CommandResult(const PluginCall&, const Node&, const json&)>;

  void add(const char* command, Action action) {
    const bool changes = std::ranges::find(kChanging, std::string_view(command)) != kChanging.end();
    app_.register_plugin_command(
        std::string("plugin:menu|") + command,
        args_::reading_args([this, changes, action](const PluginCall& call, const json& args) {
          auto result = action(call, args);
          // Told with the tree lock released: trays read the trees again.
          if (changes && result) changes_->notify();
          return result;
        }));
  }

  // A command on the node named by "rid"; `containers` when it takes menus
  // and submenus only.
  void on_node(const char* command, bool containers, NodeAction action) {
    add(command,
        [this, command, containers, action](const PluginCall& call,
                                            const json& args) -> CommandResult {
          auto node = node_of(call, args.contains("rid") ? args["rid"] : json());
          if (!node) return std::unexpected(node.error());
          if (containers != is_container((*node)->kind)) {
            return std::unexpected(std::string("menu ") + command + " does not apply to a " +
                                   (*node)->kind);
          }
          return action(call, *node, args);
        });
  }

  // The menu bar of the window `label`, made on first use.
  std::shared_ptr<ShownMenu> window_menu(const std::string& label) {
    std::lock_guard lock(window_menus_mutex_);
    auto& bar = window_menus_[label];
    if (!bar) {
      bar = std::make_shared<ShownMenu>(
          [this, label](const std::vector<MenuItem>& items) -> std::expected<void, ShellError> {
            // A window gone takes its bar with it.
            if (auto window = app_.window(label)) (*window)->set_menu_bar(items);
            return {};
          });
    }
    return bar;
  }

  std::expected<Node, std::string> node_of(const PluginCall& call, const json& rid) const {
    if (!rid.is_number_unsigned() || rid.get<unsigned long long>() > 0xFFFFFFFFull) {
      return std::unexpected(std::string("missing or invalid argument rid"));
    }
    return app_.resources().get<MenuNode>(page_label(call.origin), rid.get<ResourceId>());
  }

  // A new node from its options; items given inline are made too. Fails
  // without keeping any node it made.
  std::expected<Node, std::string> build(const PluginCall& call, std::string kind,
                                         const json& options, std::vector<ResourceId>& made) {
    auto node = std::make_shared<MenuNode>();
    node->kind = std::move(kind);
    if (!is_container(node->kind) && node->kind != "MenuItem" && node->kind != "Check" &&
        node->kind != "Icon" && node->kind != "Predefined") {
      return std::unexpected("unknown menu kind " + node->kind);
    }
    if (const auto id = args_::text(options, "id")) node->id = *id;
    if (const auto text = args_::text(options, "text")) node->text = *text;
    if (const auto accelerator = args_::text(options, "accelerator"))
      node->accelerator = *accelerator;
    if (const auto it = options.find("enabled"); it != options.end() && it->is_boolean())
      node->enabled = *it;
    if (const auto it = options.find("checked"); it != options.end() && it->is_boolean())
      node->checked = *it;
    if (node->kind == "Predefined") {
      const auto name = args_::text(options, "item");
      node->predefined = name ? predefined(*name) : nullptr;
      if (node->predefined == nullptr) {
        return std::unexpected("predefined item " + name.value_or("(none)") +
                               " is not supported on this desktop");
      }
      if (node->text.empty()) node->text = node->predefined->label;
    }
    if (const auto it = options.find("items"); it != options.end()) {
      if (!is_container(node->kind) || !it->is_array())
        return std::unexpected(std::string("missing or invalid argument items"));
      auto children = children_of(call, *it, made);
      if (!children) return std::unexpected(children.error());
      node->items = std::move(*children);
    }
    const ResourceId rid = app_.resources().add(page_label(call.origin), node);
    made.push_back(rid);
    if (node->id.empty()) node->id = "menu-" + std::to_string(rid);
    return node;
  }

  // Items as pages name them: [rid, kind] of an existing node, or the
  // options of a new one ({"item": name} makes a predefined item).
  std::expected<std::vector<std::pair<ResourceId, Node>>, std::string> children_of(
      const PluginCall& call, const json& list, std::vector<ResourceId>& made) {
    std::vector<std::pair<ResourceId, Node>> out;
    for (const auto& entry : list) {
      if (entry.is_array() && !entry.empty()) {
        auto child = node_of(call, entry[0]);
        if (!child) return std::unexpected(child.error());
        out.emplace_back(entry[0].get<ResourceId>(), *child);
        continue;
      }
      if (!entry.is_object())
        return std::unexpected(std::string("missing or invalid argument items"));
      std::string kind = "MenuItem";
      if (entry.contains("item")) kind = "Predefined";
      if (entry.contains("items")) kind = "Submenu";
      if (entry.contains("checked")) kind = "Check";
      auto child = build(call, kind, entry, made);
      if (!child) return std::unexpected(child.error());
      out.emplace_back(made.back(), *child);
    }
    return out;
  }

  CommandResult create(const PluginCall& call, const json& args) {
    const auto kind = args_::text(args, "kind");
    if (!kind) return args_::missing("kind");
    json options = json::object();
    if (const auto it = args.find("options"); it != args.end() && it->is_object()) options = *it;
    std::vector<ResourceId> made;
    auto node = build(call, *kind, options, made);
    if (!node) {
      for (const auto rid : made) (void)app_.resources().close(page_label(call.origin), rid);
      return std::unexpected(node.error());
    }
    return args_::ok(json::array({made.back(), (*node)->id}));
  }

  CommandResult place(const PluginCall& call, const Node& menu, const json& args,
                      const std::function<std::size_t(std::size_t)>& where) {
    const auto it = args.find("items");
    if (it == args.end() || !it->is_array()) return args_::missing("items");
    std::vector<ResourceId> made;
    auto children = children_of(call, *it, made);
    if (!children) {
      for (const auto rid : made) (void)app_.resources().close(page_label(call.origin), rid);
      return std::unexpected(children.error());
    }
    std::lock_guard lock(menu_tree_mutex());
    for (const auto& [rid, child] : *children) {
      // A menu inside itself would show without end.
      if (child == menu || (is_container(child->kind) && contains(child, menu))) {
        return std::unexpected(std::string("a menu cannot hold itself"));
      }
    }
    const auto at = static_cast<std::ptrdiff_t>(where(menu->items.size()));
    menu->items.insert(menu->items.begin() + at, children->begin(), children->end());
    return args_::ok();
  }

  static bool contains(const Node& menu, const Node& wanted) {
    for (const auto& [rid, child] : menu->items) {
      if (child == wanted || contains(child, wanted)) return true;
    }
    return false;
  }

  static std::optional<std::pair<ResourceId, Node>> find(const Node& menu, std::string_view id) {
    for (const auto& entry : menu->items) {
      if (entry.second->id == id) return entry;
      if (auto deeper = find(entry.second, id)) return deeper;
    }
    return std::nullopt;
  }

  void activated(std::string_view id) {
    if (!id.starts_with(kPageItemPrefix)) return;
    id.remove_prefix(kPageItemPrefix.size());
    const auto colon = id.find(':');
    if (colon == std::string_view::npos) return;
    ResourceId rid = 0;
    for (const char c : id.substr(0, colon)) {
      if (c < '0' || c > '9') return;
      rid = rid * 10 + static_cast<ResourceId>(c - '0');
    }
    const std::string page(id.substr(colon + 1));
    auto node = app_.resources().get<MenuNode>(page, rid);
    if (!node) return;  // closed while its menu was open
    std::string item_id;
    const char* edit_command = nullptr;
    bool toggled = false;
    {
      std::lock_guard lock(menu_tree_mutex());
      if ((*node)->kind == "Check") {
        (*node)->checked = !(*node)->checked;
        toggled = true;
      }
      item_id = (*node)->id;
      if ((*node)->predefined != nullptr) edit_command = (*node)->predefined->edit_command;
    }
    if (toggled) changes_->notify();
    if (edit_command != nullptr) {
      app_.emit_to(page, "native-edit-command", json(edit_command).dump());
      return;
    }
    app_.emit_to(page, kMenuActivatedEvent, json{{"id", item_id}}.dump());
  }

  App& app_;
  const std::shared_ptr<MenuChanges> changes_;
  std::mutex window_menus_mutex_;
  std::map<std::string, std::shared_ptr<ShownMenu>> window_menus_;
};

}  // namespace

void MenuChanges::subscribe(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::make_shared<std::function<void()>>(std::move(listener)));
}

void MenuChanges::notify() const {
  std::vector<std::shared_ptr<std::function<void()>>> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) (*listener)();
}

void ShownMenu::set(std::shared_ptr<MenuNode> menu, std::string page) {
  std::lock_guard lock(mutex_);
  menu_ = std::move(menu);
  page_ = std::move(page);
}

std::shared_ptr<MenuNode> ShownMenu::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

std::expected<void, ShellError> ShownMenu::show(bool always) {
  std::unique_lock lock(mutex_);
  if (showing_) {
    stale_ = true;
    return {};
  }
  showing_ = true;
  std::expected<void, ShellError> done;
  do {
    stale_ = false;
    std::vector<MenuItem> items;
    if (menu_) {
      std::lock_guard tree(menu_tree_mutex());
      items = menu_items(page_, menu_->items);
    }
    if (!always && items == shown_) break;
    always = false;
    lock.unlock();
    done = show_(items);
    lock.lock();
    if (done) shown_ = std::move(items);
  } while (stale_);
  showing_ = false;
  return done;
}

std::mutex& menu_tree_mutex() {
  static std::mutex m;
  return m;
}

std::vector<MenuItem> menu_items(
    const std::string& page,
    const std::vector<std::pair<ResourceId, std::shared_ptr<MenuNode>>>& nodes) {
  std::vector<MenuItem> items;
  for (const auto& [rid, n] : nodes) {
    MenuItem item;
    item.id = std::string(kPageItemPrefix) + std::to_string(rid) + ":" + page;
    item.label = n->text;
    item.enabled = n->enabled;
    item.separator = n->predefined != nullptr && n->predefined->edit_command == nullptr;
    if (n->kind == "Check") item.checked = n->checked;
    item.accelerator = n->accelerator;
    if (is_container(n->kind)) item.submenu = menu_items(page, n->items);
    items.push_back(std::move(item));
  }
  return items;
}

void install_menu(App& app, std::shared_ptr<MenuChanges> changes) {
  // Lives as long as the application: its commands and menu handler point to it.
  auto commands = std::make_shared<MenuCommands>(app, std::move(changes));
  commands->install();
  app.manage(commands);
}

}  // namespace shell
