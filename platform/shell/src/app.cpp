#include "shell/app.h"

#include <cxxabi.h>

#include <future>

#include "orvane_utils/log.h"

namespace shell {
namespace {
constexpr std::string_view kTarget = "shell::app";
}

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
}

App::~App() = default;

bool App::manage_erased(const std::type_info& type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mutex_);
  return state_.emplace(std::type_index(type), std::move(value)).second;
}

std::expected<std::shared_ptr<void>, ShellError> App::state_erased(const std::type_info& type) const {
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

void App::exit(int code) { backend_->quit(code); }

void App::run_on_main_thread(std::function<void()> task) { backend_->post(std::move(task)); }

bool App::on_main_thread() const { return backend_->on_main_thread(); }

void App::run_on_main_thread_and_wait(const std::function<void()>& task) {
  if (!running_ || backend_->on_main_thread()) {
    task();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  backend_->post([task, done] {
    task();
    done->set_value();
  });
  future.wait();
}

std::expected<std::shared_ptr<Window>, ShellError> App::create_window(const WindowConfig& config) {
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

void App::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(command_mutex_);
  command_handler_ = std::make_shared<CommandHandler>(std::move(handler));
}

CommandResult App::invoke(std::string_view window, std::string_view command,
                          std::string_view payload) {
  std::shared_ptr<CommandHandler> handler;
  {
    std::lock_guard lock(command_mutex_);
    handler = command_handler_;
  }
  if (!handler || !*handler) {
    return std::unexpected(ShellError{ShellError::Kind::NoCommandHandler, {}}.text());
  }
  return (*handler)(Invocation{std::string(window), std::string(command), std::string(payload)});
}

}  // namespace shell
