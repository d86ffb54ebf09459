#include "tavrel_lib/commands/window_commands.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/windows/settings_window.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kWindowTarget = "tavrel_lib::commands::window";

}  // namespace

std::string to_json_text(const RunningWindowApp& value) {
  nlohmann::ordered_json j;
  j["name"] = value.name;
  return j.dump();
}

std::string to_json_text(const ScrollAutoPausedPayload& value) {
  nlohmann::ordered_json j;
  j["reason"] = value.reason;
  return j.dump();
}

std::string to_json_text(const ScrollMatchPayload& value) {
  nlohmann::ordered_json j;
  // The writer prints doubles in their shortest round-trip form.
  j["score"] = std::isfinite(value.score) ? nlohmann::ordered_json(value.score) : nlohmann::ordered_json(nullptr);
  j["matched"] = value.matched;
  j["reason"] = value.reason;
  return j.dump();
}

std::string to_json_text(const std::optional<ScrollStitchingStatus>& value) {
  if (!value) return "null";
  nlohmann::ordered_json j;
  j["status"] = value->status;
  return j.dump();
}

void show_settings_window(shell::App& app) { windows::settings::show_settings_window(app); }

void bind_window_commands(Dispatcher& d, std::function<void(shell::App&)> opener) {
  auto bound = bind_command(
      d, "show_settings_window", CommandKind::Async,
      [opener = std::move(opener)](shell::App* app) {
        orvane_utils::log::debug(kWindowTarget, "[Command] show_settings_window called");
        opener(*app);
      },
      AppHandle{});
  if (!bound) throw std::logic_error(bound.error());
}

}  // namespace tavrel_lib::commands
