#include "shell/app.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <typeindex>
#include <utility>
#include <vector>

#include "app_impl.h"
#include "builtin_plugins.h"
#include "orvane_utils/log.h"
#include "tvl_runtime/task_gate.h"

namespace shell {
namespace {
constexpr std::string_view kAppTarget = "shell::app";

// Posts `task` to the main loop. The future is ready once the task has run,
// and broken when the loop drops it unrun: the promise travels inside the
// job and is destroyed with it, so no wait outlives the job.
std::future<void> post_tracked(Backend& backend, std::function<void()> task) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  backend.post([task = std::move(task), done] {
    task();
    done->set_value();
  });
  return finished;
}

}  // namespace

namespace detail {

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  return name;
}

}  // namespace detail

App::App(std::unique_ptr<Backend> backend, tvl_runtime::Runtime& runtime)
    : backend_(std::move(backend)), runtime_(runtime), impl_(std::make_unique<Impl>()) {
  orvane_utils::log::info(kAppTarget, "[Shell] using the {} back end", backend_->name());
  backend_->attach(*this, runtime_);
  install_builtin_plugins(*this);
}

int App::calls_in_flight() const {
  return impl_->calls_in_flight->load();
}

Resources& App::resources() {
  return impl_->resources;
}

App::~App() {
  // Nothing reaches the application from another thread past this point:
  // the back end's own calls first, then the page calls and their tasks.
  backend_->detach();
  impl_->gate->close();
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(impl_->teardown_mutex);
    hooks.swap(impl_->teardown);
  }
  for (const auto& hook : hooks) hook();
  impl_->resources.clear();
}

void App::on_teardown(std::function<void()> hook) {
  std::lock_guard lock(impl_->teardown_mutex);
  impl_->teardown.push_back(std::move(hook));
}

void App::configure(Context context) {
  if (!context.default_icon.pixels.empty()) backend_->set_default_icon(context.default_icon);
  {
    std::unique_lock lock(impl_->context_mutex);
    impl_->context = std::move(context);
  }
  backend_->register_scheme(std::string(kAppScheme));
  backend_->register_scheme(std::string(kAssetScheme));
}

std::expected<void, ShellError> App::create_declared_windows() {
  std::vector<WindowConfig> declared;
  {
    std::shared_lock lock(impl_->context_mutex);
    declared = impl_->context.windows;
  }
  for (const auto& config : declared) {
    if (auto w = create_window(config); !w) return std::unexpected(w.error());
  }
  return {};
}

AppIdentity App::identity() const {
  std::shared_lock lock(impl_->context_mutex);
  return impl_->context.identity;
}

std::string App::plugin_config(std::string_view plugin) const {
  std::shared_lock lock(impl_->context_mutex);
  const auto it = impl_->context.plugin_config.find(std::string(plugin));
  return it != impl_->context.plugin_config.end() ? it->second : std::string();
}

std::map<std::string, std::filesystem::path> App::path_variables() const {
  std::map<std::string, std::filesystem::path> variables;
  {
    std::shared_lock lock(impl_->context_mutex);
    variables = impl_->context.path_variables;
  }
  // Paths are checked once their links are resolved; so are the folders.
  std::error_code ec;
  for (auto& [name, folder] : variables) {
    if (auto real = std::filesystem::weakly_canonical(folder, ec); !ec) folder = real;
  }
  return variables;
}

std::expected<void, ShellError> App::add_capability(const Capability& capability) {
  std::unique_lock lock(impl_->context_mutex);
  return impl_->context.access.add_capability(capability);
}

bool App::devtools_allowed() const {
  std::shared_lock lock(impl_->context_mutex);
  return impl_->context.devtools;
}

std::expected<Scope, ShellError> App::access_scope(std::string_view key, const CallOrigin& caller) const {
  CallOrigin origin = caller;
  std::shared_lock lock(impl_->context_mutex);
  if (!origin.local && !impl_->context.dev_url.empty() &&
      same_origin(origin.url, impl_->context.dev_url)) {
    origin.local = true;
  }
  return impl_->context.access.decide(key, origin);
}

void App::set_current_deep_links(std::vector<std::string> urls) {
  std::unique_lock lock(impl_->context_mutex);
  impl_->current_deep_links = std::move(urls);
}

std::vector<std::string> App::current_deep_links() const {
  std::shared_lock lock(impl_->context_mutex);
  return impl_->current_deep_links;
}

bool App::open_deep_links(const std::vector<std::string>& args) {
  std::string prefix;
  {
    std::shared_lock lock(impl_->context_mutex);
    if (impl_->context.deep_link_scheme.empty()) return false;
    prefix = impl_->context.deep_link_scheme + ":";
  }
  std::vector<std::string> urls;
  for (const auto& arg : args) {
    if (arg.starts_with(prefix)) urls.push_back(arg);
  }
  if (urls.empty()) return false;
  set_current_deep_links(urls);
  emit("deep-link://new-url", detail::json_string_list(urls));
  return true;
}

bool App::manage_erased(const std::type_info& type, std::shared_ptr<void> value) {
  std::lock_guard lock(impl_->state_mutex);
  return impl_->state.emplace(std::type_index(type), std::move(value)).second;
}

std::expected<std::shared_ptr<void>, ShellError> App::state_erased(
    const std::type_info& type) const {
  std::lock_guard lock(impl_->state_mutex);
  const auto it = impl_->state.find(std::type_index(type));
  if (it == impl_->state.end()) {
    return std::unexpected(ShellError{ShellError::Kind::StateNotManaged, detail::type_name(type)});
  }
  return it->second;
}

ListenerId App::listen(std::string event, EventHandler handler) {
  std::lock_guard lock(impl_->listeners_mutex);
  const ListenerId id = impl_->next_listener++;
  impl_->listeners.push_back(
      {id, std::move(event), std::make_shared<EventHandler>(std::move(handler))});
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard lock(impl_->listeners_mutex);
  std::erase_if(impl_->listeners, [id](const Impl::Listener& l) { return l.id == id; });
}

void App::notify_listeners(std::string_view name, std::string_view payload, std::string_view target,
                           std::string_view source) {
  // Copy the matching handlers so they run without the lock: a handler may
  // listen, unlisten or emit in turn.
  std::vector<std::shared_ptr<EventHandler>> handlers;
  {
    std::lock_guard lock(impl_->listeners_mutex);
    for (const auto& l : impl_->listeners) {
      if (l.event == name) handlers.push_back(l.handler);
    }
  }
  if (handlers.empty()) return;
  const Event event{std::string(name), std::string(payload), std::string(target), std::string(source)};
  for (const auto& h : handlers) (*h)(event);
}

void App::emit(std::string_view event, std::string_view payload) {
  deliver_to_pages({}, event, payload);
  notify_listeners(event, payload, {}, {});
}

void App::emit_to(std::string_view label, std::string_view event, std::string_view payload) {
  deliver_to_pages(label, event, payload);
  notify_listeners(event, payload, label, {});
}

bool App::heard_at(std::string_view label, std::string_view event) const {
  {
    std::lock_guard lock(impl_->listeners_mutex);
    if (std::ranges::any_of(impl_->listeners, [&](const Impl::Listener& l) { return l.event == event; })) return true;
  }
  std::shared_ptr<Window> w;
  {
    std::lock_guard lock(impl_->windows_mutex);
    const auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return true;
    w = it->second;
  }
  if (!w->hears_only_listened()) return true;
  std::lock_guard lock(impl_->pages_mutex);
  const auto it = impl_->listening.find(main_webview_label(w->config()));
  return it != impl_->listening.end() && it->second.contains(event);
}

void App::deliver_to_pages(std::string_view target, std::string_view event, std::string_view payload) {
  if (!target.empty()) {
    if (auto w = window(target)) {
      (*w)->deliver_event(event, payload);
    } else if (auto holder = window_of_webview(target)) {
      (void)(*holder)->deliver_webview_event(target, event, payload);
    }
    return;
  }
  std::vector<std::shared_ptr<Window>> windows;
  {
    std::lock_guard lock(impl_->windows_mutex);
    for (const auto& [label, w] : impl_->windows) windows.push_back(w);
  }
  for (const auto& w : windows) {
    w->deliver_event(event, payload);
    const auto pages = w->webview_labels();
    // The first is the page that fills the window.
    for (std::size_t i = 1; i < pages.size(); ++i) {
      bool listens = false;
      {
        std::lock_guard lock(impl_->pages_mutex);
        const auto it = impl_->listening.find(pages[i]);
        listens = it != impl_->listening.end() && it->second.contains(event);
      }
      if (listens) (void)w->deliver_webview_event(pages[i], event, payload);
    }
  }
}

void App::page_listens(std::string_view page, std::string_view event) {
  std::vector<Impl::Held> due;
  {
    std::lock_guard lock(impl_->pages_mutex);
    impl_->listening[std::string(page)].emplace(event);
    const auto waits = [&](const Impl::Held& h) { return h.page == page && h.event == event; };
    std::ranges::copy_if(impl_->held, std::back_inserter(due), waits);
    std::erase_if(impl_->held, waits);
  }
  // Sent outside the lock: delivering takes the window list's lock, and a
  // listener may ask about pages in turn.
  for (const auto& h : due) emit(h.event, h.payload);
}

void App::emit_when_listened(std::string_view page, std::string_view event, std::string payload) {
  {
    std::lock_guard lock(impl_->pages_mutex);
    const auto it = impl_->listening.find(page);
    if (it == impl_->listening.end() || !it->second.contains(event)) {
      auto& held = impl_->held;
      const auto same = [&](const Impl::Held& h) { return h.page == page && h.event == event; };
      if (std::ranges::count_if(held, same) >= static_cast<std::ptrdiff_t>(kHeldPerEvent)) {
        // A page that never listens (a window that failed to load, a link
        // opened again and again) must not grow this without end; the
        // newest are what the user asked for last.
        held.erase(std::ranges::find_if(held, same));
        orvane_utils::log::warn(kAppTarget, "[Shell] {} for {} dropped: {} already wait for the page",
                                event, page, kHeldPerEvent);
      }
      held.push_back({std::string(page), std::string(event), std::move(payload)});
      return;
    }
  }
  emit(event, payload);
}

void App::emit_from_window(std::string_view label, std::string_view event,
                           std::string_view payload) {
  notify_listeners(event, payload, {}, label);
}

int App::run() {
  impl_->running = true;
  const int code = backend_->run();
  impl_->running = false;
  return code;
}

void App::exit(int code) {
  backend_->quit(code);
}

void App::run_on_main_thread(std::function<void()> task) {
  backend_->post(std::move(task));
}

void App::run_on_main_thread_after(std::chrono::milliseconds delay, std::function<void()> task) {
  (void)runtime_.after(delay, [this, gate = impl_->gate, task = std::move(task)]() mutable {
    const auto inside = gate->enter();
    if (inside) run_on_main_thread(std::move(task));
  });
}

bool App::on_main_thread() const {
  return backend_->on_main_thread();
}

bool App::in_main_loop() const {
  return impl_->running && backend_->on_main_thread();
}

void App::off_main_loop(std::function<void()> task) {
  if (in_main_loop()) {
    runtime_.spawn(std::move(task));
    return;
  }
  task();
}

void App::run_on_main_thread_and_wait(const std::function<void()>& task) {
  if (!impl_->running || backend_->on_main_thread()) {
    task();
    return;
  }
  post_tracked(*backend_, task).wait();
}

bool App::run_on_main_thread_and_wait(std::function<void()> task,
                                      std::chrono::milliseconds limit) {
  // Unlike the unbounded form, a loop that has ended does not make the
  // calling thread stand in for the main one: the toolkit is not this
  // thread's to use, and the limit already keeps the caller from waiting
  // for ever.
  if (backend_->on_main_thread()) {
    task();
    return true;
  }
  auto finished = post_tracked(*backend_, std::move(task));
  if (finished.wait_for(limit) != std::future_status::ready) return false;
  try {
    finished.get();
    return true;
  } catch (const std::future_error&) {
    return false;  // dropped unrun
  }
}

namespace {

// The labels a window made with `config` takes: its own and its web views'.
std::vector<std::string> labels_taken(const WindowConfig& config) {
  std::vector<std::string> labels{config.label};
  if (main_webview_label(config) != config.label) labels.push_back(main_webview_label(config));
  for (const auto& view : config.webviews) labels.push_back(view.label);
  return labels;
}

}  // namespace

std::expected<std::shared_ptr<Window>, ShellError> App::create_window(
    const WindowConfig& requested) {
  WindowConfig config = requested;
  {
    std::shared_lock lock(impl_->context_mutex);
    // A page of the application comes from the development server when
    // there is one.
    const auto from_dev_server = [&](std::string& url) {
      if (impl_->context.dev_url.empty() || url.find("://") != std::string::npos) return;
      std::string_view page = url;
      while (page.starts_with('/')) page.remove_prefix(1);
      std::string base = impl_->context.dev_url;
      if (!base.ends_with('/')) base += '/';
      url = base + std::string(page);
    };
    from_dev_server(config.url);
    for (auto& view : config.webviews) from_dev_server(view.url);
    config.page_timeline = impl_->context.page_timeline;
  }
  // A label names one window or web view: calls and the access table tell
  // pages apart by it.
  const auto labels = labels_taken(config);
  std::set<std::string_view> seen;
  for (const auto& label : labels) {
    if (!seen.insert(label).second)
      return std::unexpected(ShellError{ShellError::Kind::WindowExists, label});
  }
  const auto taken = [&]() -> std::optional<std::string> {
    for (const auto& [label, w] : impl_->windows) {
      for (const auto& other : labels_taken(w->config())) {
        if (std::ranges::find(labels, other) != labels.end()) return other;
      }
    }
    return std::nullopt;
  };
  {
    std::lock_guard lock(impl_->windows_mutex);
    if (auto label = taken())
      return std::unexpected(ShellError{ShellError::Kind::WindowExists, *label});
  }
  std::expected<std::shared_ptr<Window>, ShellError> created =
      std::unexpected(ShellError{ShellError::Kind::Backend, "window not created"});
  run_on_main_thread_and_wait([&] { created = backend_->create_window(config); });
  if (!created) return created;
  std::lock_guard lock(impl_->windows_mutex);
  // Two threads may race for one label: the first to register wins.
  if (auto label = taken())
    return std::unexpected(ShellError{ShellError::Kind::WindowExists, *label});
  impl_->windows.emplace(config.label, *created);
  orvane_utils::log::debug(kAppTarget, "[Shell] created window {}", config.label);
  return created;
}

std::expected<std::shared_ptr<Window>, ShellError> App::window(std::string_view label) const {
  std::lock_guard lock(impl_->windows_mutex);
  const auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) {
    return std::unexpected(ShellError{ShellError::Kind::WindowNotFound, std::string(label)});
  }
  return it->second;
}

std::expected<std::shared_ptr<Window>, ShellError> App::window_of_webview(
    std::string_view label) const {
  std::lock_guard lock(impl_->windows_mutex);
  for (const auto& [window_label, w] : impl_->windows) {
    if (w->has_webview(label)) return w;
  }
  return std::unexpected(ShellError{ShellError::Kind::WebviewNotFound, std::string(label)});
}

std::vector<std::string> App::window_labels() const {
  std::lock_guard lock(impl_->windows_mutex);
  std::vector<std::string> labels;
  for (const auto& [label, w] : impl_->windows) labels.push_back(label);
  return labels;
}

std::expected<void, ShellError> App::show_window(std::string_view label) {
  auto w = window(label);
  if (!w) return std::unexpected(w.error());
  run_on_main_thread_and_wait([&] { (*w)->show(); });
  return {};
}

std::expected<void, ShellError> App::hide_window(std::string_view label) {
  auto w = window(label);
  if (!w) return std::unexpected(w.error());
  run_on_main_thread_and_wait([&] { (*w)->hide(); });
  return {};
}

void App::keep_spare_web_view() {
  run_on_main_thread([this] { backend_->keep_spare_web_view(); });
}

void App::on_window_event(WindowEventHandler handler) {
  std::lock_guard lock(impl_->handlers_mutex);
  impl_->window_handlers.push_back(std::make_shared<WindowEventHandler>(std::move(handler)));
}

void App::on_menu_event(MenuEventHandler handler) {
  std::lock_guard lock(impl_->handlers_mutex);
  impl_->menu_handlers.push_back(std::make_shared<MenuEventHandler>(std::move(handler)));
}

void App::on_shortcut(ShortcutHandler handler) {
  std::lock_guard lock(impl_->handlers_mutex);
  impl_->shortcut_handlers.push_back(std::make_shared<ShortcutHandler>(std::move(handler)));
}

void App::on_shortcut_press(ShortcutPressHandler handler) {
  std::lock_guard lock(impl_->handlers_mutex);
  impl_->shortcut_press_handlers.push_back(std::make_shared<ShortcutPressHandler>(std::move(handler)));
}

void App::on_key_press(KeyHandler handler) {
  std::lock_guard lock(impl_->handlers_mutex);
  impl_->key_handlers.push_back(std::make_shared<KeyHandler>(std::move(handler)));
}

namespace {
// Copies the handlers so that they run without the lock.
template <typename H>
std::vector<std::shared_ptr<H>> snapshot(std::mutex& mutex,
                                         const std::vector<std::shared_ptr<H>>& v) {
  std::lock_guard lock(mutex);
  return v;
}
}  // namespace

void App::window_event(std::string_view label, WindowEvent event) {
  for (const auto& h : snapshot(impl_->handlers_mutex, impl_->window_handlers)) (*h)(label, event);
}

bool App::key_pressed(std::string_view label, const PressedKey& key) {
  for (const auto& h : snapshot(impl_->handlers_mutex, impl_->key_handlers)) {
    if ((*h)(label, key)) return true;
  }
  return false;
}

void App::menu_event(std::string_view id) {
  for (const auto& h : snapshot(impl_->handlers_mutex, impl_->menu_handlers)) (*h)(id);
}

void App::page_loaded(std::string_view label) {
  impl_->resources.close_window(label);
  std::lock_guard lock(impl_->pages_mutex);
  if (const auto it = impl_->listening.find(label); it != impl_->listening.end()) impl_->listening.erase(it);
}

void App::shortcut_event(std::string_view accelerator, bool pressed) {
  for (const auto& h : snapshot(impl_->handlers_mutex, impl_->shortcut_handlers))
    (*h)(accelerator, pressed);
}

void App::shortcut_pressed(std::string_view accelerator, std::uint32_t time) {
  for (const auto& h : snapshot(impl_->handlers_mutex, impl_->shortcut_press_handlers)) (*h)(accelerator, time);
}

void App::set_command_handler(CommandHandler handler) {
  auto shared = std::make_shared<CommandHandler>(std::move(handler));
  set_command_handler(
      AsyncCommandHandler([this, shared](const Invocation& call, Responder respond) {
        off_main_loop([gate = impl_->gate, shared, call, respond = std::move(respond)] {
          answer_unless_closed(*gate, respond, [&] { return (*shared)(call); });
        });
      }));
}

void App::set_command_handler(AsyncCommandHandler handler) {
  std::lock_guard lock(impl_->command_mutex);
  impl_->command_handler = std::make_shared<AsyncCommandHandler>(std::move(handler));
}

void App::invoke_async(std::string_view window, std::string_view command, std::string_view payload,
                       Responder respond) {
  dispatch(Invocation{std::string(window), std::string(command), std::string(payload), {}},
           std::move(respond));
}

void App::dispatch(Invocation call, Responder respond) {
  std::shared_ptr<AsyncCommandHandler> handler;
  {
    std::lock_guard lock(impl_->command_mutex);
    handler = impl_->command_handler;
  }
  if (!handler || !*handler) {
    respond(std::unexpected(ShellError{ShellError::Kind::NoCommandHandler, {}}.text()));
    return;
  }
  (*handler)(call, std::move(respond));
}

CommandResult App::invoke(std::string_view window, std::string_view command,
                          std::string_view payload) {
  return wait_for_answer(
      [&](Responder respond) { invoke_async(window, command, payload, std::move(respond)); });
}

}  // namespace shell
