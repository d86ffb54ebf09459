// "plugin:tray|…": status-area icons of pages' own, beside the
// application's. Each is held by number for the page that made it and
// carries a page menu (kept up with every later change to that menu) and
// an image icon, which is written as a PNG file into the application's
// temporary folder because the panel reads icons from files.
#include <fstream>
#include <mutex>

#include "builtin_plugins.h"
#include "fs_scope.h"
#include "menu_model.h"
#include "pasteboard/pasteboard.h"
#include "plugin_args.h"

namespace shell {
namespace {

using nlohmann::json;
namespace args_ = plugin_args;

struct PageTray : Resource {
  PageTray(std::string tray_id, std::unique_ptr<Tray> icon)
      : id(std::move(tray_id)),
        tray(std::move(icon)),
        menu([this](const std::vector<MenuItem>& items) { return tray->set_menu(items); }) {}
  const std::string id;
  const std::unique_ptr<Tray> tray;
  ShownMenu menu;
  std::mutex mutex;
  std::filesystem::path icon_dir;  // empty: the application's temporary folder
  int icons_written = 0;
};

using TrayPtr = std::shared_ptr<PageTray>;

CommandResult result_of(std::expected<void, ShellError> done) {
  if (!done) return std::unexpected(done.error().text());
  return args_::ok();
}

class TrayCommands {
 public:
  TrayCommands(App& app, std::shared_ptr<MenuChanges> changes)
      : app_(app), changes_(std::move(changes)) {}

  void install() {
    changes_->subscribe([this] {
      for (const auto& window : app_.window_labels()) {
        const auto w = app_.window(window);
        if (!w) continue;
        for (const auto& page : (*w)->webview_labels()) {
          for (auto& [rid, t] : app_.resources().all<PageTray>(page)) (void)t->menu.show();
        }
      }
    });
    app_.register_plugin_command(
        "plugin:tray|new", args_::reading_args([this](const PluginCall& call, const json& args) {
          return create(call, args);
        }));
    app_.register_plugin_command(
        "plugin:tray|get_by_id",
        args_::reading_args([this](const PluginCall& call, const json& args) -> CommandResult {
          const auto id = args_::text(args, "id");
          if (!id) return args_::missing("id");
          if (auto found = by_id(page_label(call.origin), *id)) return args_::ok(found->first);
          return args_::ok();
        }));
    app_.register_plugin_command(
        "plugin:tray|remove_by_id",
        args_::reading_args([this](const PluginCall& call, const json& args) -> CommandResult {
          const auto id = args_::text(args, "id");
          if (!id) return args_::missing("id");
          if (auto found = by_id(page_label(call.origin), *id))
            (void)app_.resources().close(page_label(call.origin), found->first);
          return args_::ok();
        }));
    on_tray("set_icon",
            [this](const PluginCall& call, PageTray& t, const json& args) -> CommandResult {
              return set_icon(call, t, args.contains("icon") ? args["icon"] : json());
            });
    on_tray("set_menu",
            [this](const PluginCall& call, PageTray& t, const json& args) -> CommandResult {
              return set_menu(call, t, args.contains("menu") ? args["menu"] : json());
            });
    on_tray("set_tooltip", [](const PluginCall&, PageTray& t, const json& args) -> CommandResult {
      return result_of(t.tray->set_tooltip(args_::text(args, "tooltip").value_or("")));
    });
    on_tray("set_title", [](const PluginCall&, PageTray& t, const json& args) -> CommandResult {
      return result_of(t.tray->set_title(args_::text(args, "title").value_or("")));
    });
    on_tray("set_visible", [](const PluginCall&, PageTray& t, const json& args) -> CommandResult {
      const auto it = args.find("visible");
      if (it == args.end() || !it->is_boolean()) return args_::missing("visible");
      return result_of(t.tray->set_visible(it->get<bool>()));
    });
    // The panel shows icons as given and always opens the menu on a click.
    for (const char* command : {"set_icon_as_template", "set_show_menu_on_left_click"}) {
      on_tray(command, [](const PluginCall&, PageTray&, const json&) { return args_::ok(); });
    }
    on_tray("set_temp_dir_path", [this](const PluginCall&, PageTray& t, const json& args) {
      return set_icon_dir(t, args.contains("path") ? args["path"] : json());
    });
  }

 private:
  using Action = std::function<CommandResult(const PluginCall&, PageTray&, const json&)>;

  void on_tray(const char* command, Action action) {
    app_.register_plugin_command(
        std::string("plugin:tray|") + command,
        args_::reading_args(
            [this, action](const PluginCall& call, const json& args) -> CommandResult {
              const auto rid = args_::rid(args);
              if (!rid) return args_::missing("rid");
              auto t = app_.resources().get<PageTray>(page_label(call.origin), *rid);
              if (!t) return std::unexpected(t.error());
              return action(call, **t, args);
            }));
  }

  std::optional<std::pair<ResourceId, TrayPtr>> by_id(const std::string& window,
                                                      std::string_view id) const {
    for (auto& entry : app_.resources().all<PageTray>(window)) {
      if (entry.second->id == id) return entry;
    }
    return std::nullopt;
  }

  CommandResult create(const PluginCall& call, const json& args) {
    json options = json::object();
    if (const auto it = args.find("options"); it != args.end() && it->is_object()) options = *it;
    std::lock_guard lock(create_mutex_);
    const ResourceId number = next_++;
    const std::string id = args_::text(options, "id").value_or("tray-" + std::to_string(number));
    for (const auto& label : app_.window_labels()) {
      if (by_id(label, id)) return std::unexpected("a tray icon with id " + id + " exists");
    }
    auto t = std::make_shared<PageTray>(id, app_.backend().create_tray("tavrel-" + id));
    const auto apply = [&]() -> CommandResult {
      if (const auto it = options.find("tempDirPath"); it != options.end()) {
        if (auto r = set_icon_dir(*t, *it); !r) return r;
      }
      if (const auto it = options.find("icon"); it != options.end() && !it->is_null()) {
        if (auto r = set_icon(call, *t, *it); !r) return r;
      }
      if (const auto it = options.find("menu"); it != options.end() && !it->is_null()) {
        if (auto r = set_menu(call, *t, *it); !r) return r;
      }
      if (const auto tooltip = args_::text(options, "tooltip")) {
        if (auto r = result_of(t->tray->set_tooltip(*tooltip)); !r) return r;
      }
      if (const auto title = args_::text(options, "title")) {
        if (auto r = result_of(t->tray->set_title(*title)); !r) return r;
      }
      return result_of(t->tray->set_visible(true));
    };
    if (auto applied = apply(); !applied) return applied;
    const ResourceId rid = app_.resources().add(page_label(call.origin), t);
    return args_::ok(json::array({rid, id}));
  }

  CommandResult set_icon_dir(PageTray& t, const json& path) {
    std::filesystem::path dir;
    if (!path.is_null()) {
      if (!path.is_string()) return args_::missing("path");
      // Icons are written there: only below the application's own
      // temporary folder, links resolved.
      auto allowed =
          detail::scoped_path(app_, Scope{{"$TEMP", "$TEMP/**"}, {}}, path.get<std::string>());
      if (!allowed) return std::unexpected(allowed.error());
      dir = *allowed;
    }
    std::lock_guard lock(t.mutex);
    t.icon_dir = dir;
    return args_::ok();
  }

  CommandResult set_icon(const PluginCall& call, PageTray& t, const json& icon) {
    if (icon.is_null()) return result_of(t.tray->set_icon("tavrel"));
    const auto rid = args_::rid(json{{"rid", icon}});
    if (!rid) return args_::missing("icon");
    auto image = app_.resources().get<ImageResource>(page_label(call.origin), *rid);
    if (!image) return std::unexpected(image.error());
    const auto& pixels = (*image)->image;
    auto png = pasteboard::encode_png(
        {static_cast<std::uint32_t>(pixels.width), static_cast<std::uint32_t>(pixels.height),
         std::vector<std::uint8_t>(pixels.pixels.begin(), pixels.pixels.end())});
    if (!png) return std::unexpected("cannot encode the icon: " + png.error().message);
    std::filesystem::path dir;
    std::string name;
    {
      std::lock_guard lock(t.mutex);
      dir = t.icon_dir;
      // A new name each time: panels cache icons by file name.
      name = "tray-" + t.id + "-" + std::to_string(++t.icons_written) + ".png";
    }
    if (dir.empty()) {
      const auto vars = app_.path_variables();
      const auto temp = vars.find("TEMP");
      if (temp == vars.end() || temp->second.empty()) {
        return std::unexpected(std::string("the application's temporary folder is not known"));
      }
      dir = temp->second / "tray-icons";
    }
    for (char& c : name) {
      if (c == '/' || c == '\0') c = '_';
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto file = dir / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << *png;
    out.close();
    if (!out) return std::unexpected("cannot write " + file.string());
    return result_of(t.tray->set_icon(file.string()));
  }

  CommandResult set_menu(const PluginCall& call, PageTray& t, const json& menu) {
    std::shared_ptr<MenuNode> node;
    if (!menu.is_null()) {
      const json rid = menu.is_array() && !menu.empty() ? menu[0] : menu;
      const auto number = args_::rid(json{{"rid", rid}});
      if (!number) return args_::missing("menu");
      auto found = app_.resources().get<MenuNode>(page_label(call.origin), *number);
      if (!found) return std::unexpected(found.error());
      node = *found;
    }
    t.menu.set(std::move(node), page_label(call.origin));
    return result_of(t.menu.show(true));
  }

  App& app_;
  const std::shared_ptr<MenuChanges> changes_;
  std::mutex create_mutex_;
  ResourceId next_ = 1;
};

}  // namespace

void install_tray(App& app, std::shared_ptr<MenuChanges> changes) {
  auto commands = std::make_shared<TrayCommands>(app, std::move(changes));
  commands->install();
  // Lives as long as the application: its commands point to it.
  app.manage(commands);
}

}  // namespace shell
