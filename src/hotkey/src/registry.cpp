#include "tavrel_lib/hotkey/registry.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "shell/app.h"
#include "shell/global_shortcuts.h"
#include "tavrel_lib/hotkey/key_names.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tavrel_lib::hotkey {
namespace {

std::optional<std::size_t> slot_index(std::string_view name) {
  const auto& names = HotkeyRegistry::kSlotNames;
  const auto it = std::ranges::find(names, name);
  if (it == names.end()) return std::nullopt;
  return static_cast<std::size_t>(it - names.begin());
}

constexpr auto kHotkeyConflictSchema =
    tvl_models::json::schema<HotkeyConflict>("HotkeyConflict",
                                             tvl_models::json::required("conflict_type", &HotkeyConflict::conflict_type),
                                             tvl_models::json::required("hotkey", &HotkeyConflict::hotkey));

}  // namespace

void write_json(tvl_models::json::Writer& w, const HotkeyConflict& value) {
  tvl_models::json::write_record(w, value, kHotkeyConflictSchema);
}
std::string describe_json(tvl_models::json::TypeScript& ts, const HotkeyConflict*) {
  return tvl_models::json::describe_record(ts, kHotkeyConflictSchema);
}

std::optional<std::string> HotkeyRegistry::read(const PerSlot& texts, std::string_view name) const {
  const auto index = slot_index(name);
  if (!index) return std::nullopt;
  std::shared_lock lock(mutex_);
  return texts[*index];
}

bool HotkeyRegistry::write(PerSlot& texts, std::string_view name, std::optional<std::string> text) {
  const auto index = slot_index(name);
  if (!index) return false;
  std::unique_lock lock(mutex_);
  texts[*index] = std::move(text);
  return true;
}

std::optional<std::string> HotkeyRegistry::slot(std::string_view name) const { return read(slots_, name); }

bool HotkeyRegistry::set_slot(std::string_view name, std::optional<std::string> shortcut) {
  return write(slots_, name, std::move(shortcut));
}

std::optional<std::string> HotkeyRegistry::failure(std::string_view name) const { return read(failures_, name); }

void HotkeyRegistry::set_failure(std::string_view name, std::optional<std::string> message) {
  write(failures_, name, std::move(message));
}

std::vector<std::string> HotkeyRegistry::snippet_hotkey_texts() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> texts;
  texts.reserve(snippet_hotkeys_.size());
  for (const auto& [text, file_key] : snippet_hotkeys_) texts.push_back(text);
  return texts;
}

void HotkeyRegistry::replace_snippet_hotkeys(SnippetHotkeyMap map) {
  std::unique_lock lock(mutex_);
  snippet_hotkeys_.swap(map);
}

std::optional<HotkeyConflict> HotkeyRegistry::find_conflict(
    std::string_view hotkey, const std::optional<std::string>& exclude_file_key) const {
  if (hotkey.empty()) return std::nullopt;
  const std::string candidate = parse_hotkey(hotkey);
  // A text the facility cannot read would fail when registered: say so
  // now rather than let the file keep keys that never work.
  if (candidate.empty() || !shell::parse_accelerator(candidate)) {
    return HotkeyConflict{"invalid", std::string(hotkey)};
  }

  std::vector<std::string> taken;
  {
    std::shared_lock lock(mutex_);
    for (const auto& held : slots_) {
      if (held && !held->empty()) taken.push_back(*held);
    }
  }
  // Normalised outside the lock: it is the only part that costs anything.
  for (const auto& held : taken) {
    if (parse_hotkey(held) == candidate) return HotkeyConflict{"system", held};
  }

  std::vector<std::string> others;
  {
    std::shared_lock lock(mutex_);
    for (const auto& [text, file_key] : snippet_hotkeys_) {
      if (exclude_file_key && file_key == *exclude_file_key) continue;
      others.push_back(text);
    }
  }
  for (const auto& text : others) {
    if (parse_hotkey(text) == candidate) return HotkeyConflict{"snippet", text};
  }
  return std::nullopt;
}

HotkeyRegistry& registry_of(shell::App& app) {
  if (auto existing = app.state<HotkeyRegistry>()) return **existing;
  // Two first uses may race; the one managed first is kept.
  app.manage(std::make_shared<HotkeyRegistry>());
  return **app.state<HotkeyRegistry>();
}

std::optional<HotkeyConflict> find_hotkey_conflict(shell::App& app, std::string_view hotkey,
                                                   const std::optional<std::string>& exclude_file_key) {
  return registry_of(app).find_conflict(hotkey, exclude_file_key);
}

}  // namespace tavrel_lib::hotkey
