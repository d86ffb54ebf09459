#pragma once

// What the voice settings page reaches besides dictation: the microphone
// test, the local speech engines, and a test of a speech provider, each
// over the program's own sound input and output and recognition clients.
// The voice service makes them at its start, the application manages them
// for the page's commands, and the service shuts them down at its stop.
// Safe from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio.h"
#include "audio/audio_input.h"
#include "tavrel_lib/voice/asr_net.h"
#include "tavrel_lib/voice/local_asr.h"
#include "tavrel_lib/voice/voice_probe.h"
#include "tvl_models/config.h"

namespace shell {
class App;
}
namespace tvl_db {
class Database;
}

namespace tavrel_lib::voice {

// The provider given by its fields, sent one second of silence (a 16 kHz
// mono WAV): its transcript, or the request's error text. A blank model is
// "whisper-1"; a blank language sends none; a missing kind is empty.
std::expected<std::string, std::string> test_provider(const asr::AsrClients& clients, const std::string& endpoint,
                                                      const std::string& api_key, const std::string& model,
                                                      const std::optional<std::string>& language,
                                                      const std::optional<std::string>& kind);

class VoiceTools {
 public:
  struct Options {
    std::unique_ptr<audio::AudioInput> input;
    std::unique_ptr<audio::AudioOutput> output;
    asr::AsrClients::Options clients;
    std::optional<std::filesystem::path> data_dir;
    probe::MicrophoneProbe::Ports probe;
    // The engines' download progress ("voice-local-asr:progress").
    local_asr::Downloads::Reporter progress;
    probe::MicrophoneProbe::Timing timing;
  };
  explicit VoiceTools(Options options);
  ~VoiceTools();
  VoiceTools(const VoiceTools&) = delete;
  VoiceTools& operator=(const VoiceTools&) = delete;

  probe::MicrophoneProbe& probe() { return *probe_; }
  local_asr::LocalEngines& engines() { return *engines_; }
  const asr::AsrClients& clients() const { return *clients_; }
  std::optional<tvl_models::Config> read_config() const;
  bool dictation_busy() const;

  // Engine commands that a running dictation refuses: "busy", else the
  // engine's own answer ("unsupported-platform" on this desktop), the
  // settings untouched.
  std::expected<void, std::string> activate_local_engine();
  std::expected<std::string, std::string> test_local_engine();

  // Ends the test's recording and playback and waits for their threads
  // (afterwards record and play answer "busy"), and stops the engines'
  // servers. Idempotent.
  void shutdown();

 private:
  probe::MicrophoneProbe::Ports ports_;
  std::unique_ptr<audio::AudioInput> input_;
  std::unique_ptr<audio::AudioOutput> output_;
  std::unique_ptr<asr::AsrClients> clients_;
  std::unique_ptr<local_asr::LocalEngines> engines_;
  std::unique_ptr<probe::MicrophoneProbe> probe_;  // last: it uses the rest
};

// The running program's tools: the sound server's input and output, the
// events to every window of `app`, the settings of `db`, the data folder,
// the spoken aliases of `aliases` for the vocabulary hint; the servers an
// earlier run left are adopted or ended.
std::shared_ptr<VoiceTools> make_program_voice_tools(shell::App& app, std::weak_ptr<tvl_db::Database> db,
                                                     std::shared_ptr<const expand::SpokenAliasIndex> aliases,
                                                     std::function<bool()> dictation_busy);

}  // namespace tavrel_lib::voice
