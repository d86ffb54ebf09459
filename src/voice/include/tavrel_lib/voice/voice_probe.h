#pragma once

// The microphone test of the voice settings: a short recording from the
// default microphone (2 to 30 seconds, conditioned as dictation's clips
// are), kept until the next test or a discard; its playback on the default
// output; its transcription by a configured provider; and the score of a
// transcript against the sentence the user read.
//
// Events go out as "voice:probe" ({"state": "recording" with "level" and
// "remainingSecs", "recorded" with "durationMs" and "condition", "idle", or
// "error" with "error"}) and "voice:probe-playback" ({"playing"}, with
// "error": "no-output" when no output opened).
//
// Safe from any thread. The recording thread ("tvl-voice-probe") and the
// playback threads ("tvl-voice-probe-play") are waited for by the
// destructor; the audio input and output and the clients must outlive the
// probe. Its locks are short, never held together, nor across a sound, a
// request or an event.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio.h"
#include "audio/audio_input.h"
#include "tavrel_lib/voice/asr_net.h"
#include "tavrel_lib/voice/spoken_alias.h"
#include "tvl_models/config.h"
#include "tvl_models/voice_payloads.h"

namespace tavrel_lib::voice::probe {

// How closely a transcript matches the sentence: the character error rate
// over the texts without white space and punctuation, lower-cased by the
// full Unicode mapping, each cut to its first 2,000 characters.
using Score = tvl_models::ProbeScore;
using ProbeStatusRecord = tvl_models::ProbeStatus;
Score score(std::string_view expected, std::string_view hypothesis);
// {"accuracy", "cer", "distance", "refChars", "hypChars"}.
std::string to_json_text(const Score& score);

// A test's length: 0 and 1 become 2, more than 30 becomes 30.
std::uint32_t clamp_seconds(std::uint32_t requested);

// The label of the provider whose id is exactly `provider_id`: its name,
// trimmed; nothing for a blank name or no such provider.
std::optional<std::string> provider_label(const tvl_models::Config& config, std::string_view provider_id);

class MicrophoneProbe {
 public:
  struct Ports {
    // An event to every window, its payload as JSON text.
    std::function<void(std::string_view event, const std::string& payload)> emit;
    // Whether a dictation is under way (then record and play are "busy").
    std::function<bool()> dictation_busy;
    // The stored settings; nothing when they cannot be read.
    std::function<std::optional<tvl_models::Config>()> read_config;
    // The snippets whose aliases make the vocabulary hint; none: no hint.
    std::shared_ptr<const expand::SpokenAliasIndex> aliases;
  };
  struct Timing {
    std::chrono::milliseconds tail{500};           // a test ends this long after its length
    std::chrono::milliseconds poll{50};            // the recording loop's pass
    std::chrono::milliseconds playback_wait{280};  // for a playback still ending, twice
    std::chrono::milliseconds level_interval{33};  // between two "recording" events
  };

  MicrophoneProbe(audio::AudioInput& input, audio::AudioOutput& output, const asr::AsrClients& clients, Ports ports,
                  Timing timing);
  MicrophoneProbe(audio::AudioInput& input, audio::AudioOutput& output, const asr::AsrClients& clients, Ports ports)
      : MicrophoneProbe(input, output, clients, std::move(ports), Timing{}) {}
  // Cancels a recording, stops the playback and waits for their threads;
  // afterwards record and play answer "busy". Idempotent.
  void shutdown();
  // Shuts down.
  ~MicrophoneProbe();
  MicrophoneProbe(const MicrophoneProbe&) = delete;
  MicrophoneProbe& operator=(const MicrophoneProbe&) = delete;

  // Drops the kept recording and starts a test of `seconds` (clamped) on
  // its thread; answers once it runs. "busy" while a dictation or a test
  // runs, "no-device" without a capture source, "spawn probe: " and the
  // reason when no thread could be made.
  std::expected<void, std::string> record(std::uint32_t seconds);
  // The running test stops and keeps nothing.
  void cancel();
  // Cancels, forgets the kept recording and stops the playback.
  void discard();
  // Plays the kept recording, stopping an earlier playback: "busy" as for
  // `record`, "no-audio" without a recording.
  std::expected<void, std::string> play();
  void stop_playback();
  ProbeStatusRecord status() const;
  // Its JSON text.
  std::string status_json() const;
  // Whether a test records or transcribes: the push-to-talk key then does
  // nothing.
  bool active() const;

  // Sends the kept recording to the provider `provider_id` (blocking):
  // the transcription's record, or "busy", "no-audio",
  // "no-config", "no-asr", "no-local-engine" or the request's error text.
  // The vocabulary hint goes with it when `use_lexicon` says so, or when it
  // is absent and the clip lasts at most 4 s.
  std::expected<tvl_models::ProbeTranscription, std::string> transcribe(const std::string& provider_id,
                                                                       std::optional<bool> use_lexicon);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tavrel_lib::voice::probe
