#include "tavrel_lib/voice/voice_service.h"

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/voice/voice_input.h"
#include "tvl_db/database.h"
#include "tvl_models/config.h"

namespace tavrel_lib::voice {
namespace {

constexpr std::string_view kVoiceServiceTarget = "tavrel_lib::voice::session";

using tvl_models::Config;

class VoiceService final : public service::Service {
 public:
  std::string_view name() const override { return "voice"; }

  std::expected<void, std::string> start(const service::Context& context) override {
    app_ = &context.app;
    // Unreadable settings leave the session as it is.
    if (const auto config = context.db->get_config()) sync(*config);
    return {};
  }

  std::expected<void, std::string> reload(const std::optional<Config>& before, const Config& after) override {
    if (service::changed(before, after, &Config::voice_input_enabled, &Config::voice_sound_enabled,
                         &Config::voice_hotkey, &Config::voice_ptt_mode)) {
      sync(after);
    }
    return {};
  }

  void stop() override {
    if (auto voice = app_->state<VoiceInput>()) (*voice)->session().stop_local_engine();
  }

 private:
  static void sync(const Config& config) {
    orvane_utils::log::info(kVoiceServiceTarget, "[voice] sync enabled={} (voice session not wired in yet)",
                            config.voice_input_enabled);
  }

  shell::App* app_ = nullptr;
};

}  // namespace

std::shared_ptr<service::Service> make_voice_service() { return std::make_shared<VoiceService>(); }

}  // namespace tavrel_lib::voice
