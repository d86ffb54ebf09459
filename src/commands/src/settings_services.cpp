#include "tavrel_lib/commands/settings_services.h"

#include "hotkey_settings.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "store_concern.h"
#include "tavrel_lib/hotkey/app_hotkeys.h"
#include "tavrel_lib/hotkey/registry.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/tray/tray_menu.h"
#include "tvl_db/library.h"
#include "tvl_models/config.h"

namespace tavrel_lib::commands {
namespace {

using config::HotkeySetting;
using config::kHotkeySettings;
using service::changed;
using tvl_models::Config;
using Done = std::expected<void, std::string>;

constexpr std::string_view kSettingsServicesTarget = "tavrel_lib::commands::config";

std::expected<void, HotkeyFailure> failure_of(const std::expected<void, hotkey::HotkeyError>& registered) {
  if (registered) return {};
  const auto kind = registered.error().kind == hotkey::HotkeyError::Kind::InvalidFormat
                        ? HotkeyFailure::Kind::InvalidFormat
                        : HotkeyFailure::Kind::Refused;
  return std::unexpected(HotkeyFailure{kind, registered.error().reason});
}

class ProgramHotkeyPorts final : public HotkeyPorts {
 public:
  explicit ProgramHotkeyPorts(shell::App& app) : app_(app) {}

  std::expected<void, HotkeyFailure> register_hotkey(HotkeySlot slot, std::string_view text) override {
    if (slot == HotkeySlot::VoiceAi) return register_voice_ai_hotkey(text, true);
    return failure_of(hotkey::register_app_hotkey(app_, hotkey_slot_name(slot), text));
  }
  std::expected<void, HotkeyFailure> register_voice_ai_hotkey(std::string_view text, bool enabled) override {
    return failure_of(hotkey::register_voice_ai_hotkey(app_, text, enabled));
  }
  std::optional<std::string> last_hotkey_failure(HotkeySlot slot) override {
    return hotkey::registry_of(app_).failure(hotkey_slot_name(slot));
  }
  std::expected<void, std::string> refresh_tray_menu() override { return tray::menu::refresh_tray_menu(app_); }

 private:
  shell::App& app_;
};

// The expansion engine of `app`; null before start-up made it, when there
// is nothing to apply the settings to yet (start-up applies them itself).
std::shared_ptr<keyboard::Engine> engine_of(shell::App& app) {
  auto engine = app.state<keyboard::Engine>();
  return engine ? *engine : nullptr;
}

class ProgramExpansionPorts final : public ExpansionPorts {
 public:
  explicit ProgramExpansionPorts(shell::App& app) : app_(app) {}

  void set_inline_search_enabled(bool enabled) override {
    if (const auto engine = engine_of(app_)) engine->set_inline_search_enabled(enabled);
  }
  void set_inline_search_prefix(std::string_view prefix) override {
    if (const auto engine = engine_of(app_)) engine->set_inline_search_prefix(prefix);
  }
  void set_inline_search_position(std::string_view position) override {
    if (const auto engine = engine_of(app_)) engine->set_inline_search_position(position);
  }
  void set_inline_search_caret_bounds(double max_width, double max_height) override {
    if (const auto engine = engine_of(app_)) engine->set_inline_search_caret_bounds(max_width, max_height);
  }
  void set_suggestions_enabled(bool enabled) override {
    if (const auto engine = engine_of(app_)) engine->suggestions().set_suggestions_enabled(enabled);
  }
  void clear_pending_suggestions() override {
    if (const auto engine = engine_of(app_)) engine->suggestions().clear_pending_suggestions();
  }

 private:
  shell::App& app_;
};

// A service over the ports a test hands it, else over the program's own,
// made from the application it is started with.
template <class Ports>
class SettingsService : public service::Service {
 public:
  using MakePorts = std::shared_ptr<Ports> (*)(shell::App&);
  SettingsService(std::shared_ptr<Ports> ports, MakePorts make) : ports_(std::move(ports)), make_(make) {}

  std::expected<void, std::string> start(const service::Context& context) override {
    if (!ports_) ports_ = make_(context.app);
    app_ = &context.app;
    library_ = StoreConcern<tvl_db::Library>::of(context.db);
    return {};
  }
  void stop() override {}

 protected:
  std::shared_ptr<Ports> ports_;
  shell::App* app_ = nullptr;
  std::shared_ptr<tvl_db::Library> library_;

 private:
  const MakePorts make_;
};

class HotkeyService final : public SettingsService<HotkeyPorts> {
 public:
  using SettingsService::SettingsService;
  std::string_view name() const override { return "hotkeys"; }

  Done reload(const std::optional<Config>& before, const Config& after) override {
    Done answer;
    bool tray = false;
    for (const HotkeySetting& setting : kHotkeySettings) {
      const bool typed = changed(before, after, setting.field);
      if (!typed && !ports_->last_hotkey_failure(setting.slot)) continue;
      auto registered = ports_->register_hotkey(setting.slot, after.*setting.field);
      if (registered) {
        tray = tray || setting.shown_in_tray;
      } else if (typed) {
        if (answer) answer = std::unexpected(hotkey_failure_text(setting.slot, registered.error()));
      } else {
        orvane_utils::log::warn(kSettingsServicesTarget, "[Hotkey] {} hotkey still not registered: {}",
                                hotkey_slot_name(setting.slot),
                                hotkey_failure_text(setting.slot, registered.error()));
      }
    }
    if (changed(before, after, &Config::voice_ai_hotkey, &Config::voice_input_enabled) ||
        ports_->last_hotkey_failure(HotkeySlot::VoiceAi)) {
      if (auto voice = ports_->register_voice_ai_hotkey(after.voice_ai_hotkey, after.voice_input_enabled); !voice) {
        orvane_utils::log::error(kSettingsServicesTarget, "[Hotkey] Failed to register voice AI hotkey: {}",
                                 hotkey_failure_text(HotkeySlot::VoiceAi, voice.error()));
      }
    }
    if (tray) {
      if (auto rebuilt = ports_->refresh_tray_menu(); !rebuilt && answer) answer = std::unexpected(rebuilt.error());
    }
    return answer;
  }
};

class ExpansionService final : public SettingsService<ExpansionPorts> {
 public:
  using SettingsService::SettingsService;
  std::string_view name() const override { return "expansion"; }

  Done reload(const std::optional<Config>& before, const Config& after) override {
    if (changed(before, after, &Config::enable_inline_search)) {
      ports_->set_inline_search_enabled(after.enable_inline_search);
    }
    if (changed(before, after, &Config::inline_search_prefix)) {
      ports_->set_inline_search_prefix(after.inline_search_prefix);
    }
    if (changed(before, after, &Config::inline_search_position)) {
      ports_->set_inline_search_position(after.inline_search_position);
    }
    if (changed(before, after, &Config::inline_search_caret_max_width, &Config::inline_search_caret_max_height)) {
      ports_->set_inline_search_caret_bounds(after.inline_search_caret_max_width, after.inline_search_caret_max_height);
    }
    if (changed(before, after, &Config::enable_suggested_snippets)) {
      ports_->set_suggestions_enabled(after.enable_suggested_snippets);
      if (!after.enable_suggested_snippets) {
        ports_->clear_pending_suggestions();
        app_->emit("suggested-snippets:cleared", "null");
      }
    }
    // The trigger list is built from these two; an unchanged pair keeps it.
    if (changed(before, after, &Config::enable_need_trigger_key, &Config::trigger_keys)) {
      if (auto rebuilt = library_->reset_triggers(); !rebuilt) return std::unexpected(rebuilt.error().text());
    }
    return {};
  }
};

class LoginItemService final : public SettingsService<LoginItem> {
 public:
  using SettingsService::SettingsService;
  std::string_view name() const override { return "login-item"; }

  Done reload(const std::optional<Config>& before, const Config& after) override {
    if (!changed(before, after, &Config::autostart)) return {};
    auto enabled = ports_->login_item_enabled();
    if (!enabled) {
      orvane_utils::log::warn(kSettingsServicesTarget,
                              "[set_config] Failed to check autostart status: {}, falling back to direct set",
                              enabled.error());
    } else if (*enabled == after.autostart) {
      return {};
    }
    if (auto set = ports_->set_login_item(after.autostart); !set) {
      orvane_utils::log::warn(kSettingsServicesTarget, "[set_config] Failed to {} autostart: {}",
                              after.autostart ? "enable" : "disable", set.error());
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<HotkeyPorts> program_hotkey_ports(shell::App& app) {
  return std::make_shared<ProgramHotkeyPorts>(app);
}

std::shared_ptr<ExpansionPorts> program_expansion_ports(shell::App& app) {
  return std::make_shared<ProgramExpansionPorts>(app);
}

std::shared_ptr<service::Service> make_hotkey_service(std::shared_ptr<HotkeyPorts> ports) {
  return std::make_shared<HotkeyService>(std::move(ports), &program_hotkey_ports);
}

std::shared_ptr<service::Service> make_expansion_service(std::shared_ptr<ExpansionPorts> ports) {
  return std::make_shared<ExpansionService>(std::move(ports), &program_expansion_ports);
}

std::shared_ptr<service::Service> make_login_item_service(std::shared_ptr<LoginItem> item) {
  return std::make_shared<LoginItemService>(std::move(item), &program_login_item);
}

}  // namespace tavrel_lib::commands
