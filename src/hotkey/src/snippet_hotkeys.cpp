#include "tavrel_lib/hotkey/snippet_hotkeys.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "orvane_utils/log.h"
#include "shortcut_table.h"
#include "shell/app.h"
#include "tavrel_lib/hotkey/key_names.h"
#include "tavrel_lib/hotkey/registry.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tvl_db/database.h"

namespace tavrel_lib::hotkey {
namespace {

namespace log = orvane_utils::log;

constexpr std::string_view kSnippetHotkeysTarget = "tavrel_lib::hotkey";

// Where the presses of one application's snippet hot keys send their
// insertions, when a test chose; otherwise the engine's queue.
struct SnippetSender {
  std::mutex mutex;
  SendAction send;
};

SnippetSender& sender_of(shell::App& app) {
  if (auto existing = app.state<SnippetSender>()) return **existing;
  app.manage(std::make_shared<SnippetSender>());
  return **app.state<SnippetSender>();
}

// The executor's queue of the engine `app` manages; a press before
// start-up made the engine inserts nothing.
SendAction engine_queue(shell::App& app) {
  return [&app](keyboard::executor::ExecutorAction action) {
    if (auto engine = app.state<keyboard::Engine>()) (*engine)->send_action(std::move(action));
  };
}

// The owner mark of a file's stored text in the shortcut table.
std::string snippet_owner(std::string_view text) { return "snippet:" + std::string(text); }

// Drops the shortcut of one text of the previous refresh. Only a shortcut
// this text registered is dropped: a text whose registration was refused
// (its keys held by an application hot key or a page) must not take those
// keys from their owner.
void unregister_previous(shell::App& app, ShortcutTable& table, const std::string& text) {
  const std::string shortcut = parse_hotkey(text);
  if (!shell::parse_accelerator(shortcut)) return;
  if (!table.erase_if_owned(shortcut, snippet_owner(text))) return;
  if (auto dropped = app.shortcuts().unregister_shortcut(shortcut); dropped) {
    log::debug(kSnippetHotkeysTarget, "[Hotkey] Unregistered snippet hotkey: {}", text);
  } else {
    log::warn(kSnippetHotkeysTarget, "[Hotkey] Failed to unregister snippet hotkey {}: {}", text,
              dropped.error().text());
  }
}

std::expected<void, std::string> register_snippet_hotkey(shell::App& app, ShortcutTable& table,
                                                          const std::string& text, const std::string& file_key) {
  const std::string shortcut = parse_hotkey(text);
  if (auto parsed = shell::parse_accelerator(shortcut); !parsed) {
    return std::unexpected("Invalid hotkey format: " + parsed.error().text());
  }
  if (auto registered = app.shortcuts().register_shortcut(shortcut); !registered) {
    return std::unexpected("Failed to register snippet hotkey: " + registered.error().text());
  }
  table.set(shortcut, snippet_owner(text), [&app, text, file_key](bool pressed, std::shared_ptr<PressHold>) {
    SendAction send;
    {
      SnippetSender& sender = sender_of(app);
      std::lock_guard lock(sender.mutex);
      send = sender.send;
    }
    if (!send) send = engine_queue(app);
    snippet_hotkey_handler(app, text, file_key, pressed, send);
  });
  return {};
}

}  // namespace

void refresh_snippet_hotkeys(shell::App& app, std::span<const tvl_db::TriggerEntry> triggers) {
  log::info(kSnippetHotkeysTarget, "[Hotkey] Refreshing snippet hotkeys...");
  HotkeyRegistry& registry = registry_of(app);
  ShortcutTable& table = ShortcutTable::of(app);

  for (const std::string& text : registry.snippet_hotkey_texts()) unregister_previous(app, table, text);
  registry.replace_snippet_hotkeys({});

  SnippetHotkeyMap wanted;
  for (const auto& entry : triggers) {
    if (const auto hotkey = entry.hotkey(); hotkey && !hotkey->empty()) {
      wanted[std::string(*hotkey)] = std::string(entry.file_key());
    }
  }
  for (const auto& [text, file_key] : wanted) {
    if (auto registered = register_snippet_hotkey(app, table, text, file_key); registered) {
      log::info(kSnippetHotkeysTarget, "[Hotkey] Registered snippet hotkey: {} -> {}", text, file_key);
    } else {
      log::error(kSnippetHotkeysTarget, "[Hotkey] Failed to register snippet hotkey {}: {}", text, registered.error());
    }
  }
  registry.replace_snippet_hotkeys(std::move(wanted));
}

void snippet_hotkey_handler(shell::App& app, std::string_view text, std::string_view file_key, bool pressed,
                            const SendAction& send) {
  if (!pressed) return;
  log::debug(kSnippetHotkeysTarget, "[Hotkey] Snippet hotkey triggered: {} -> file_key={}", text, file_key);
  auto db = app.state<tvl_db::Database>();
  if (!db) return;
  auto file = (*db)->get_file(file_key);
  if (!file || !*file || (**file).valid == 0) return;
  auto config = (*db)->get_config();
  if (!config) return;
  send(keyboard::executor::action::Direct{std::move(*config), std::move(**file)});
}

void set_snippet_hotkey_sender(shell::App& app, SendAction send) {
  SnippetSender& sender = sender_of(app);
  std::lock_guard lock(sender.mutex);
  sender.send = std::move(send);
}

}  // namespace tavrel_lib::hotkey
