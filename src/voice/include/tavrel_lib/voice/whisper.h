#pragma once

// One recorded clip turned into text by a whisper-compatible
// speech-recognition service: the request shaped for the vendor, sent, and
// its answer filtered of what the recogniser invented. Transcripts, keys
// and bodies are never logged; log lines carry sizes and codes. Safe from
// any thread; `transcribe` blocks its caller for the exchange.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tavrel_lib/voice/asr_error.h"
#include "tavrel_lib/voice/asr_net.h"
#include "tavrel_lib/voice/asr_profile.h"

namespace tavrel_lib::voice::asr {

// The provider a clip goes to, as the settings hold it.
struct AsrRequest {
  std::string api_key;  // may be empty; trimmed before it is sent
  std::string endpoint;  // the base URL as the user typed it
  std::string model;     // sent exactly as stored
  std::string kind;      // the vendor keyword, free text
  std::optional<std::string> language;
  std::optional<std::string> prompt;  // vocabulary hint
};

struct Transcript {
  std::string text;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const Transcript&, const Transcript&) = default;
};

// The transcription URL of a base URL: its path, trailing "/" removed,
// ending in "/audio/transcriptions" (an ending "/audio" gains
// "/transcriptions", an ending "/chat/completions" is replaced); every
// other part kept. `Asr` "parse Whisper base URL: …" for what is no
// absolute URL.
std::expected<std::string, TvlVoiceError> transcription_url(std::string_view endpoint);

// The first 240 characters of `prompt` (Unicode scalar values).
std::string_view clip_prompt(std::string_view prompt);

// A non-empty text, blanks at the ends aside, made only of "#".
bool is_placeholder_heading(std::string_view text);
// The transcript of a verbose answer: its segments' texts joined, those
// that look invented dropped (compression above 2.4; average log
// probability below -0.5 with no-speech probability above 0.6; average log
// probability below -1); the top-level text when there are no segments.
std::string extract_confident_text(const nlohmann::json& answer);
// The transcript of a plain answer: its top-level text, trimmed.
std::string plain_text(const nlohmann::json& answer);

// The request for one attempt, before it is sent.
struct PreparedTranscription {
  tvl_http::Request request;
  bool loopback = false;
  AsrVendor vendor = AsrVendor::Custom;
  AsrResponseFormat format = AsrResponseFormat::Json;
};

// Shapes the request for `wav` (a 16 kHz mono WAV file of `clip_seconds`).
// Fails with `Asr` for an endpoint that is no absolute URL, and for a key
// that would travel in the clear: a key goes only over https or to this
// machine.
std::expected<PreparedTranscription, TvlVoiceError> prepare_transcription(const AsrRequest& request,
                                                                          std::span<const std::uint8_t> wav,
                                                                          double clip_seconds);

// Transcribes `samples` (16 kHz mono). An empty clip gives an empty text
// without a request. `cancel` is watched from start to end; once it is set
// the call fails with `Asr` "cancelled" within about 100 ms. Redirects are
// not followed. An answer other than 2xx fails with `Asr`: its status line
// and at most the first 500 characters of its body.
std::expected<Transcript, TvlVoiceError> transcribe(const AsrClients& clients, const AsrRequest& request,
                                                    std::span<const std::int16_t> samples,
                                                    const std::atomic<bool>& cancel);

}  // namespace tavrel_lib::voice::asr
