#pragma once

// The application object of the web-view shell: managed state looked up by
// type, the event bus between the back end and the windows, the main-thread
// loop, the windows, and the door through which pages call commands.
//
// Thread safety: every member may be called from any thread unless its
// comment says otherwise. Window operations and `run` hop to or run on the
// main thread.
//
// Threads of page calls: a back end hands a page's call to the application
// on the thread it arrived on (the main thread for the GTK web views). The
// access check runs there; work that may be slow leaves the main loop
// before it starts: the shell's blocking plug-in commands for the blocking
// pool, its other plug-in commands and plain command handlers for a worker
// of the runtime. An asynchronous command handler (the application's
// dispatcher) is called on the arriving thread and chooses where each of
// its commands runs.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "shell/access.h"
#include "shell/backend.h"
#include "shell/context.h"
#include "shell/error.h"
#include "shell/resources.h"
#include "shell/window.h"
#include "tvl_runtime/runtime.h"

namespace shell {

// An event as back-end listeners see it. `payload` is JSON text; `target`
// is the window label it was sent to, empty when sent to all, and `source`
// the window that sent it, empty when the back end did.
struct Event {
  std::string name;
  std::string payload;
  std::string target;
  std::string source;
};

using EventHandler = std::function<void(const Event&)>;
using ListenerId = std::uint64_t;

// A command call as a page makes it: the calling window, the command name,
// its arguments as JSON text, and the web view whose page called (the
// window's own label for its filling web view; empty when the back end
// itself calls).
struct Invocation {
  std::string window;
  std::string command;
  std::string payload;
  std::string webview;
  // The address of the page that made the call; empty for the back end's
  // own calls.
  std::string url;
};

using CommandHandler = std::function<CommandResult(const Invocation&)>;
// Receives the one answer of a command call, on whatever thread finishes it.
using Responder = std::function<void(CommandResult)>;
// A dispatcher that may answer later, from another thread.
using AsyncCommandHandler = std::function<void(const Invocation&, Responder)>;

// A call of one of the shell's own plug-in commands, already allowed: who
// made it, its arguments, and the scope it was granted.
struct PluginCall {
  CallOrigin origin;
  std::string payload;  // JSON text
  Scope scope;
};
using PluginCommand = std::function<CommandResult(const PluginCall&)>;

using WindowEventHandler = std::function<void(std::string_view label, WindowEvent event)>;
using MenuEventHandler = std::function<void(std::string_view id)>;
using ShortcutHandler = std::function<void(std::string_view accelerator, bool pressed)>;
using ShortcutPressHandler = std::function<void(std::string_view accelerator, std::uint32_t time)>;
// True when the handler took the key: no later handler and no page sees it.
using KeyHandler = std::function<bool(std::string_view label, const PressedKey& key)>;

namespace detail {
std::string type_name(const std::type_info& type);
}

class App : public PageHost {
 public:
  // `runtime` runs the work the shell moves off the main thread; it must
  // outlive the application.
  App(std::unique_ptr<Backend> backend, tvl_runtime::Runtime& runtime);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- configuration -----------------------------------------------------
  // Takes the application's context and serves its pages, assets and access
  // table from now on. Call once, on the main thread, before `run`; the
  // windows it declares are created with `create_declared_windows`.
  void configure(Context context);
  std::expected<void, ShellError> create_declared_windows();
  AppIdentity identity() const;
  // The configuration the context gives `plugin` (JSON text), or empty.
  std::string plugin_config(std::string_view plugin) const;
  // What "$APPDATA" and the other scope variables stand for, with links
  // in the folders resolved.
  std::map<std::string, std::filesystem::path> path_variables() const;
  // Whether pages may open their web inspector (the context's `devtools`).
  bool devtools_allowed() const;
  // Widens the access table at run time (all or nothing).
  std::expected<void, ShellError> add_capability(const Capability& capability);
  // The scope a call of `key` from `origin` would run with, or AccessDenied:
  // for commands that reach what another command guards (an image read
  // from a path is a file read).
  std::expected<Scope, ShellError> access_scope(std::string_view key, const CallOrigin& origin) const;
  // Deep links the program was started with, for "get_current".
  void set_current_deep_links(std::vector<std::string> urls);
  std::vector<std::string> current_deep_links() const;
  // Hands the deep links among `args` (URLs of the context's scheme) to the
  // pages as the event "deep-link://new-url" with their list. Returns
  // whether there was one.
  bool open_deep_links(const std::vector<std::string>& args);

  // --- managed state -------------------------------------------------------
  // Registers one shared value per type. Returns false, and keeps the first
  // value, when that type is already managed.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return manage_erased(typeid(T), std::move(value));
  }

  // The value managed for T, or StateNotManaged naming the type.
  template <typename T>
  std::expected<std::shared_ptr<T>, ShellError> state() const {
    auto value = state_erased(typeid(T));
    if (!value) return std::unexpected(value.error());
    return std::static_pointer_cast<T>(*value);
  }

  // --- events ------------------------------------------------------------
  // Sends an event to every window's page, to each page laid over a window
  // that listens for it (see `page_listens`), and to every back-end
  // listener.
  void emit(std::string_view event, std::string_view payload);
  // Sends an event to one page, named by its window's label (the page that
  // fills it) or its web view's (if either exists), and to every back-end
  // listener of that event.
  void emit_to(std::string_view label, std::string_view event, std::string_view payload);
  // Whether `emit_to(label, event, …)` would reach anyone: a back-end
  // listener of `event`, or the page of the window `label`. A window whose
  // page takes only the events it asked for (`Window::hears_only_listened`)
  // hears `event` once the page listens for it (`page_listens`); any other
  // window, and a label that names a web view, hear everything. Lets a
  // sender that would make its payload at every key (the keyboard's
  // events) leave it unmade when nobody would read it.
  bool heard_at(std::string_view label, std::string_view event) const;
  // An event a page sent: reaches the back-end listeners only.
  void emit_from_window(std::string_view label, std::string_view event, std::string_view payload);
  // Hands an event to pages only, as `emit_to` (a `target` page) or, with
  // an empty `target`, as `emit` does.
  void deliver_to_pages(std::string_view target, std::string_view event, std::string_view payload);
  // The page of the web view `page` was allowed to listen for `event`.
  // A page laid over a window hears the application's events only so:
  // those meant for the window's own page (its log lines, its focus) stay
  // with that page. Forgotten when the web view loads another page.
  void page_listens(std::string_view page, std::string_view event);
  // Sends an event as `emit` does once the page of the web view `page`
  // listens for it: at once when it does already, else when it next starts
  // to (a page still loading would lose it). Each call is sent once; those
  // held for one page go out in the order they came. A page that loads
  // another page listens anew. At most `kHeldPerEvent` wait for one page
  // and event; beyond that the oldest is dropped (and logged).
  static constexpr std::size_t kHeldPerEvent = 16;
  void emit_when_listened(std::string_view page, std::string_view event, std::string payload);

  // Listeners run on the thread that emits, outside any shell lock, in the
  // order they were added. A listener may add or remove listeners.
  ListenerId listen(std::string event, EventHandler handler);
  void unlisten(ListenerId id);

  // --- main thread -------------------------------------------------------
  // Runs the main loop on the calling thread until `exit`; returns the code.
  int run();
  void exit(int code);
  // Queues `task` for the main thread; tasks run in the order queued.
  void run_on_main_thread(std::function<void()> task);
  // Queues `task` for the main thread after `delay`, on the runtime's
  // timers; the runtime outlives the application, and once the application
  // is being torn down a task that falls due is dropped.
  void run_on_main_thread_after(std::chrono::milliseconds delay, std::function<void()> task);
  bool on_main_thread() const;
  // True on the thread running the main loop, while it runs: work started
  // there must not wait on anything slow.
  bool in_main_loop() const;
  // The runtime the application was handed, for work that leaves the main
  // thread.
  tvl_runtime::Runtime& runtime() const { return runtime_; }
  // Runs `task` on the main thread and waits for it, at most `limit`.
  // Returns true when the task has finished: at once on the calling thread
  // when that is the main thread or no loop has started yet (before `run`
  // every thread counts as the main one). Returns false when `limit` passed
  // first (the loop is busy, or it has ended and no longer runs tasks), or
  // when the loop dropped the task unrun because it was told to exit.
  // After a false answer the task may still run later, on the main thread,
  // with nobody waiting: it must own what it uses and never refer to the
  // caller's locals. Safe from any thread; from one the main loop waits
  // on, the call can only time out.
  bool run_on_main_thread_and_wait(std::function<void()> task, std::chrono::milliseconds limit);

  // --- windows -------------------------------------------------------------
  // Creates a window, hidden unless its config says visible. Fails with
  // WindowExists for a label already taken. From another thread the call
  // waits while the main thread creates it, so it must not be made from a
  // thread the main loop waits on.
  // A page given without a scheme is one of the application's (or the
  // development server's, when the context names one).
  std::expected<std::shared_ptr<Window>, ShellError> create_window(const WindowConfig& config);
  std::expected<std::shared_ptr<Window>, ShellError> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  // The window holding the web view `label`: the one it fills or the one it
  // is laid over. Fails with WebviewNotFound.
  std::expected<std::shared_ptr<Window>, ShellError> window_of_webview(
      std::string_view label) const;
  std::expected<void, ShellError> show_window(std::string_view label);
  std::expected<void, ShellError> hide_window(std::string_view label);
  // From now on the back end keeps a web view ready for the next window
  // made, so that its page starts without waiting for a process of its
  // own (see `Backend::keep_spare_web_view`). Any thread; the work is
  // done on the main loop.
  void keep_spare_web_view();

  // --- commands ----------------------------------------------------------
  // Installs the command dispatcher of the application's own commands.
  // Replaces an earlier one. A page's call reaches it on a runtime worker
  // when it arrived on the main loop, else on the thread it arrived on.
  void set_command_handler(CommandHandler handler);
  // The same for a dispatcher that answers through the responder, possibly
  // later and from another thread. It is called on the thread the call
  // arrived on, the main loop's included, and must not block there.
  void set_command_handler(AsyncCommandHandler handler);
  // Calls an application command as the back end itself would (no access
  // check) and waits for its answer. Without a handler the answer is an
  // error. Must not be called from a thread the command's task needs.
  CommandResult invoke(std::string_view window, std::string_view command, std::string_view payload);
  // Calls an application command; `respond` receives the answer once.
  void invoke_async(std::string_view window, std::string_view command, std::string_view payload,
                    Responder respond);
  // Adds a plug-in command under its key ("plugin:window|show"); a later
  // registration of the key replaces the earlier one.
  void register_plugin_command(std::string key, PluginCommand command);
  // The same for a command that may wait on other programs (the clipboard):
  // it runs on the blocking pool, never on the thread of the page's call,
  // so the main loop keeps turning meanwhile.
  void register_blocking_plugin_command(std::string key, PluginCommand command);
  // Serves a custom URL scheme through `handler`.
  void register_scheme(std::string scheme, SchemeHandler handler);

  // A page's call: refused unless the access table allows `command` for
  // `origin` (a web view laid over a window is judged by its own label and
  // page; an empty web view label stands for the window's own); plug-in
  // commands ("plugin:…") run the shell's own handler, every other name the
  // application's command handler. `respond` receives the answer once,
  // possibly later and from another thread.
  void call_from_page(const CallOrigin& origin, std::string_view command, std::string_view payload,
                      Responder respond) override;
  // The same, waiting for the answer.
  CommandResult call_from_page(const CallOrigin& origin, std::string_view command,
                               std::string_view payload);
  // Page calls not answered yet; shutdown waits for none before it ends.
  int calls_in_flight() const;
  SchemeResponse handle_scheme(std::string_view scheme, const SchemeRequest& request) override;

  // --- window, menu and hot-key events -----------------------------------
  // Handlers run on the thread the back end reports from (the main thread
  // for GTK), in the order they were added.
  void on_window_event(WindowEventHandler handler);
  void on_menu_event(MenuEventHandler handler);
  void on_shortcut(ShortcutHandler handler);
  // Hot keys' presses the moment the display hands them over, ahead of
  // their `on_shortcut` events (see `PageHost::shortcut_pressed`).
  void on_shortcut_press(ShortcutPressHandler handler);
  // Keys pressed in the application's own windows, before their pages.
  void on_key_press(KeyHandler handler);
  void window_event(std::string_view label, WindowEvent event) override;
  void menu_event(std::string_view id) override;
  void shortcut_event(std::string_view accelerator, bool pressed) override;
  void shortcut_pressed(std::string_view accelerator, std::uint32_t time) override;
  bool key_pressed(std::string_view label, const PressedKey& key) override;
  // Closes every resource the web view's former page held, and forgets
  // what it listened for.
  void page_loaded(std::string_view label) override;

  // --- desktop services ----------------------------------------------------
  Tray& tray() { return backend_->tray(); }
  GlobalShortcuts& shortcuts() { return backend_->shortcuts(); }
  Notifier& notifier() { return backend_->notifier(); }
  Dialogs& dialogs() { return backend_->dialogs(); }

  Backend& backend() { return *backend_; }

  // What pages hold by number between calls.
  Resources& resources();
  // Runs `hook` first thing when the application is destroyed, while every
  // part of it still works: for plug-ins that own a thread which reaches
  // the application. Hooks run in the order added.
  void on_teardown(std::function<void()> hook);

 private:
  bool manage_erased(const std::type_info& type, std::shared_ptr<void> value);
  std::expected<std::shared_ptr<void>, ShellError> state_erased(const std::type_info& type) const;
  // The event reaches the back-end listeners of its name; made only when
  // one listens.
  void notify_listeners(std::string_view name, std::string_view payload, std::string_view target,
                        std::string_view source);
  // Runs `task` on the main thread and waits for it (directly when already
  // there or when the loop has not started).
  void run_on_main_thread_and_wait(const std::function<void()>& task);

  SchemeResponse serve_app_page(const SchemeRequest& request) const;
  SchemeResponse serve_asset_file(const SchemeRequest& request) const;
  // Runs `task` where it cannot hold up the main loop: on a runtime worker
  // when called from the running loop, else at once.
  void off_main_loop(std::function<void()> task);
  // Hands `call` to the application's command handler.
  void dispatch(Invocation call, Responder respond);

  std::unique_ptr<Backend> backend_;
  tvl_runtime::Runtime& runtime_;
  // Locks, registries and the managed state.
  struct Impl;
  const std::unique_ptr<Impl> impl_;
};

}  // namespace shell
