#include "tavrel_lib/hotkey/snippet_hotkeys.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/hotkey/key_names.h"
#include "tavrel_lib/hotkey/registry.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tvl_db/database.h"

namespace tavrel_lib::hotkey {
namespace {

namespace log = orvane_utils::log;

constexpr std::string_view kTarget = "tavrel_lib::hotkey";

// The snippet shortcuts this application registered, by shortcut text, with
// the stored text and the file each one inserts. The facility reports every
// press to every listener; this table picks out ours.
struct SnippetShortcuts {
  struct Owner {
    std::string text;
    std::string file_key;
  };
  std::mutex mutex;
  std::map<std::string, Owner, std::less<>> by_shortcut;
  // The executor's queue of the engine the application manages, unless a
  // test set another.
  SendAction send;
};

// The executor's queue of the engine `app` manages; a press before
// start-up made the engine inserts nothing.
SendAction engine_queue(shell::App& app) {
  return [&app](keyboard::executor::ExecutorAction action) {
    if (auto engine = app.state<keyboard::Engine>()) (*engine)->send_action(std::move(action));
  };
}

// The table of `app`, made (with its press listener) on first use.
SnippetShortcuts& shortcuts_of(shell::App& app) {
  if (auto existing = app.state<SnippetShortcuts>()) return **existing;
  auto made = std::make_shared<SnippetShortcuts>();
  // Two first refreshes may race; only the one whose table is kept listens.
  if (app.manage(made)) {
    app.on_shortcut([&app, table = made.get()](std::string_view shortcut, bool pressed) {
      SnippetShortcuts::Owner owner;
      SendAction send;
      {
        std::lock_guard lock(table->mutex);
        const auto it = table->by_shortcut.find(shortcut);
        if (it == table->by_shortcut.end()) return;
        owner = it->second;
        send = table->send;
      }
      if (!send) send = engine_queue(app);
      snippet_hotkey_handler(app, owner.text, owner.file_key, pressed, send);
    });
  }
  return **app.state<SnippetShortcuts>();
}

// Drops the shortcut of one text of the previous refresh. Only a shortcut
// this table registered is dropped: a text whose registration was refused
// (its keys held by an application hot key or a page) must not take those
// keys from their owner.
void unregister_previous(shell::App& app, SnippetShortcuts& table, const std::string& text) {
  const std::string shortcut = parse_hotkey(text);
  if (!shell::parse_accelerator(shortcut)) return;
  {
    std::lock_guard lock(table.mutex);
    const auto it = table.by_shortcut.find(shortcut);
    if (it == table.by_shortcut.end() || it->second.text != text) return;
    table.by_shortcut.erase(it);
  }
  if (auto dropped = app.shortcuts().unregister_shortcut(shortcut); dropped) {
    log::debug(kTarget, "[Hotkey] Unregistered snippet hotkey: {}", text);
  } else {
    log::warn(kTarget, "[Hotkey] Failed to unregister snippet hotkey {}: {}", text, dropped.error().text());
  }
}

std::expected<void, std::string> register_snippet_hotkey(shell::App& app, SnippetShortcuts& table,
                                                          const std::string& text, const std::string& file_key) {
  const std::string shortcut = parse_hotkey(text);
  if (auto parsed = shell::parse_accelerator(shortcut); !parsed) {
    return std::unexpected("Invalid hotkey format: " + parsed.error().text());
  }
  if (auto registered = app.shortcuts().register_shortcut(shortcut); !registered) {
    return std::unexpected("Failed to register snippet hotkey: " + registered.error().text());
  }
  std::lock_guard lock(table.mutex);
  table.by_shortcut[shortcut] = SnippetShortcuts::Owner{text, file_key};
  return {};
}

}  // namespace

void refresh_snippet_hotkeys(shell::App& app, std::span<const tvl_db::TriggerEntry> triggers) {
  log::info(kTarget, "[Hotkey] Refreshing snippet hotkeys...");
  HotkeyRegistry& registry = hotkey_registry();
  SnippetShortcuts& table = shortcuts_of(app);

  for (const std::string& text : registry.snippet_hotkey_texts()) unregister_previous(app, table, text);
  registry.replace_snippet_hotkeys({});

  SnippetHotkeyMap wanted;
  for (const auto& entry : triggers) {
    if (entry.hotkey && !entry.hotkey->empty()) wanted[*entry.hotkey] = entry.file.key;
  }
  for (const auto& [text, file_key] : wanted) {
    if (auto registered = register_snippet_hotkey(app, table, text, file_key); registered) {
      log::info(kTarget, "[Hotkey] Registered snippet hotkey: {} -> {}", text, file_key);
    } else {
      log::error(kTarget, "[Hotkey] Failed to register snippet hotkey {}: {}", text, registered.error());
    }
  }
  registry.replace_snippet_hotkeys(std::move(wanted));
}

void snippet_hotkey_handler(shell::App& app, std::string_view text, std::string_view file_key, bool pressed,
                            const SendAction& send) {
  if (!pressed) return;
  log::debug(kTarget, "[Hotkey] Snippet hotkey triggered: {} -> file_key={}", text, file_key);
  auto db = app.state<tvl_db::Database>();
  if (!db) return;
  auto file = (*db)->get_file(file_key);
  if (!file || !*file || (**file).valid == 0) return;
  auto config = (*db)->get_config();
  if (!config) return;
  send(keyboard::executor::action::Direct{std::move(*config), std::move(**file)});
}

void set_snippet_hotkey_sender(shell::App& app, SendAction send) {
  SnippetShortcuts& table = shortcuts_of(app);
  std::lock_guard lock(table.mutex);
  table.send = std::move(send);
}

}  // namespace tavrel_lib::hotkey
