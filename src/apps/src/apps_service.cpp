#include "tavrel_lib/apps/apps_service.h"

#include <nlohmann/json.hpp>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/apps/desktop_lister.h"
#include "tavrel_lib/apps/toast.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::apps {
namespace {

using nlohmann::json;

constexpr std::string_view kServiceTarget = "tavrel_lib::apps";

// The list and the toast as the service made them.
struct Running {
  std::shared_ptr<AppList> list;
  std::shared_ptr<Toast> toast;
};

std::shared_ptr<Running> running(shell::App& app) {
  auto held = app.state<Running>();
  return held ? *held : nullptr;
}

// The text argument `key` of a page's call, as the shell names a missing
// or mistyped one.
std::expected<std::string, std::string> text_arg(const shell::PluginCall& call,
                                                 std::string_view command, std::string_view key) {
  const auto invalid = [&](std::string_view reason) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" +
                           std::string(command) + "`: " + std::string(reason));
  };
  auto tree =
      tvl_models::json::parse_tree(call.payload.empty() ? std::string_view("{}") : call.payload);
  if (!tree) return std::unexpected(tree.error().text());
  const auto found = tree->is_object() ? tree->find(key) : tree->end();
  if (!tree->is_object() || found == tree->end() || found->is_null()) {
    return invalid("command " + std::string(command) + " missing required key " + std::string(key));
  }
  if (!found->is_string())
    return invalid(std::string("invalid type: ") + found->type_name() + ", expected a string");
  return found->get<std::string>();
}

std::expected<std::shared_ptr<AppList>, std::string> list_of(shell::App& app) {
  const auto held = running(app);
  if (!held) return std::unexpected(std::string("The application list is not running"));
  return held->list;
}

std::expected<std::shared_ptr<Toast>, std::string> toast_of(shell::App& app) {
  const auto held = running(app);
  if (!held) return std::unexpected(std::string("The toast is not running"));
  return held->toast;
}

class ToastService final : public service::Service {
 public:
  explicit ToastService(ToastServiceHooks hooks) : hooks_(std::move(hooks)) {}

  std::string_view name() const override { return "toast"; }

  std::expected<void, std::string> start(const service::Context& context) override {
    shell::App& app = context.app;
    app_ = &app;
    auto lister = hooks_.make_lister ? hooks_.make_lister(app) : make_desktop_lister(app);
    held_ = std::make_shared<Running>();
    held_->list = std::make_shared<AppList>(
        AppListOptions{.lister = std::move(lister),
                       .cache_file = cache_file_path(app_paths_core::get_cache_dir({}))});
    held_->toast = std::make_shared<Toast>(app);
    if (!app.manage(held_)) return std::unexpected(std::string("started twice"));
    orvane_utils::log::info(kServiceTarget,
                            "[ApplicationsPlugin] Initializing application cache in background...");
    held_->list->init_cache();
    if (hooks_.offer_show_toast) {
      hooks_.offer_show_toast(
          app, [](shell::App& a, std::string_view action) -> std::expected<void, std::string> {
            auto toast = toast_of(a);
            if (!toast) return std::unexpected(toast.error());
            return (*toast)->show(action);
          });
    }
    return {};
  }

  void stop() override {
    if (!held_) return;
    held_->toast->hide_window();
    if (hooks_.close_sign_in_window) hooks_.close_sign_in_window(*app_);
    held_->list->stop();
  }

 private:
  ToastServiceHooks hooks_;
  shell::App* app_ = nullptr;
  std::shared_ptr<Running> held_;
};

using Body = std::function<shell::CommandResult(shell::App&, const shell::PluginCall&)>;

// A command of the list, answered with the list's absence before the
// service runs.
Body on_list(std::function<shell::CommandResult(AppList&, const shell::PluginCall&)> body) {
  return [body = std::move(body)](shell::App& a,
                                  const shell::PluginCall& call) -> shell::CommandResult {
    auto list = list_of(a);
    if (!list) return std::unexpected(list.error());
    return body(**list, call);
  };
}

// A command that completes the toast's state and answers null.
Body on_toast(void (Toast::*complete)()) {
  return [complete](shell::App& a, const shell::PluginCall&) -> shell::CommandResult {
    if (auto toast = toast_of(a)) ((**toast).*complete)();
    return std::string("null");
  };
}

}  // namespace

std::shared_ptr<service::Service> make_toast_service(ToastServiceHooks hooks) {
  return std::make_shared<ToastService>(std::move(hooks));
}

void install_apps_plugins(shell::App& app) {
  const std::pair<std::string, Body> blocking[] = {
      {"plugin:applications|get_app_list",
       on_list([](AppList& list, const shell::PluginCall&) -> shell::CommandResult {
         return write_entries(list.get_app_list());
       })},
      {"plugin:applications|get_app_icon",
       on_list([](AppList& list, const shell::PluginCall& call) -> shell::CommandResult {
         auto path = text_arg(call, "get_app_icon", "path");
         if (!path) return std::unexpected(path.error());
         const auto icon = list.get_app_icon(*path);
         return icon ? write_icon(*icon) : std::string("null");
       })},
      {"plugin:applications|launch_app",
       on_list([](AppList& list, const shell::PluginCall& call) -> shell::CommandResult {
         auto path = text_arg(call, "launch_app", "path");
         if (!path) return std::unexpected(path.error());
         if (auto launched = list.launch_app(*path); !launched)
           return std::unexpected(launched.error());
         return std::string("null");
       })},
      {"plugin:toast-window|show_toast",
       [](shell::App& a, const shell::PluginCall& call) -> shell::CommandResult {
         auto action = text_arg(call, "show_toast", "action");
         if (!action) return std::unexpected(action.error());
         auto toast = toast_of(a);
         if (!toast) return std::unexpected(toast.error());
         if (auto shown = (*toast)->show(*action); !shown) return std::unexpected(shown.error());
         return std::string("null");
       }},
  };
  const std::pair<std::string, Body> quick[] = {
      {"plugin:applications|refresh_app_cache",
       on_list([](AppList& list, const shell::PluginCall&) -> shell::CommandResult {
         list.schedule_background_refresh();
         return std::string("null");
       })},
      // Neither ever fails; before the service runs there is no state to
      // complete.
      {"plugin:toast-window|close_toast", on_toast(&Toast::close_toast)},
      {"plugin:toast-window|finish_toast", on_toast(&Toast::finish_toast)},
      {"plugin:toast-window|get_toast_state",
       [](shell::App& a, const shell::PluginCall&) -> shell::CommandResult {
         auto toast = toast_of(a);
         return toast_state_json(toast ? (*toast)->state() : std::nullopt);
       }},
  };
  for (const auto& [key, body] : blocking) {
    app.register_blocking_plugin_command(
        key, [&app, body](const shell::PluginCall& call) { return body(app, call); });
  }
  for (const auto& [key, body] : quick) {
    app.register_plugin_command(
        key, [&app, body](const shell::PluginCall& call) { return body(app, call); });
  }
}

}  // namespace tavrel_lib::apps
