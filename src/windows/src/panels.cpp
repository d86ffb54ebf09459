#include "tavrel_lib/windows/panels.h"

#include <map>
#include <memory>
#include <mutex>

#include "orvane_utils/log.h"
#include "shell/app.h"

namespace tavrel_lib::windows::panels {
namespace {

constexpr std::string_view kPanelsTarget = "tavrel_lib::window";

// The application's panels by label; one per application.
class PanelRegistry {
 public:
  void put(Panel panel) {
    std::lock_guard lock(mutex_);
    panels_[panel.label] = std::move(panel);
  }
  std::optional<Panel> find(std::string_view label) const {
    std::lock_guard lock(mutex_);
    const auto found = panels_.find(label);
    if (found == panels_.end()) return std::nullopt;
    return found->second;
  }
  // Changes the panel under `label`; false when there is none.
  template <typename F>
  bool change(std::string_view label, F&& f) {
    std::lock_guard lock(mutex_);
    const auto found = panels_.find(label);
    if (found == panels_.end()) return false;
    f(found->second);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Panel, std::less<>> panels_;
};

PanelRegistry& registry(shell::App& app) {
  // The first caller registers it; a racing second one finds the first's.
  (void)app.manage(std::make_shared<PanelRegistry>());
  return **app.state<PanelRegistry>();
}

bool convert(shell::App& app, std::string_view label, std::uint64_t style_mask, bool floating) {
  auto window = app.window(label);
  if (!window) return false;
  registry(app).put(Panel{.label = std::string(label),
                          .style_mask = style_mask,
                          .collection_behavior = kPanelCollectionBehavior,
                          .hides_on_deactivate = false,
                          .floating = floating,
                          .level = (*window)->always_on_top() ? kFloatingLevel : kNormalLevel});
  return true;
}

void apply_level(shell::App& app, std::string_view label, int level) {
  (void)registry(app).change(label, [level](Panel& p) { p.level = level; });
  if (auto window = app.window(label)) (*window)->set_always_on_top(level > kNormalLevel);
}

}  // namespace

std::optional<Panel> find_panel(shell::App& app, std::string_view label) {
  return registry(app).find(label);
}

void convert_fillin_window_to_panel(shell::App& app) {
  if (convert(app, "fillin", kFillinStyleMask, true)) {
    orvane_utils::log::info(kPanelsTarget, "[Window] FillIn window converted to non-activating panel");
  } else {
    orvane_utils::log::error(kPanelsTarget,
                             "[Window] Failed to convert fillin window to panel: no window fillin");
  }
}

void convert_clipboard_window_to_panel(shell::App& app) {
  if (convert(app, "clipboard", kClipboardStyleMask, true)) {
    orvane_utils::log::info(kPanelsTarget, "[Window] Clipboard window converted to non-activating panel");
  } else {
    orvane_utils::log::error(
        kPanelsTarget, "[Window] Failed to convert clipboard window to panel: no window clipboard");
  }
}

void convert_search_window_to_panel(shell::App& app) {
  if (convert(app, "search", kSearchStyleMask, false)) {
    orvane_utils::log::info(kPanelsTarget, "[Window] Search window converted to non-activating panel");
  } else {
    orvane_utils::log::error(kPanelsTarget,
                             "[Window] Failed to convert search window to panel: no window search");
  }
}

bool show_and_make_key(shell::App& app, std::string_view label) {
  if (!registry(app).change(label, [](Panel& p) { ++p.shown; })) return false;
  if (auto window = app.window(label)) {
    (*window)->show();
    (*window)->set_focus();
  }
  return true;
}

bool resign_key(shell::App& app, std::string_view label) {
  return registry(app).change(label, [](Panel& p) { ++p.resigned; });
}

void bring_clipboard_panel_to_front(shell::App& app, bool always_on_top) {
  if (!find_panel(app, "clipboard")) {
    orvane_utils::log::warn(kPanelsTarget, "[Clipboard] panel not found, fallback to show + set_focus");
    if (auto window = app.window("clipboard")) {
      (*window)->show();
      (*window)->set_focus();
    }
    return;
  }
  apply_level(app, "clipboard", kFrontLevel);
  (void)show_and_make_key(app, "clipboard");
  if (!always_on_top) apply_level(app, "clipboard", kNormalLevel);
}

void apply_vibrancy(std::string_view label, std::string_view material, double corner_radius) {
  orvane_utils::log::debug(kPanelsTarget,
                           "[Window] vibrancy {} (radius {}) for {}: not drawn on this desktop",
                           material, corner_radius, label);
}

void set_activation_policy_accessory() {
  orvane_utils::log::info(
      kPanelsTarget, "[Window] activation policy accessory: this desktop has no dock icon to drop");
}

}  // namespace tavrel_lib::windows::panels
