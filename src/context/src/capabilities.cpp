// Who may call what. The manifests give every plug-in's permissions (for
// each command C an "allow-C" and a "deny-C", with "_" written "-") and
// default sets; the capabilities grant them to windows and page origins.
//
// Safety rules that shape the capabilities below:
// - Every command is checked, the application's own included: only the
//   application's own pages (served on its scheme) may call them.
// - Plug-in pages (the "tavrel-plugin" scheme) get only what their own
//   capability grants, never the powers of the window that shows them; the
//   plug-in window code widens that capability with what each plug-in's
//   manifest asks for.
// - Pages on the asset scheme are files of the application's folders, not
//   its front end: they get nothing.
#include <string>

#include "tavrel_lib/context/app_context.h"

namespace tavrel_lib::context {
namespace {

using shell::Capability;
using shell::Grant;
using shell::Manifest;
using shell::Permission;
using shell::PermissionSet;
using shell::Scope;

std::string dashed(std::string_view command) {
  std::string out(command);
  for (auto& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// A manifest by the naming rule. `defaults` lists the commands whose allow
// permission is in the default set; with `has_default` false there is none.
Manifest by_rule(std::vector<std::string> commands, std::vector<std::string> defaults,
                 bool has_default = true) {
  Manifest m;
  for (const auto& c : commands) {
    m.permissions.push_back(Permission{"allow-" + dashed(c), {c}, {}, {}});
    m.permissions.push_back(Permission{"deny-" + dashed(c), {}, {c}, {}});
  }
  if (has_default) {
    PermissionSet set{"default", {}};
    for (const auto& c : defaults) set.permissions.push_back("allow-" + dashed(c));
    m.sets.push_back(std::move(set));
  }
  return m;
}

Manifest all_default(std::vector<std::string> commands) {
  auto defaults = commands;
  return by_rule(std::move(commands), std::move(defaults));
}

void replace(Manifest& m, Permission p) {
  std::erase_if(m.permissions, [&](const Permission& q) { return q.identifier == p.identifier; });
  m.permissions.push_back(std::move(p));
}

Manifest fs_manifest() {
  Manifest m = by_rule(
      {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read",
       "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
       "remove", "rename", "seek", "size", "stat", "truncate", "unwatch", "watch", "write",
       "write_text_file"},
      {}, false);
  replace(m, {"allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}, {}});
  replace(m, {"allow-write-file", {"write_file", "open", "write"}, {}, {}});
  replace(m, {"deny-write-file", {}, {"write_file"}, {}});
  const std::vector<std::string> read = {"read_dir", "read_file", "read", "open", "read_text_file",
                                         "read_text_file_lines", "read_text_file_lines_next", "seek",
                                         "stat", "lstat", "fstat", "exists", "watch", "unwatch"};
  const std::vector<std::string> write = {"mkdir", "create", "copy_file", "remove", "rename",
                                          "truncate", "ftruncate", "write", "write_file",
                                          "write_text_file"};
  m.permissions.push_back({"read-all", read, {}, {}});
  m.permissions.push_back({"read-files", {"read_file", "read", "open", "read_text_file",
                                          "read_text_file_lines", "read_text_file_lines_next", "seek"}, {}, {}});
  m.permissions.push_back({"read-dirs", {"read_dir", "exists", "watch", "unwatch"}, {}, {}});
  m.permissions.push_back({"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}, {}, {}});
  m.permissions.push_back({"write-all", write, {}, {}});
  m.permissions.push_back({"write-files", {"create", "copy_file", "remove", "rename", "truncate",
                                           "ftruncate", "write", "write_file", "write_text_file"}, {}, {}});
  m.permissions.push_back({"scope", {}, {}, Scope{}});
  m.permissions.push_back({"deny-webview-data-linux", {}, {}, Scope{{}, {"$APPLOCALDATA/**"}}});
  m.permissions.push_back({"deny-webview-data-windows", {}, {}, Scope{{}, {"$APPLOCALDATA/EBWebView/**"}}});
  // Two permissions list scope names among their commands; those keys never
  // match a call.
  m.permissions.push_back({"create-app-specific-dirs", {"mkdir", "scope-app-index"}, {}, {}});
  m.permissions.push_back({"read-app-specific-dirs-recursive",
                           {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
                            "read_text_file_lines_next", "exists", "scope-app-recursive"}, {}, {}});
  const std::pair<const char*, const char*> kDirs[] = {
      {"app", "APPCONFIG"},      {"appcache", "APPCACHE"},   {"appconfig", "APPCONFIG"},
      {"appdata", "APPDATA"},    {"applocaldata", "APPLOCALDATA"}, {"applog", "APPLOG"},
      {"audio", "AUDIO"},        {"cache", "CACHE"},         {"config", "CONFIG"},
      {"data", "DATA"},          {"desktop", "DESKTOP"},     {"document", "DOCUMENT"},
      {"download", "DOWNLOAD"},  {"exe", "EXE"},             {"font", "FONT"},
      {"home", "HOME"},          {"localdata", "LOCALDATA"}, {"log", "LOG"},
      {"picture", "PICTURE"},    {"public", "PUBLIC"},       {"resource", "RESOURCE"},
      {"runtime", "RUNTIME"},    {"temp", "TEMP"},           {"template", "TEMPLATE"},
      {"video", "VIDEO"}};
  for (const auto& [name, var] : kDirs) {
    const std::string dir = std::string("$") + var;
    const std::string n = name;
    m.permissions.push_back({"scope-" + n, {}, {}, Scope{{dir}, {}}});
    m.permissions.push_back({"scope-" + n + "-index", {}, {}, Scope{{dir, dir + "/*"}, {}}});
    m.permissions.push_back({"scope-" + n + "-recursive", {}, {}, Scope{{dir, dir + "/**"}, {}}});
    for (const auto& [form, group] : {std::pair<const char*, const char*>{"read", "read-all"},
                                      {"write", "write-all"}, {"meta", "read-meta"}}) {
      m.sets.push_back({"allow-" + n + "-" + form, {group, "scope-" + n}});
      m.sets.push_back({"allow-" + n + "-" + form + "-recursive", {group, "scope-" + n + "-recursive"}});
    }
  }
  m.sets.push_back({"deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}});
  m.sets.push_back({"default", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}});
  return m;
}

Manifest opener_manifest() {
  Manifest m = by_rule({"open_path", "open_url", "reveal_item_in_dir"}, {}, false);
  m.permissions.push_back(
      {"allow-default-urls", {}, {}, Scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}}});
  m.sets.push_back({"default", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}});
  return m;
}

const std::vector<std::string> kWindowQueries = {
    "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
    "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
    "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
    "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "scale_factor", "theme", "title"};

Manifest window_manifest() {
  std::vector<std::string> commands = kWindowQueries;
  for (const char* c :
       {"center", "close", "create", "destroy", "hide", "maximize", "minimize",
        "request_user_attention", "set_always_on_bottom", "set_always_on_top", "set_background_color",
        "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
        "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible",
        "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
        "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable",
        "set_min_size", "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
        "set_resizable", "set_shadow", "set_shape", "set_simple_fullscreen", "set_size", "set_size_constraints",
        "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
        "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
        "toggle_maximize", "unmaximize", "unminimize"}) {
    commands.emplace_back(c);
  }
  return by_rule(std::move(commands), kWindowQueries);
}

std::vector<Grant> grants(std::initializer_list<const char*> ids) {
  std::vector<Grant> out;
  for (const char* id : ids) out.push_back({id, std::nullopt});
  return out;
}

std::vector<Grant> window_grants(std::initializer_list<const char*> commands) {
  std::vector<Grant> out;
  for (const char* c : commands) out.push_back({"core:window:allow-" + dashed(c), std::nullopt});
  return out;
}

template <typename... V>
std::vector<Grant> join(V&&... parts) {
  std::vector<Grant> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

Grant scoped(const char* id, std::vector<std::string> paths) { return {id, Scope{std::move(paths), {}}}; }

}  // namespace

std::map<std::string, Manifest> permission_manifests() {
  std::map<std::string, Manifest> m;
  m["applications"] = all_default({"get_app_icon", "get_app_list", "launch_app", "refresh_app_cache"});
  m["autostart"] = all_default({"disable", "enable", "is_enabled"});
  m["clipboard"] = all_default({"read_clipboard_files", "read_clipboard_text"});
  m["clipboard-x"] = all_default(
      {"start_listening", "stop_listening", "has_text", "has_rtf", "has_html", "has_image",
       "has_files", "read_text", "read_rtf", "read_html", "read_image", "read_files", "write_text",
       "write_rtf", "write_html", "write_image", "write_files", "clear",
       "get_default_save_image_path"});
  m["code"] = all_default({"check_executable", "get_preset_runtimes", "run_applescript", "run_code",
                           "run_javascript", "run_powershell", "run_python", "run_shell",
                           "test_custom_runtime"});
  m["core"].sets.push_back(
      {"default",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}});
  m["core:app"] = by_rule({"app_hide", "app_show", "bundle_type", "default_window_icon",
                           "fetch_data_store_identifiers", "identifier", "name", "register_listener",
                           "remove_data_store", "remove_listener", "set_app_theme",
                           "set_dock_visibility", "version", "shell_version"},
                          {"version", "name", "shell_version", "identifier", "bundle_type",
                           "register_listener", "remove_listener"});
  m["core:event"] = all_default({"emit", "emit_to", "listen", "unlisten"});
  m["core:image"] = all_default({"from_bytes", "from_path", "new", "rgba", "size"});
  m["core:menu"] = all_default(
      {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
       "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
       "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
       "set_checked", "set_enabled", "set_icon", "set_text", "text"});
  m["core:path"] = all_default({"basename", "dirname", "extname", "is_absolute", "join", "normalize",
                                "resolve", "resolve_directory"});
  m["core:resources"] = all_default({"close"});
  m["core:tray"] = all_default({"get_by_id", "new", "remove_by_id", "set_icon",
                                "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
                                "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  m["core:webview"] = by_rule(
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
       "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
       "set_webview_background_color", "set_webview_focus", "set_webview_position",
       "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
       "webview_show", "webview_size"},
      {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
  m["core:window"] = window_manifest();
  m["deep-link"] = by_rule({"get_current", "is_registered", "register", "unregister"}, {"get_current"});
  m["fs"] = fs_manifest();
  m["global-shortcut"] = by_rule({"is_registered", "register", "register_all", "unregister", "unregister_all"}, {});
  m["http"] = all_default({"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"});
  m["image-host"] = all_default({"upload_image"});
  m["log"] = all_default({"log"});
  m["notification"] = all_default(
      {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
       "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
       "register_action_types", "register_listener", "remove_active", "request_permission", "show"});
  m["oauth"] = by_rule({"exchange_gitee_code", "exchange_github_code", "exchange_oauth_code",
                        "open_gitee_oauth", "open_github_oauth", "open_oauth"},
                       {"open_oauth", "exchange_oauth_code"});
  m["ocr"] = all_default({"extract_text_from_image", "extract_text_from_file", "get_cpu_arch",
                          "is_paddle_ocr_supported", "download_ocr_models", "get_ocr_models_dir",
                          "open_ocr_models_dir", "list_gpu_devices"});
  m["orvaneanalytics"] = by_rule({"open_feedback_window", "submit_feedback", "track_event"}, {}, false);
  m["opener"] = opener_manifest();
  m["shell"] = by_rule({"execute", "kill", "open", "spawn", "stdin_write"}, {"open"});
  m["toast-window"] = all_default({"close_toast", "finish_toast", "get_toast_state", "show_toast"});
  m["updater"] = all_default({"check", "download", "download_and_install", "install"});
  Manifest app;
  app.permissions.push_back({"allow-all", {"*"}, {}, {}});
  // The plug-in bridge's own calls, the only application commands a plug-in
  // page may make (its back-end call reaches only its own plug-in's).
  app.permissions.push_back({"allow-plugin-write-clipboard", {"plugin_write_clipboard"}, {}, {}});
  app.permissions.push_back({"allow-plugin-show-toast", {"plugin_show_toast"}, {}, {}});
  app.permissions.push_back({"allow-plugin-call-backend", {"plugin_call_backend"}, {}, {}});
  m[std::string(shell::kAppCommandsPlugin)] = std::move(app);
  return m;
}

std::vector<Capability> capabilities() {
  const std::vector<std::string> app_data = {"$APPDATA/**", "$APPSUPPORT/**"};
  const auto with = [&](std::vector<std::string> more) {
    auto out = app_data;
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  const std::vector<std::string> writable = with({"$TEMP/**", "$DESKTOP/**", "$DOWNLOAD/**"});
  const auto base = grants({"core:default", "log:default"});

  std::vector<Capability> caps;
  caps.push_back(
      {"app-windows",
       {"capture", "clipboard", "fillin", "inline_search", "main", "plugin_content_only", "search",
        "settings", "toast", "toolbar"},
       {},
       true,
       {},
       join(base,
            grants({"applications:default", "clipboard:default", "clipboard-x:default", "code:default",
                    "fs:default", "fs:allow-open", "fs:allow-write", "fs:allow-read-dir",
                    "fs:allow-read-text-file", "fs:allow-read-text-file-lines",
                    "global-shortcut:allow-is-registered", "global-shortcut:allow-register",
                    "global-shortcut:allow-unregister", "http:default", "image-host:default",
                    "notification:default", "oauth:default", "ocr:default",
                    "orvaneanalytics:allow-open-feedback-window", "orvaneanalytics:allow-submit-feedback",
                    "orvaneanalytics:allow-track-event", "opener:default", "shell:allow-execute",
                    "shell:allow-open", "shell:allow-spawn", "toast-window:default"}),
            std::vector<Grant>{scoped("fs:allow-exists", app_data), scoped("fs:allow-mkdir", app_data),
                               scoped("fs:allow-read-file", with({"$HOME/**", "$TEMP/**"})),
                               scoped("fs:allow-stat", with({"$HOME/**"})),
                               scoped("fs:allow-write-file", writable)},
            window_grants({"center", "close", "hide", "set_always_on_top", "set_focus",
                           "set_ignore_cursor_events", "set_position", "set_shape", "set_theme",
                           "set_title", "show", "start_dragging"}))});
  // The editors and pins read the pictures the user works on, in the home
  // and temporary folders, as the app windows do.
  caps.push_back(
      {"editor-windows", {"editor_*"}, {}, true, {},
       join(base,
            grants({"clipboard-x:default", "fs:default", "fs:allow-exists", "fs:allow-read-text-file",
                    "fs:allow-read-text-file-lines", "notification:default", "ocr:default",
                    "opener:default", "toast-window:default"}),
            std::vector<Grant>{scoped("fs:allow-read-file", with({"$HOME/**", "$TEMP/**"})),
                               scoped("fs:allow-write-file", writable)},
            window_grants({"center", "close", "hide", "set_always_on_top", "set_focus",
                           "set_position", "set_theme", "set_title", "show", "start_dragging"}))});
  caps.push_back(
      {"pin-windows", {"pin_*"}, {}, true, {},
       join(base,
            grants({"fs:default", "fs:allow-exists", "fs:allow-read-text-file",
                    "fs:allow-read-text-file-lines", "notification:default", "opener:default"}),
            std::vector<Grant>{scoped("fs:allow-read-file", with({"$HOME/**", "$TEMP/**"}))},
            window_grants({"close", "set_always_on_top", "set_size", "set_theme", "start_dragging"}))});
  const auto placement = window_grants(
      {"center", "close", "hide", "set_focus", "set_position", "set_theme", "set_title", "show"});
  caps.push_back({"plugin-content", {"plugin_content"}, {}, true, {},
                  join(base, grants({"notification:default"}), placement)});
  caps.push_back({"plugin-devtools", {"plugin_content_only"}, {"search_plugin_content"}, true, {},
                  grants({"core:webview:allow-internal-toggle-devtools"})});
  // The analytics plug-in's feedback page: it sends the form and closes its
  // own window, and holds none of the application windows' grants.
  caps.push_back({"feedback-window", {"feedback-window"}, {}, false, {"orvaneanalytics-feedback://*"},
                  join(grants({"orvaneanalytics:allow-open-feedback-window", "orvaneanalytics:allow-submit-feedback",
                               "orvaneanalytics:allow-track-event"}),
                       window_grants({"close"}))});
  caps.push_back({"voice-window", {"voice"}, {}, true, {}, join(base, window_grants({"hide"}))});
  // The application's own commands: from its own pages, in any window.
  caps.push_back({"app-commands", {"*"}, {}, true, {}, grants({"commands:allow-all"})});
  // Plug-in pages, shown in the plug-in windows or inside the search window.
  caps.push_back({"plugin-pages",
                  {"plugin_content", "plugin_content_only"},
                  {"search_plugin_content"},
                  false,
                  {"tavrel-plugin://*"},
                  join(base,
                       grants({"notification:default", "commands:allow-plugin-write-clipboard",
                               "commands:allow-plugin-show-toast", "commands:allow-plugin-call-backend"}),
                       placement)});
  return caps;
}

}  // namespace tavrel_lib::context
