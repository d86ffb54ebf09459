#include "listener.h"

#include <sstream>

#include "engine_thread.h"
#include "orvane_utils/log.h"
#include "shell/app.h"

namespace tavrel_lib::keyboard {

namespace accessibility {
namespace {
constexpr std::string_view kAccessibilityTarget = "tavrel_lib::keyboard::accessibility";
}

bool is_enabled(keyhook::InputListener& hook) {
  const bool trusted = hook.trusted();
  orvane_utils::log::debug(kAccessibilityTarget, "[Accessibility] is_enabled: {}", trusted);
  return trusted;
}

bool prompt_for_permission(keyhook::InputListener& hook) {
  orvane_utils::log::info(kAccessibilityTarget, "[Accessibility] Prompting user for permission...");
  const bool trusted = hook.trusted();
  orvane_utils::log::info(kAccessibilityTarget, "[Accessibility] Result: {}", trusted);
  return trusted;
}

}  // namespace accessibility

namespace listener {
namespace {

namespace log = orvane_utils::log;
constexpr std::string_view kListenerTarget = "tavrel_lib::keyboard::listener";

std::string thread_id_text() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}

}  // namespace

KeyboardListener::~KeyboardListener() { shutdown(); }

void KeyboardListener::start(shell::App& app, keyhook::InputListener& hook) {
  log::info(kListenerTarget, "[Listener] Starting keyboard listener from handle...");
  if (!accessibility::is_enabled(hook)) {
    log::warn(kListenerTarget, "[Listener] Accessibility not enabled, requesting...");
    if (!accessibility::prompt_for_permission(hook)) {
      log::error(kListenerTarget, "[Listener] Accessibility denied, not starting");
      return;
    }
  }
  auto main_window = app.window("main");
  if (!main_window) {
    log::error(kListenerTarget, "[Listener] Could not get main window");
    return;
  }
  ListenerContext context{.app = &app, .main_window = std::move(*main_window)};
  log::info(kListenerTarget, "[Listener] Starting keyboard listener...");

  std::lock_guard lock(mutex_);
  if (initialized_) {
    // The hook's recording is set up once for the listener; a second one
    // would deliver every event twice.
    log::warn(kListenerTarget,
              "[Listener] Already initialized (keyhook::listen can only be called once per "
              "process), skipping");
    running_ = true;
    return;
  }
  if (running_) {
    log::warn(kListenerTarget, "[Listener] Already running, skipping");
    return;
  }
  initialized_ = true;
  running_ = true;
  hook_ = &hook;
  log::info(kListenerTarget, "[Listener] Spawning keyboard listener thread");
  thread_ = std::thread(&KeyboardListener::thread_main, this, &hook, std::move(context));
  log::info(kListenerTarget, "[Listener] start completed");
}

void KeyboardListener::thread_main(keyhook::InputListener* hook, ListenerContext context) {
  log::info(kListenerTarget, "[Listener] Thread started (thread_id: {})", thread_id_text());
  log::info(kListenerTarget, "[Listener] About to call keyhook::listen...");
  log::info(kListenerTarget,
            "[Listener] WARNING: keyhook::listen is a blocking call that should run until the "
            "process exits");
  log::info(kListenerTarget,
            "[Listener] If this thread exits unexpectedly, the keyboard listener is permanently "
            "broken");

  const auto started = std::chrono::steady_clock::now();
  // The hook calls back on this thread, and the event is routed here, in a
  // turn of the engine's: the hook's catch-up and the keys it gives back
  // one at a time count on the callback's return meaning the key was
  // handled, and a hold of the user's keys taken by a match begins at the
  // event that made it.
  auto result = hook->listen([this, &context](const keyhook::HookEvent& event) {
    // The hook cannot be stopped and started again; a stopped listener
    // only stops passing events on.
    if (!running_.load()) return;
    engine_.run_here([this, &context, &event] { router_.handle_event(event, context); });
  });
  const auto elapsed = std::chrono::steady_clock::now() - started;

  if (result) {
    // Only `shutdown` stops the hook: the program is ending.
    log::info(kListenerTarget, "[Listener] keyhook::listen stopped at shutdown");
  } else {
    const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
    log::error(kListenerTarget, "[Listener] keyhook::listen returned after {} ms", elapsed_ms.count());
    log::error(kListenerTarget, "[Listener] keyhook::listen error: {}", keyhook::to_string(result.error()));
    if (elapsed < std::chrono::seconds(1)) {
      log::error(kListenerTarget, "[Listener] CRITICAL: keyhook::listen exited in less than 1 second!");
      log::error(kListenerTarget, "[Listener] Possible causes:");
      log::error(kListenerTarget, "[Listener]   1. Accessibility permissions not properly granted");
      log::error(kListenerTarget, "[Listener]   2. Another instance already has exclusive access");
      log::error(kListenerTarget, "[Listener]   3. macOS security restrictions blocking event monitoring");
      log::error(kListenerTarget, "[Listener]   4. keyhook library bug or incompatibility");
    }
    log::error(kListenerTarget, "[Listener] Keyboard listener has stopped and CANNOT be restarted!");
    log::error(kListenerTarget, "[Listener] Please RESTART THE APPLICATION to restore keyboard functionality");
  }
  log::warn(kListenerTarget, "[Listener] Thread exiting");
  std::lock_guard lock(mutex_);
  running_ = false;
  hook_ = nullptr;  // nothing left to stop; the hook may go now
}

void KeyboardListener::stop() {
  log::info(kListenerTarget, "[Listener] stop called (note: keyhook cannot be stopped gracefully)");
  std::lock_guard lock(mutex_);
  running_ = false;
}

bool KeyboardListener::is_running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void KeyboardListener::shutdown() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    if (hook_ != nullptr) hook_->stop();
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

}  // namespace listener
}  // namespace tavrel_lib::keyboard
