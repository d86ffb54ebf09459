#include "shell/app.h"

#include <cxxabi.h>

#include <fstream>
#include <future>
#include <sstream>

#include "builtin_plugins.h"
#include "orvane_utils/log.h"
#include "tvl_runtime/runtime.h"

namespace shell {
namespace {
constexpr std::string_view kTarget = "shell::app";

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

App::App(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {
  orvane_utils::log::info(kTarget, "[Shell] using the {} back end", backend_->name());
  backend_->attach(*this);
  install_builtin_plugins(*this);
}

App::~App() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(teardown_mutex_);
    hooks.swap(teardown_);
  }
  for (const auto& hook : hooks) hook();
  resources_.clear();
}

void App::on_teardown(std::function<void()> hook) {
  std::lock_guard lock(teardown_mutex_);
  teardown_.push_back(std::move(hook));
}

void App::configure(Context context) {
  if (!context.default_icon.pixels.empty()) backend_->set_default_icon(context.default_icon);
  {
    std::unique_lock lock(context_mutex_);
    context_ = std::move(context);
  }
  backend_->register_scheme(std::string(kAppScheme));
  backend_->register_scheme(std::string(kAssetScheme));
}

std::expected<void, ShellError> App::create_declared_windows() {
  std::vector<WindowConfig> declared;
  {
    std::shared_lock lock(context_mutex_);
    declared = context_.windows;
  }
  for (const auto& config : declared) {
    if (auto w = create_window(config); !w) return std::unexpected(w.error());
  }
  return {};
}

AppIdentity App::identity() const {
  std::shared_lock lock(context_mutex_);
  return context_.identity;
}

std::string App::plugin_config(std::string_view plugin) const {
  std::shared_lock lock(context_mutex_);
  const auto it = context_.plugin_config.find(std::string(plugin));
  return it != context_.plugin_config.end() ? it->second : std::string();
}

std::map<std::string, std::filesystem::path> App::path_variables() const {
  std::map<std::string, std::filesystem::path> variables;
  {
    std::shared_lock lock(context_mutex_);
    variables = context_.path_variables;
  }
  // Paths are checked once their links are resolved; so are the folders.
  std::error_code ec;
  for (auto& [name, folder] : variables) {
    if (auto real = std::filesystem::weakly_canonical(folder, ec); !ec) folder = real;
  }
  return variables;
}

std::expected<void, ShellError> App::add_capability(const Capability& capability) {
  std::unique_lock lock(context_mutex_);
  return context_.access.add_capability(capability);
}

bool App::devtools_allowed() const {
  std::shared_lock lock(context_mutex_);
  return context_.devtools;
}

std::expected<Scope, ShellError> App::access_scope(std::string_view key, const CallOrigin& caller) const {
  CallOrigin origin = caller;
  std::shared_lock lock(context_mutex_);
  if (!origin.local && !context_.dev_url.empty() && same_origin(origin.url, context_.dev_url)) {
    origin.local = true;
  }
  return context_.access.decide(key, origin);
}

void App::set_current_deep_links(std::vector<std::string> urls) {
  std::unique_lock lock(context_mutex_);
  current_deep_links_ = std::move(urls);
}

std::vector<std::string> App::current_deep_links() const {
  std::shared_lock lock(context_mutex_);
  return current_deep_links_;
}

bool App::open_deep_links(const std::vector<std::string>& args) {
  std::string prefix;
  {
    std::shared_lock lock(context_mutex_);
    if (context_.deep_link_scheme.empty()) return false;
    prefix = context_.deep_link_scheme + ":";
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
  std::lock_guard lock(state_mutex_);
  return state_.emplace(std::type_index(type), std::move(value)).second;
}

std::expected<std::shared_ptr<void>, ShellError> App::state_erased(
    const std::type_info& type) const {
  std::lock_guard lock(state_mutex_);
  const auto it = state_.find(std::type_index(type));
  if (it == state_.end()) {
    return std::unexpected(ShellError{ShellError::Kind::StateNotManaged, detail::type_name(type)});
  }
  return it->second;
}

ListenerId App::listen(std::string event, EventHandler handler) {
  std::lock_guard lock(listeners_mutex_);
  const ListenerId id = next_listener_++;
  listeners_.push_back({id, std::move(event), std::make_shared<EventHandler>(std::move(handler))});
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

void App::notify_listeners(const Event& event) {
  // Copy the matching handlers so they run without the lock: a handler may
  // listen, unlisten or emit in turn.
  std::vector<std::shared_ptr<EventHandler>> handlers;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& l : listeners_) {
      if (l.event == event.name) handlers.push_back(l.handler);
    }
  }
  for (const auto& h : handlers) (*h)(event);
}

void App::emit(std::string_view event, std::string_view payload) {
  std::vector<std::shared_ptr<Window>> targets;
  {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [label, w] : windows_) targets.push_back(w);
  }
  for (const auto& w : targets) w->deliver_event(event, payload);
  notify_listeners(Event{std::string(event), std::string(payload), {}, {}});
}

void App::emit_to(std::string_view label, std::string_view event, std::string_view payload) {
  if (auto w = window(label)) (*w)->deliver_event(event, payload);
  notify_listeners(Event{std::string(event), std::string(payload), std::string(label), {}});
}

void App::emit_from_window(std::string_view label, std::string_view event,
                           std::string_view payload) {
  notify_listeners(Event{std::string(event), std::string(payload), {}, std::string(label)});
}

int App::run() {
  running_ = true;
  const int code = backend_->run();
  running_ = false;
  return code;
}

void App::exit(int code) {
  backend_->quit(code);
}

void App::run_on_main_thread(std::function<void()> task) {
  backend_->post(std::move(task));
}

bool App::on_main_thread() const {
  return backend_->on_main_thread();
}

void App::run_on_main_thread_and_wait(const std::function<void()>& task) {
  if (!running_ || backend_->on_main_thread()) {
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

std::expected<std::shared_ptr<Window>, ShellError> App::create_window(
    const WindowConfig& requested) {
  WindowConfig config = requested;
  {
    std::shared_lock lock(context_mutex_);
    // A page of the application comes from the development server when
    // there is one.
    if (!context_.dev_url.empty() && config.url.find("://") == std::string::npos) {
      std::string_view page = config.url;
      while (page.starts_with('/')) page.remove_prefix(1);
      std::string base = context_.dev_url;
      if (!base.ends_with('/')) base += '/';
      config.url = base + std::string(page);
    }
  }
  {
    std::lock_guard lock(windows_mutex_);
    if (windows_.contains(config.label)) {
      return std::unexpected(ShellError{ShellError::Kind::WindowExists, config.label});
    }
  }
  std::expected<std::shared_ptr<Window>, ShellError> created =
      std::unexpected(ShellError{ShellError::Kind::Backend, "window not created"});
  run_on_main_thread_and_wait([&] { created = backend_->create_window(config); });
  if (!created) return created;
  std::lock_guard lock(windows_mutex_);
  // Two threads may race for one label: the first to register wins.
  if (!windows_.emplace(config.label, *created).second) {
    return std::unexpected(ShellError{ShellError::Kind::WindowExists, config.label});
  }
  orvane_utils::log::debug(kTarget, "[Shell] created window {}", config.label);
  return created;
}

std::expected<std::shared_ptr<Window>, ShellError> App::window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) {
    return std::unexpected(ShellError{ShellError::Kind::WindowNotFound, std::string(label)});
  }
  return it->second;
}

std::vector<std::string> App::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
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

void App::register_plugin_command(std::string key, PluginCommand command) {
  std::lock_guard lock(plugin_mutex_);
  blocking_plugin_commands_.erase(key);
  plugin_commands_[std::move(key)] = std::make_shared<PluginCommand>(std::move(command));
}

void App::register_blocking_plugin_command(std::string key, PluginCommand command) {
  std::lock_guard lock(plugin_mutex_);
  blocking_plugin_commands_.insert(key);
  plugin_commands_[std::move(key)] = std::make_shared<PluginCommand>(std::move(command));
}

void App::register_scheme(std::string scheme, SchemeHandler handler) {
  {
    std::lock_guard lock(plugin_mutex_);
    schemes_[scheme] = std::make_shared<SchemeHandler>(std::move(handler));
  }
  run_on_main_thread_and_wait([&] { backend_->register_scheme(scheme); });
}

void App::call_from_page(const CallOrigin& caller, std::string_view command,
                         std::string_view payload, Responder answer) {
  ++*calls_in_flight_;
  Responder respond = [in_flight = calls_in_flight_,
                       answer = std::move(answer)](CommandResult result) {
    answer(std::move(result));
    --*in_flight;
  };
  CallOrigin origin = caller;
  Scope scope;
  {
    std::shared_lock lock(context_mutex_);
    // Pages of the development server stand in for the application's own.
    if (!origin.local && !context_.dev_url.empty() && same_origin(origin.url, context_.dev_url)) {
      origin.local = true;
    }
    auto decision = context_.access.decide(command, origin);
    if (!decision) {
      orvane_utils::log::warn(kTarget, "[Shell] refused: {}", decision.error().text());
      respond(std::unexpected(decision.error().text()));
      return;
    }
    scope = std::move(*decision);
  }
  if (!command.starts_with("plugin:")) {
    invoke_async(origin.window, command, payload, std::move(respond));
    return;
  }

  std::shared_ptr<PluginCommand> handler;
  bool blocking = false;
  {
    std::lock_guard lock(plugin_mutex_);
    if (const auto it = plugin_commands_.find(command); it != plugin_commands_.end()) {
      handler = it->second;
      blocking = blocking_plugin_commands_.contains(command);
    }
  }
  if (!handler) {
    respond(std::unexpected("command " + std::string(command) + " not found"));
    return;
  }
  PluginCall call{origin, std::string(payload), std::move(scope)};
  if (blocking) {
    (void)tvl_runtime::global().spawn_blocking(
        [handler, call = std::move(call), respond = std::move(respond)] {
          respond((*handler)(call));
        });
    return;
  }
  respond((*handler)(call));
}

namespace {

// Runs `call` with a responder and waits for its one answer.
CommandResult wait_for_answer(const std::function<void(Responder)>& call) {
  auto answer = std::make_shared<std::promise<CommandResult>>();
  auto future = answer->get_future();
  call([answer](CommandResult result) { answer->set_value(std::move(result)); });
  return future.get();
}

}  // namespace

CommandResult App::call_from_page(const CallOrigin& origin, std::string_view command,
                                  std::string_view payload) {
  return wait_for_answer(
      [&](Responder respond) { call_from_page(origin, command, payload, std::move(respond)); });
}

SchemeResponse App::handle_scheme(std::string_view scheme, const SchemeRequest& request) {
  if (scheme == kAppScheme) return serve_app_page(request);
  if (scheme == kAssetScheme) return serve_asset_file(request);
  std::shared_ptr<SchemeHandler> handler;
  {
    std::lock_guard lock(plugin_mutex_);
    if (const auto it = schemes_.find(scheme); it != schemes_.end()) handler = it->second;
  }
  if (!handler)
    return SchemeResponse{.status = 404, .mime_type = "text/plain", .body = "not found"};
  return (*handler)(request);
}

SchemeResponse App::serve_app_page(const SchemeRequest& request) const {
  std::shared_ptr<const AssetProvider> assets;
  std::string csp;
  {
    std::shared_lock lock(context_mutex_);
    assets = context_.assets;
    csp = context_.content_security_policy;
  }
  if (!assets) return SchemeResponse{.status = 404, .mime_type = "text/plain", .body = "no pages"};
  auto asset = resolve_asset(*assets, request.path, csp);
  if (!asset) {
    return SchemeResponse{.status = 404, .mime_type = "text/plain", .body = asset.error().text()};
  }
  SchemeResponse response{
      .status = 200, .mime_type = asset->mime_type, .body = std::move(asset->body)};
  if (asset->content_security_policy) {
    response.headers.emplace_back("Content-Security-Policy", *asset->content_security_policy);
  }
  return response;
}

SchemeResponse App::serve_asset_file(const SchemeRequest& request) const {
  const auto refuse = [](int status, std::string text) {
    return SchemeResponse{.status = status, .mime_type = "text/plain", .body = std::move(text)};
  };
  Scope scope;
  {
    std::shared_lock lock(context_mutex_);
    scope = context_.asset_scope;
  }
  const auto variables = path_variables();
  // Links are followed before the scope is asked, so a link inside an
  // allowed folder cannot hand out a file outside it.
  std::error_code ec;
  const auto path = std::filesystem::canonical(percent_decode(request.path), ec);
  if (ec || !std::filesystem::is_regular_file(path, ec)) return refuse(404, "not found");
  if (!path_in_scope(scope, path, variables)) {
    orvane_utils::log::warn(kTarget, "[Shell] asset outside the allowed folders refused: {}",
                            path.string());
    return refuse(403, "forbidden path");
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in.good() && !in.eof()) return refuse(500, "cannot read the file");
  SchemeResponse response{.status = 200, .body = bytes.str()};
  response.mime_type = mime_type_for(path.string(), response.body);
  // The application's pages load these from their own origin.
  response.headers.emplace_back("Access-Control-Allow-Origin",
                                std::string(kAppScheme) + "://localhost");
  return response;
}

void App::on_window_event(WindowEventHandler handler) {
  std::lock_guard lock(handlers_mutex_);
  window_handlers_.push_back(std::make_shared<WindowEventHandler>(std::move(handler)));
}

void App::on_menu_event(MenuEventHandler handler) {
  std::lock_guard lock(handlers_mutex_);
  menu_handlers_.push_back(std::make_shared<MenuEventHandler>(std::move(handler)));
}

void App::on_shortcut(ShortcutHandler handler) {
  std::lock_guard lock(handlers_mutex_);
  shortcut_handlers_.push_back(std::make_shared<ShortcutHandler>(std::move(handler)));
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
  for (const auto& h : snapshot(handlers_mutex_, window_handlers_)) (*h)(label, event);
}

void App::menu_event(std::string_view id) {
  for (const auto& h : snapshot(handlers_mutex_, menu_handlers_)) (*h)(id);
}

void App::page_loaded(std::string_view label) { resources_.close_window(label); }

void App::shortcut_event(std::string_view accelerator, bool pressed) {
  for (const auto& h : snapshot(handlers_mutex_, shortcut_handlers_)) (*h)(accelerator, pressed);
}

void App::set_command_handler(CommandHandler handler) {
  set_command_handler(AsyncCommandHandler(
      [handler = std::move(handler)](const Invocation& call, Responder respond) {
        respond(handler(call));
      }));
}

void App::set_command_handler(AsyncCommandHandler handler) {
  std::lock_guard lock(command_mutex_);
  command_handler_ = std::make_shared<AsyncCommandHandler>(std::move(handler));
}

void App::invoke_async(std::string_view window, std::string_view command, std::string_view payload,
                       Responder respond) {
  std::shared_ptr<AsyncCommandHandler> handler;
  {
    std::lock_guard lock(command_mutex_);
    handler = command_handler_;
  }
  if (!handler || !*handler) {
    respond(std::unexpected(ShellError{ShellError::Kind::NoCommandHandler, {}}.text()));
    return;
  }
  (*handler)(Invocation{std::string(window), std::string(command), std::string(payload)},
             std::move(respond));
}

CommandResult App::invoke(std::string_view window, std::string_view command,
                          std::string_view payload) {
  return wait_for_answer(
      [&](Responder respond) { invoke_async(window, command, payload, std::move(respond)); });
}

}  // namespace shell
