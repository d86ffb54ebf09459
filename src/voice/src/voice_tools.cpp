#include "tavrel_lib/voice/voice_tools.h"

#include <atomic>
#include <vector>

#include "app_paths_core/paths.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "tavrel_lib/context/app_context.h"
#include "tavrel_lib/voice/whisper.h"
#include "tvl_db/database.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::voice {
namespace {

namespace text = orvane_utils::text;

// One second of silence at 16 kHz.
constexpr std::size_t kTestSamples = 16'000;

}  // namespace

std::expected<std::string, std::string> test_provider(const asr::AsrClients& clients, const std::string& endpoint,
                                                      const std::string& api_key, const std::string& model,
                                                      const std::optional<std::string>& language,
                                                      const std::optional<std::string>& kind) {
  asr::AsrRequest request{
      .api_key = api_key,
      .endpoint = endpoint,
      .model = text::is_blank(model) ? std::string("whisper-1") : model,
      .kind = kind.value_or(std::string()),
  };
  if (language && !text::is_blank(*language)) request.language = std::string(text::trim(*language));
  const std::vector<std::int16_t> silence(kTestSamples, 0);
  const std::atomic<bool> never{false};
  auto transcript = asr::transcribe(clients, request, silence, never);
  if (!transcript) return std::unexpected(transcript.error().text());
  return std::move(transcript->text);
}

VoiceTools::VoiceTools(Options options)
    : ports_(options.probe),
      input_(std::move(options.input)),
      output_(std::move(options.output)),
      clients_(std::make_unique<asr::AsrClients>(std::move(options.clients))),
      engines_(std::make_unique<local_asr::LocalEngines>(std::move(options.data_dir), std::move(options.progress))),
      probe_(std::make_unique<probe::MicrophoneProbe>(*input_, *output_, *clients_, std::move(options.probe),
                                                      options.timing)) {}

VoiceTools::~VoiceTools() { shutdown(); }

void VoiceTools::shutdown() {
  probe_->shutdown();
  // No engine server outlives the program.
  engines_->release();
}

std::optional<tvl_models::Config> VoiceTools::read_config() const {
  return ports_.read_config ? ports_.read_config() : std::nullopt;
}

bool VoiceTools::dictation_busy() const { return ports_.dictation_busy && ports_.dictation_busy(); }

std::expected<void, std::string> VoiceTools::activate_local_engine() {
  if (dictation_busy()) return std::unexpected("busy");
  auto port = engines_->start_engine();
  if (!port) return std::unexpected(port.error());
  // Where an engine runs, activation makes it the default provider; this
  // desktop has none, so the settings stay as they are.
  return {};
}

std::expected<std::string, std::string> VoiceTools::test_local_engine() {
  if (dictation_busy()) return std::unexpected("busy");
  auto port = engines_->start_engine();
  if (!port) return std::unexpected(port.error());
  return test_provider(*clients_, "http://127.0.0.1:" + std::to_string(*port) + "/v1", "", "qwen3-asr",
                       std::nullopt, std::nullopt);
}

std::shared_ptr<VoiceTools> make_program_voice_tools(shell::App& app, std::weak_ptr<tvl_db::Database> db,
                                                     std::shared_ptr<const expand::SpokenAliasIndex> aliases,
                                                     std::function<bool()> dictation_busy) {
  const audio::AudioOptions sound{.backend = audio::Backend::Pulse};
  auto tools = std::make_shared<VoiceTools>(VoiceTools::Options{
      .input = audio::create_audio_input(sound),
      .output = audio::create_audio_output(sound),
      .clients = {.user_agent = "Tavrel/" + context::app_identity().version},
      .data_dir = app_paths_core::get_app_data_dir(app_paths_core::AppPathsConfig{}),
      .probe =
          {
              .emit = [&app](std::string_view event, const std::string& payload) { app.emit(event, payload); },
              .dictation_busy = std::move(dictation_busy),
              .read_config = [db]() -> std::optional<tvl_models::Config> {
                const auto store = db.lock();
                if (!store) return std::nullopt;
                auto config = store->get_config();
                if (!config) return std::nullopt;
                return std::move(*config);
              },
              .aliases = std::move(aliases),
          },
      .progress =
          [&app](const local_asr::Progress& progress) {
            app.emit("voice-local-asr:progress", tvl_models::json::write_text(progress));
          },
      .timing = {},
  });
  tools->engines().adopt_at_startup();
  return tools;
}

}  // namespace tavrel_lib::voice
