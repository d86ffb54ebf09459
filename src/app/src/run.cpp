#include "tavrel_lib/app/run.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "shell/clipboard.h"
#include "shell/quit_signals.h"
#include "shell/single_instance.h"
#include "shell/web_engine.h"
#include "shell/xdg_entries.h"
#include "command_line.h"
#include "tavrel_lib/context/app_context.h"
#include "tavrel_lib/app/analytics_settings.h"
#include "tavrel_lib/app/app_services.h"
#include "tavrel_lib/app_reset/app_reset.h"
#include "tavrel_lib/apps/apps_service.h"
#include "tavrel_lib/commands/ai_commands.h"
#include "tavrel_lib/commands/analytics_plugin.h"
#include "tavrel_lib/commands/capture_commands.h"
#include "tavrel_lib/commands/scroll_commands.h"
#include "tavrel_lib/commands/capture_session_commands.h"
#include "tavrel_lib/commands/capture_file_commands.h"
#include "tavrel_lib/capture/capture_service.h"
#include "tavrel_lib/capture/gif_recording.h"
#include "tavrel_lib/hotkey/actions.h"
#include "tavrel_lib/tray/tray_capture.h"
#include "tavrel_lib/hotkey/app_hotkeys.h"
#include "tavrel_lib/oauth/sign_in_window.h"
#include "tavrel_lib/tray/tray_menu.h"
#include "tvl_db/database.h"
#include "tavrel_lib/tray/tray_slots.h"
#include "tavrel_lib/plugin/backend_service.h"
#include "tavrel_lib/commands/plugin_backend_commands.h"
#include "tavrel_lib/commands/plugin_npm_commands.h"
#include "tavrel_lib/commands/code_commands.h"
#include "tavrel_lib/commands/focus_commands.h"
#include "tavrel_lib/commands/app_commands.h"
#include "tavrel_lib/commands/clipboard_commands.h"
#include "tavrel_lib/commands/command_list.h"
#include "tavrel_lib/commands/command_types.h"
#include "tavrel_lib/commands/config_commands.h"
#include "tavrel_lib/commands/settings_effects.h"
#include "tavrel_lib/commands/settings_services.h"
#include "tavrel_lib/commands/data_commands.h"
#include "tavrel_lib/commands/fillin_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/inline_search_commands.h"
#include "tavrel_lib/commands/plugin_window_commands.h"
#include "tavrel_lib/commands/search_commands.h"
#include "tavrel_lib/commands/listener_commands.h"
#include "tavrel_lib/commands/voice_tool_commands.h"
#include "tavrel_lib/commands/keyboard_commands.h"
#include "tavrel_lib/commands/log_commands.h"
#include "tavrel_lib/commands/stats_commands.h"
#include "tavrel_lib/commands/sync_account_commands.h"
#include "tavrel_lib/commands/oauth_commands.h"
#include "tavrel_lib/commands/cloud_account_commands.h"
#include "tavrel_lib/commands/local_backup_commands.h"
#include "tavrel_lib/commands/sync_lane_commands.h"
#include "tavrel_lib/commands/sync_auto_commands.h"
#include "tavrel_lib/commands/sync_webdav_commands.h"
#include "tavrel_lib/commands/recording_status.h"
#include "tavrel_lib/commands/updater_commands.h"
#include "tavrel_lib/commands/window_commands.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/local_api/local_api_service.h"
#include "tavrel_lib/ai/ai_service.h"
#include "tavrel_lib/mcp/mcp_service.h"
#include "tavrel_lib/sync/cloud_account.h"
#include "tavrel_lib/sync/cloud_round.h"
#include "tavrel_lib/sync/webdav_service.h"
#include "tavrel_lib/app/log_forward.h"
#include "tavrel_lib/app/log_rotation.h"
#include "tavrel_lib/app/menu_events.h"
#include "tavrel_lib/setup/setup.h"
#include "tavrel_lib/setup/platform.h"
#include "tavrel_lib/setup/plugins.h"
#include "tavrel_lib/stats/stats_service.h"
#include "tavrel_lib/sync/auto_sync.h"
#include "tavrel_lib/sync/local_backup.h"
#include "tavrel_lib/temp_cleanup/temp_cleanup.h"
#include "tavrel_lib/voice/voice_service.h"
#include "tavrel_lib/windows/main_window.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/debounce.h"

namespace tavrel_lib::app {
namespace {

constexpr std::string_view kRunTarget = "tavrel_lib";

// Blocks of this size or more get pages of their own, given back to the
// system when freed. The allocator otherwise raises the bound to the size
// of each large block freed, and the lists and tables of a large library
// (built at start on several threads at once, and again on each change,
// the old ones then dropped) stay in its heaps after they went, a few tens
// of MiB at 100,000 snippets. Below the bound it keeps its own ways.
constexpr int kOwnPagesFrom = 1 << 20;

// Before the log is installed: an allocator that refuses (a sanitizer's)
// only keeps its own ways.
void give_large_blocks_own_pages() { (void)mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom); }

// A later start of the program: its deep links go to their dispatcher;
// without one, the user wants the main window.
void on_second_instance(shell::App& app, const shell::SecondInstance& second, const setup::StartupHooks& hooks) {
  orvane_utils::log::info(kRunTarget, "[Setup] another start handed over {} argument(s)",
                          second.args.size());
  if (setup::handle_deep_link(app, second.args, hooks)) {
    orvane_utils::log::info(kRunTarget, "[SingleInstance] Deep link handled; not focusing main");
    return;
  }
  orvane_utils::log::info(kRunTarget, "[SingleInstance] New instance launched, focusing main window");
  windows::show_main_window(app);
}

// Gives the shell the application context, with the folders its scopes
// name, and opens the declared windows. On a desktop the program also
// becomes the handler of its deep links.
bool start_shell(shell::App& app, const std::vector<std::string>& args,
                 const std::filesystem::path& temp_dir) {
  const app_paths_core::AppPathsConfig paths;
  auto context = context::build_app_context();
  context.path_variables = context::path_variables(
      app_paths_core::get_app_data_dir(paths).value_or(temp_dir), temp_dir);
  context.dev_url = context::development_url(std::getenv("TAVREL_DEV_SERVER"));
  if (!context.dev_url.empty()) {
    orvane_utils::log::info(kRunTarget, "[Setup] pages come from the development server {}", context.dev_url);
  }
  // Whoever measures the pages (a benchmark) asks through the environment.
  if (const char* timeline = std::getenv("TAVREL_PAGE_TIMELINE")) context.page_timeline = timeline;
  const std::string scheme_prefix = context.deep_link_scheme + ":";
  app.configure(std::move(context));

  std::vector<std::string> links;
  for (const auto& arg : args) {
    if (arg.starts_with(scheme_prefix)) links.push_back(arg);
  }
  app.set_current_deep_links(std::move(links));

  if (auto created = app.create_declared_windows(); !created) {
    orvane_utils::log::error(kRunTarget, "[Setup] cannot open the main window: {}", created.error().text());
    return false;
  }
  if (std::string_view(app.backend().name()) == "gtk") {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto identity = app.identity();
    if (!ec) {
      if (auto registered = shell::register_url_scheme("tavrel", identity.package_name, identity.name,
                                                       {exe.string()});
          !registered) {
        orvane_utils::log::warn(kRunTarget, "[Setup] cannot register the deep-link handler: {}",
                                registered.error().text());
      }
    }
  }
  return true;
}

// Every family binds its command bodies here; a name left out answers
// "not implemented".
void bind_commands(commands::Dispatcher& dispatcher, shell::App& app,
                   std::shared_ptr<service::Services> services,
                   std::shared_ptr<tvl_sync::debounce::DataChangeClock> data_changes) {
  commands::bind_app_commands(dispatcher);
  commands::bind_config_commands(dispatcher, commands::make_stand_in_settings_effects(app), std::move(services));
  commands::bind_data_commands(dispatcher, commands::make_logging_data_effects(std::move(data_changes)));
  commands::bind_updater_commands(dispatcher,
                                  updater::default_config(context::app_identity().version));
  commands::bind_window_commands(dispatcher);
  commands::bind_fillin_commands(dispatcher);
  commands::bind_log_commands(dispatcher);
  commands::bind_stats_commands(dispatcher);
  commands::bind_recording_status_commands(dispatcher);
  commands::bind_recording_commands(dispatcher);
  commands::bind_inline_search_commands(dispatcher);
  commands::bind_search_commands(dispatcher);
  commands::bind_plugin_window_commands(dispatcher);
  commands::bind_plugin_backend_commands(dispatcher);
  commands::bind_plugin_npm_commands(dispatcher);
  commands::bind_listener_commands(dispatcher);
  commands::bind_voice_tool_commands(dispatcher);
  commands::bind_keyboard_commands(dispatcher);
  commands::bind_focus_commands(dispatcher);
  commands::bind_capture_commands(dispatcher);
  commands::bind_capture_session_commands(dispatcher);
  commands::bind_scroll_commands(dispatcher);
  commands::bind_capture_file_commands(dispatcher);
  commands::bind_clipboard_commands(dispatcher);
  commands::bind_code_commands(dispatcher);
  commands::bind_ai_commands(dispatcher);
  commands::bind_sync_account_commands(dispatcher);
  commands::bind_oauth_commands(dispatcher);
  commands::bind_local_backup_commands(dispatcher);
  commands::bind_cloud_account_commands(dispatcher);
  commands::bind_sync_auto_commands(dispatcher);
  const tvl_sync::WebDavSyncOptions webdav{
      .safety_backup_dir =
          app_paths_core::get_app_data_dir(app_paths_core::AppPathsConfig{}).value_or(std::filesystem::path())};
  commands::bind_sync_webdav_commands(dispatcher, webdav);
  commands::bind_sync_lane_commands(dispatcher, webdav);
}

// The analytics plug-in over the build's App Key and service address; an
// empty address leaves the self-hosted key without host, so nothing is
// tracked or sent.
std::expected<void, std::string> install_analytics(shell::App& app) {
  const auto settings = analytics_settings();
  analytics::AnalyticsOptions options;
  if (!settings.host.empty()) options.host = settings.host;
  analytics::AnalyticsBuilder builder(settings.app_key);
  builder.with_options(std::move(options));
  return commands::install_analytics_plugin(app, std::move(builder));
}

// `tavrel --list-commands` (which commands have a body) and `tavrel
// --command-types` (the pages' types of them): what the bindings say,
// without starting the application (no log file, no instance check, no
// window).
int print_bindings(void (*write)(const commands::Dispatcher&, std::ostream&)) {
  tvl_runtime::Runtime runtime;
  shell::App app(shell::create_backend(shell::BackendKind::Headless), runtime);
  commands::Dispatcher dispatcher(app);
  bind_commands(dispatcher, app, std::make_shared<service::Services>(), nullptr);
  write(dispatcher, std::cout);
  std::cout.flush();
  return std::cout ? 0 : 1;
}

// The level `TAVREL_LOG_LEVEL` asks for ("error" … "trace", in any case):
// whoever runs the program by hand, or a test that reads its lines, sees
// below Info without a build of its own. None when the variable is unset
// or empty; the text itself when it names no level.
std::expected<std::optional<orvane_utils::log::Level>, std::string> requested_log_level() {
  const char* asked = std::getenv("TAVREL_LOG_LEVEL");
  if (asked == nullptr || *asked == '\0') return std::nullopt;
  using orvane_utils::log::Level;
  const std::string name = orvane_utils::text::ascii_lower(asked);
  for (const Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    if (name == orvane_utils::text::ascii_lower(orvane_utils::log::level_name(level))) {
      return level;
    }
  }
  return std::unexpected(std::string(asked));
}

// The capture's start, handed to the tray and the hot keys once its service
// runs.
void offer_capture_actions(shell::App& app, const capture::CaptureActions& actions) {
  const auto slots = tray::slots_of(app);
  if (!slots->start_capture) {
    slots->start_capture = actions.start_capture;
    if (actions.capture_fullscreen) {
      slots->capture_fullscreen = [take = actions.capture_fullscreen](
                                      shell::App& a) -> std::expected<tray::CapturedFile, std::string> {
        auto shot = take(a);
        if (!shot) return std::unexpected(std::move(shot.error()));
        return tray::CapturedFile{std::move(shot->path), shot->width, shot->height};
      };
    }
    if (actions.open_editor_for) {
      slots->open_editor_for = [open = actions.open_editor_for](shell::App& a, const tray::CapturedFile& file) {
        return open(a, capture::ScreenshotFile{file.path, file.width, file.height});
      };
    }
    slots->open_empty_editor = actions.open_empty_editor;
    // The capture items were greyed out in the menu made before.
    if (auto refreshed = tray::menu::refresh_tray_menu(app); !refreshed) {
      orvane_utils::log::warn("tavrel_lib::app", "[Tray] refresh after the capture's start: {}", refreshed.error());
    }
  }
  hotkey::HotkeyActions offered{.start_capture = actions.start_capture};
  if (const auto recorder = app.state<capture::gif::GifRecorder>()) {
    const std::weak_ptr<capture::gif::GifRecorder> weak = *recorder;
    if (!slots->gif_recording_status) {
      slots->gif_recording_status = [weak]() -> std::expected<tray::RecordingStatus, std::string> {
        const auto held = weak.lock();
        if (!held) return std::unexpected(std::string("No recording session"));
        auto status = held->status();
        if (!status) return std::unexpected(std::move(status.error()));
        return tray::RecordingStatus{status->is_recording, status->is_paused};
      };
      slots->set_pending_gif_open = [weak](bool pending) {
        if (const auto held = weak.lock()) held->set_pending_open(pending);
      };
    }
    offered.gif_recording_running = [weak]() -> std::expected<bool, std::string> {
      const auto held = weak.lock();
      if (!held) return std::unexpected(std::string("No recording session"));
      auto status = held->status();
      if (!status) return std::unexpected(std::move(status.error()));
      return status->is_recording;
    };
    offered.stop_gif_recording = [weak](shell::App&) -> std::expected<std::string, std::string> {
      const auto held = weak.lock();
      if (!held) return std::unexpected(std::string("No recording session"));
      auto stopped = held->stop();
      if (!stopped) return std::unexpected(std::move(stopped.error()));
      return capture::gif::to_json_text(*stopped);
    };
    offered.start_gif_recording = tray::capture::handle_gif_recording_start;
  }
  if (!hotkey::provide_hotkey_actions(app, std::move(offered))) return;
  // Their keys were passed over at start-up, before anyone offered what
  // they do.
  const auto db = app.state<tvl_db::Database>();
  if (!db) return;
  if (const auto config = (*db)->get_config()) {
    static constexpr std::string_view kCaptureKeys[] = {"capture", "tray_window", "tray_scroll", "tray_gif",
                                                        "stop_gif_recording"};
    hotkey::register_offered_hotkeys(app, *config, kCaptureKeys);
  }
}

// The toast's show, handed to the tray's delayed screenshot once its
// service runs.
void offer_show_toast(shell::App& app, apps::ShowToast show) {
  const auto slots = tray::slots_of(app);
  if (slots->show_toast) return;
  slots->show_toast = std::move(show);
  // The delayed screenshot was greyed out in the menu made before.
  if (auto refreshed = tray::menu::refresh_tray_menu(app); !refreshed) {
    orvane_utils::log::warn("tavrel_lib::app", "[Tray] refresh after the toast's start: {}", refreshed.error());
  }
}

}  // namespace

std::shared_ptr<service::Services> program_services(
    std::shared_ptr<log_forward::Forwarder> forwarder,
    std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock) {
  auto services = std::make_shared<service::Services>();
  services->add(make_sync_core_service(std::move(clock)));
  services->add(sync::auto_sync::make_auto_sync_service());
  services->add(sync::local_backup::make_local_backup_service());
  services->add(make_log_service(std::move(forwarder)));
  services->add(make_analytics_service());
  // The settings of the program's own parts: the login item, the global
  // hot keys, the expansion engine's copies (tavrel_lib/commands/
  // settings_services.h).
  services->add(commands::make_login_item_service());
  services->add(voice::make_voice_service());
  services->add(commands::make_hotkey_service());
  services->add(commands::make_expansion_service());
  services->add(stats::make_stats_service());
  services->add(temp_cleanup::make_periodic_cleanup_service());
  services->add(local_api::make_local_api_service());
  services->add(mcp::make_mcp_service());
  services->add(ai::make_ai_service());
  // The capture sits below the hot keys: the overlay's Escape is theirs.
  services->add(capture::make_capture_service(
      {.register_escape = [](shell::App& app) -> std::expected<void, std::string> {
         auto registered = hotkey::register_capture_escape(app);
         if (!registered) return std::unexpected(std::move(registered.error().message));
         return {};
       },
       .unregister_escape = [](shell::App& app) { hotkey::unregister_hotkey(app, "capture_escape"); },
       .offer_actions = offer_capture_actions}));
  // The application list and the toast. Its stop closes the sign-in
  // windows too.
  services->add(apps::make_toast_service(
      {.offer_show_toast = offer_show_toast, .close_sign_in_window = oauth::close_sign_in_windows}));
  // The plug-in back ends; the tray's Quit, Restart and update stop them
  // before the program goes (the services' stop does on every other way).
  services->add(plugin::make_plugin_backend_service(
      {.offer_stop_all = [](shell::App& app, std::function<void()> stop_all) {
        tray::slots_of(app)->stop_plugin_backends = std::move(stop_all);
      }}));
  services->add(sync::make_webdav_service());
  services->add(sync::make_cloud_round_service());
  // A sign-in's first round is forced and awaited on the sign-in's worker.
  services->add(sync::make_cloud_account_service(
      {.request_cloud_sync = [](shell::App& app, std::string_view source) -> sync::AccountResult {
        auto round = sync::trigger_cloud_sync(app, source, true);
        if (!round) return std::unexpected(std::move(round.error()));
        return {};
      }}));
  return services;
}

int run(int argc, char** argv) {
  shell::install_quit_signal_handlers();
  // Read first: asking for help or mistyping an option starts nothing and
  // creates no folder.
  const auto line = read_command_line(std::vector<std::string>(argv, argv + argc),
                                      context::build_app_context().deep_link_scheme);
  if (!line) {
    (line.error().code == 0 ? std::cout : std::cerr) << line.error().text << std::flush;
    return line.error().code;
  }
  if (line->list_commands) return print_bindings(&commands::write_command_list);
  if (line->command_types) return print_bindings(&commands::write_command_types);

  // Before any thread: this changes the environment for a moment.
  shell::keep_gl_drivers_out_without_gpu();
  // Before any thread too, so that every heap follows it.
  give_large_blocks_own_pages();

  // Every task of the program runs here; it outlives the application and
  // is shut down once the services have stopped.
  tvl_runtime::Runtime runtime;
  const auto page_logs = std::make_shared<log_forward::Forwarder>();
  orvane_utils::log::LogPluginOptions log_options;
  log_options.file_name = "tavrel";
  log_options.log_dir =
      app_paths_core::get_log_dir(app_paths_core::AppPathsConfig{}).value_or("logs");
  // The store and the HTTP layers are chatty at Debug; they stay at Info
  // whatever the default level is.
  log_options.target_levels = {{"tvl_db", orvane_utils::log::Level::Info},
                               {"tvl_http", orvane_utils::log::Level::Info},
                               {"nghttp2", orvane_utils::log::Level::Info}};
  log_options.line_listener = page_logs->listener();
  const auto level = requested_log_level();
  if (level && *level) log_options.level = **level;
  const auto rotated = log_rotation::rotate_at_start(log_options.log_dir, log_options.file_name,
                                                     std::chrono::system_clock::now());
  if (auto err = orvane_utils::log::install(log_options)) {
    // Without the file the program still logs to standard output.
    log_options.file_name.clear();
    (void)orvane_utils::log::install(log_options);
    orvane_utils::log::warn(kRunTarget, "[Setup] cannot open the log file: {}", *err);
  }
  if (rotated) orvane_utils::log::info(kRunTarget, "[Setup] previous log kept as {}", rotated->string());
  if (!level) {
    orvane_utils::log::warn(kRunTarget,
                            "[Setup] TAVREL_LOG_LEVEL={:?} names no level (error, warn, info, "
                            "debug, trace); logging at Info",
                            level.error());
  }

  const setup::StartupHooks hooks = setup::StartupHooks::defaults();

  auto runtime_dir = app_paths_core::ensure_app_temp_dir(app_paths_core::AppPathsConfig{});
  if (!runtime_dir) {
    orvane_utils::log::error(kRunTarget, "[Setup] {}", runtime_dir.error());
    return 1;
  }

  std::vector<std::string> args(argv, argv + argc);
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();

  // The app exists before the instance check so that a hand-over arriving
  // at once finds it; the handler hops to the main thread.
  // Every port follows one choice of desktop. The engine's parts outlive
  // the app: the shell's clipboard commands use the engine's clipboard.
  const setup::Platform platform = setup::choose_platform();
  const auto engine_platform = std::make_shared<keyboard::EnginePlatform>(setup::engine_platform(platform));
  // The runtime folder is the user's alone and goes with the session.
  engine_platform->kept_clipboard = *runtime_dir / "kept-clipboard";
  shell::App app(shell::create_backend(setup::shell_backend(platform)), runtime);
  app.manage(engine_platform);
  setup::install_screens(app, platform);
  // Pages reach the same clipboard the expansion engine writes.
  shell::install_clipboard(app, *engine_platform->clipboard);
  setup::install_own_plugins(app, engine_platform->clipboard,
                             updater::default_config(context::app_identity().version),
                             app_paths_core::get_app_data_dir(app_paths_core::AppPathsConfig{}).value_or(*runtime_dir));
  auto instance = std::make_unique<shell::SingleInstance>(*runtime_dir / "tavrel.sock");
  auto outcome = instance->acquire(args, cwd, [&app, &hooks](shell::SecondInstance second) {
    app.run_on_main_thread(
        [&app, &hooks, second = std::move(second)] { on_second_instance(app, second, hooks); });
  });
  if (!outcome) {
    orvane_utils::log::error(kRunTarget, "[Setup] single instance check failed: {}", outcome.error());
    return 1;
  }
  if (*outcome == shell::SingleInstance::Outcome::HandedOver) {
    orvane_utils::log::info(kRunTarget, "[Setup] Tavrel is already running; handed over the arguments");
    orvane_utils::log::shutdown();
    return 0;
  }

  // Every page command goes through the dispatcher; its tasks answer later
  // through the responder.
  // One data-change clock for the run: the pages' notices stamp it from
  // the first command, the store's flushes once the services start.
  const auto data_changes = std::make_shared<tvl_sync::debounce::DataChangeClock>();
  const auto services = program_services(page_logs, data_changes);
  commands::Dispatcher dispatcher(app);
  bind_commands(dispatcher, app, services, data_changes);
  commands::serve_commands(app, dispatcher);

  app.on_menu_event([&app, &hooks](std::string_view id) { handle_menu_event(app, id, hooks); });
  setup::register_plugin_scheme(app, hooks);
  if (auto installed = install_analytics(app); !installed) {
    orvane_utils::log::error(kRunTarget, "[Setup] cannot set up analytics: {}", installed.error());
    orvane_utils::log::shutdown();
    return 1;
  }

  if (!start_shell(app, args, *runtime_dir)) {
    orvane_utils::log::shutdown();
    return 1;
  }

  shell::QuitOnSignals quit_on_signals(app);
  // The setup hook runs first thing once the loop turns; page calls queued
  // behind it are served only after it returns.
  setup::SetupOptions setup_options;
  setup_options.move_damaged_store = line->move_damaged_store;
  // Set when the person chose, in the dialog about a damaged store, to set
  // it aside: the program then starts again with --move-damaged-store.
  auto start_anew = std::make_shared<std::atomic<bool>>(false);
  app.run_on_main_thread([&app, &hooks, &services, setup_options, start_anew,
                          gtk = platform == setup::Platform::X11] {
    if (auto setup = setup::setup_app(app, hooks, *services, setup_options); !setup) {
      orvane_utils::log::error(kRunTarget, "Failed to setup app: {}", setup.error());
      // Started from a desktop there is no terminal to read the log in: the
      // person is told in a window and offered the way out the message names.
      if (gtk && !setup_options.move_damaged_store && setup.error().find("--move-damaged-store") != std::string::npos) {
        app.runtime().spawn([&app, start_anew, text = setup.error()] {
          start_anew->store(app.dialogs().confirm(
              "Tavrel cannot open its library",
              text + "\n\nChoose OK to keep the damaged library aside, beside a new empty one, and start "
                     "Tavrel with that; Cancel ends Tavrel and leaves the library as it is."));
          app.exit(1);
        });
        return;
      }
      app.exit(1);
    }
  });

  const int code = app.run();

  orvane_utils::log::info(kRunTarget, "[Setup] shutting down");
  // The plug-in flushes with its own limit before the application's exit.
  commands::flush_analytics_on_exit(app);
  services->stop();
  if (auto engine = app.state<keyboard::Engine>()) (*engine)->shutdown();
  runtime.shutdown();
  orvane_utils::log::info(kRunTarget, "[Setup] exited with code {}", code);
  orvane_utils::log::shutdown();
  if (start_anew->load()) {
    instance.reset();
    std::vector<char*> again(argv, argv + argc);
    static char kMove[] = "--move-damaged-store";
    again.push_back(kMove);
    again.push_back(nullptr);
    const std::string failed = app_reset::exec_self(again.data());
    std::fprintf(stderr, "tavrel: cannot start again: %s\n", failed.c_str());
    return 1;
  }
  if (app_reset::restart_requested()) {
    // The new start must find no running instance to hand over to.
    instance.reset();
    const std::string failed = app_reset::exec_self(argv);
    std::fprintf(stderr, "tavrel: cannot restart: %s\n", failed.c_str());
    return 1;
  }
  return code;
}

}  // namespace tavrel_lib::app
