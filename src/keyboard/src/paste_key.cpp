#include "tavrel_lib/keyboard/paste_key.h"

#include <algorithm>

#include "desktop/desktop.h"
#include "orvane_utils/log.h"
#include "paste_route.h"
#include "tvl_db/database.h"
#include "tavrel_lib/focus/active_app.h"
#include "tavrel_lib/focus/foreground_window.h"
#include "tavrel_lib/focus/terminals.h"

namespace tavrel_lib::keyboard {
namespace {

PasteKey for_kind(focus::TerminalKind kind) {
  switch (kind) {
    case focus::TerminalKind::PastesPrimary: return PasteKey::ShiftInsert;
    case focus::TerminalKind::PastesClipboard: return PasteKey::ControlShiftV;
    case focus::TerminalKind::NotATerminal: break;
  }
  return PasteKey::ControlV;
}

}  // namespace

std::string_view paste_with_name(PasteKey key) { return tvl_models::kPasteWithValues.at(static_cast<std::size_t>(key)); }

std::optional<PasteKey> paste_key_named(std::string_view name) {
  const auto& names = tvl_models::kPasteWithValues;
  const auto found = std::ranges::find(names, name);
  if (found == names.end()) return std::nullopt;
  return static_cast<PasteKey>(found - names.begin());
}

PasteKey default_paste_key(const desktop::Application& app) { return for_kind(focus::terminal_kind(app)); }

PasteKey default_paste_key(std::string_view app_name) { return for_kind(focus::terminal_kind(app_name)); }

std::optional<PasteKey> chosen_paste_key(const desktop::Application& app,
                                         std::span<const tvl_models::AppPasteKey> chosen) {
  if (chosen.empty()) return std::nullopt;
  const focus::ActiveWindow window = focus::from_application(app);
  for (const auto& entry : chosen) {
    if (!focus::app_matches_pattern(window, entry.app)) continue;
    if (const auto key = paste_key_named(entry.paste_with)) return key;
  }
  return std::nullopt;
}

PasteKey paste_key_for(const desktop::Application& app, std::span<const tvl_models::AppPasteKey> chosen) {
  return chosen_paste_key(app, chosen).value_or(default_paste_key(app));
}

void route_pastes(input::Input& input, clipboard::Clipboard& clipboard, std::shared_ptr<desktop::Workspace> workspace,
                  std::shared_ptr<tvl_db::Database> db) {
  input.set_paste_route(input::PasteRoute{
      .key_in_front =
          [workspace = std::move(workspace), db = std::move(db)] {
            const auto front = workspace->foreground();
            if (!front) return PasteKey::ControlV;
            // The record as the store's handle keeps it since it was last
            // read or written: no copy of it for a paste.
            const auto config = db->config_snapshot();
            const auto key = config ? paste_key_for(*front, (*config)->paste_keys) : default_paste_key(*front);
            orvane_utils::log::debug("tavrel_lib::keyboard", "[Keyboard] {} pastes with {}", front->name,
                                     paste_with_name(key));
            return key;
          },
      .mirror_to_primary = [&clipboard] { return clipboard.mirror_to_primary(); },
      .pasted_text = [&clipboard] { return clipboard.get_text(); }});
}

}  // namespace tavrel_lib::keyboard
