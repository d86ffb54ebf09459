#include "tavrel_lib/focus/deferred_focus.h"

#include <memory>

#include "orvane_utils/log.h"
#include "shell/app.h"

namespace tavrel_lib::focus {
namespace {

constexpr std::string_view kDeferredFocusTarget = "tavrel_lib::window";

// The window that holds the page or window a label names, and whether the
// label names a page (focused with its window, logged, no check when
// single-shot).
struct Target {
  std::string window;
  bool page = false;
};

Target target_of(std::string_view label) {
  if (label == "search_main") return {"search", true};
  if (label == "inline_search_main") return {"inline_search", true};
  return {std::string(label), false};
}

// One sequence; each step owns a copy, nothing is shared between steps.
struct Request {
  std::shared_ptr<const FocusPorts> ports;
  std::string label;
  std::uint32_t attempt = 0;
  bool single_shot = false;
};

void schedule_attempt(Request request, std::chrono::milliseconds delay);

void schedule_check(Request request) {
  auto ports = request.ports;
  ports->after(kFocusCheckDelay, [request = std::move(request)] {
    const auto target = target_of(request.label);
    const auto focused = request.ports->is_focused(target.window);
    if (!focused) return;  // the window is gone: nothing left to focus
    orvane_utils::log::debug(kDeferredFocusTarget, "[Window] defer_set_focus label={} attempt={} is_focused={}",
                             request.label, request.attempt, *focused);
    if (*focused || request.single_shot || request.attempt >= kLastFocusAttempt) return;
    Request next = request;
    ++next.attempt;
    schedule_attempt(std::move(next), kFocusRetryDelay);
  });
}

void retry(Request request) {
  if (request.single_shot || request.attempt >= kLastFocusAttempt) return;
  ++request.attempt;
  schedule_attempt(std::move(request), kFocusRetryDelay);
}

void focus_step(Request request) {
  const auto target = target_of(request.label);
  const bool found = request.ports->focus(target.window);
  if (target.page) {
    // The page lives in the window: focusing the window focuses it.
    if (found) {
      orvane_utils::log::debug(
          kDeferredFocusTarget, "[Window] defer_set_focus label={} (window then webview, single_shot={})",
          request.label, request.single_shot);
    }
    if (!request.single_shot) schedule_check(std::move(request));
    return;
  }
  if (found) {
    schedule_check(std::move(request));
  } else {
    retry(std::move(request));
  }
}

void schedule_attempt(Request request, std::chrono::milliseconds delay) {
  auto ports = request.ports;
  ports->after(delay, [request = std::move(request)] { focus_step(request); });
}

}  // namespace

FocusPorts app_focus_ports(shell::App& app) {
  return FocusPorts{.after =
                        [&app](std::chrono::milliseconds delay, std::function<void()> step) {
                          app.run_on_main_thread_after(delay, std::move(step));
                        },
                    .focus =
                        [&app](std::string_view label) {
                          auto window = app.window(label);
                          if (!window) return false;
                          (*window)->set_focus();
                          return true;
                        },
                    .is_focused = [&app](std::string_view label) -> std::optional<bool> {
                      auto window = app.window(label);
                      if (!window) return std::nullopt;
                      return (*window)->is_focused();
                    }};
}

void defer_set_focus(FocusPorts ports, std::string label, bool single_shot) {
  schedule_attempt(Request{.ports = std::make_shared<const FocusPorts>(std::move(ports)),
                           .label = std::move(label),
                           .attempt = 0,
                           .single_shot = single_shot},
                   kFirstFocusDelay);
}

void defer_set_focus(shell::App& app, std::string label, bool single_shot) {
  defer_set_focus(app_focus_ports(app), std::move(label), single_shot);
}

}  // namespace tavrel_lib::focus
