#include "tavrel_lib/keyboard/expansion_switch.h"

#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tvl_db/settings.h"

namespace tavrel_lib::keyboard {
namespace {

constexpr std::string_view kSwitchTarget = "tavrel_lib::keyboard::switch";

}  // namespace

std::string expansion_switched_payload() {
  nlohmann::ordered_json payload;
  payload["scope"] = "general";
  payload["keys"] = nlohmann::ordered_json::array({"enableShortcut"});
  return payload.dump();
}

std::expected<bool, std::string> switch_text_expansion(shell::App& app, tvl_db::Settings& db,
                                                      std::optional<bool> on) {
  bool before = false;
  auto written = db.update_config([&](tvl_models::Config& c) {
    before = c.enable_shortcut;
    c.enable_shortcut = on.value_or(!c.enable_shortcut);
  });
  if (!written) return std::unexpected(written.error().text());
  const bool now = written->enable_shortcut;
  if (now == before) return now;
  // What was typed before the switch went off is not to be taken for an
  // abbreviation once it is back on.
  if (!now) {
    if (auto engine = app.state<Engine>()) (*engine)->state().clear_buffer();
  }
  orvane_utils::log::info(kSwitchTarget, "[Switch] Text expansion {}", now ? "enabled" : "disabled");
  app.emit("config:changed", expansion_switched_payload());
  return now;
}

}  // namespace tavrel_lib::keyboard
