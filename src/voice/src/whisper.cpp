// The transcription request, shaped, sent and read, and the reading of its
// answer.
#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "orvane_utils/bounded_json.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tavrel_lib/voice/clip.h"
#include "tavrel_lib/voice/whisper.h"
#include "tvl_db/unicode_text.h"
#include "tvl_http/status.h"
#include "tvl_http/url.h"

namespace tavrel_lib::voice::asr {
namespace {

namespace text = orvane_utils::text;
namespace log = orvane_utils::log;

constexpr std::string_view kWhisperTarget = "tvl_voice::asr::whisper";
constexpr std::size_t kPromptChars = 240;

std::string string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double number_member(const nlohmann::json& object, const char* key, double fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

// The trimmed text, or nothing when it is a heading marker alone.
std::string without_placeholder(std::string_view trimmed) {
  return is_placeholder_heading(trimmed) ? std::string() : std::string(trimmed);
}

constexpr std::size_t kErrorBodyChars = 500;
constexpr std::chrono::milliseconds kConnectTimeout{8000};
// A cancel is answered within 100 ms; the exchange is asked well inside it.
constexpr std::chrono::milliseconds kCancelPoll{20};

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::optional<std::string> kept_text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

TvlVoiceError cancelled() { return TvlVoiceError::asr("cancelled"); }

}  // namespace

std::expected<std::string, TvlVoiceError> transcription_url(std::string_view endpoint) {
  const std::string_view base = text::trim(endpoint);
  const auto parts = tvl_http::parse_absolute_url(base);
  if (!parts) return std::unexpected(TvlVoiceError::asr("parse Whisper base URL: " + parts.error()));
  std::string_view path = parts->path;
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string next;
  constexpr std::string_view kChat = "/chat/completions";
  if (path.ends_with("/audio/transcriptions")) {
    next = path;
  } else if (path.ends_with("/audio")) {
    next = std::string(path) + "/transcriptions";
  } else if (path.ends_with(kChat)) {
    next = std::string(path.substr(0, path.size() - kChat.size())) + "/audio/transcriptions";
  } else {
    next = std::string(path) + "/audio/transcriptions";
  }
  auto url = tvl_http::replace_url_path(base, next);
  if (!url) return std::unexpected(TvlVoiceError::asr("parse Whisper base URL: " + url.error()));
  return std::move(*url);
}

std::string_view clip_prompt(std::string_view prompt) { return text::first_chars(prompt, kPromptChars); }

bool is_placeholder_heading(std::string_view value) {
  const std::string_view trimmed = text::trim(value);
  return !trimmed.empty() && std::ranges::all_of(trimmed, [](char c) { return c == '#'; });
}

std::string plain_text(const nlohmann::json& answer) {
  return without_placeholder(text::trim(string_member(answer, "text")));
}

std::string extract_confident_text(const nlohmann::json& answer) {
  const auto segments = answer.is_object() ? answer.find("segments") : answer.end();
  if (segments == answer.end() || !segments->is_array() || segments->empty()) return plain_text(answer);
  std::string kept;
  for (const auto& segment : *segments) {
    const std::string piece = string_member(segment, "text");
    if (text::is_blank(piece)) continue;
    const double no_speech = segment.is_object() ? number_member(segment, "no_speech_prob", 0.0) : 0.0;
    const double logprob = segment.is_object() ? number_member(segment, "avg_logprob", 0.0) : 0.0;
    const double compression = segment.is_object() ? number_member(segment, "compression_ratio", 1.0) : 1.0;
    if (compression > 2.4 || (logprob < -0.5 && no_speech > 0.6) || logprob < -1.0) {
      log::warn(kWhisperTarget, "[whisper] drop hallucination: no_speech={} avg_logprob={} compression={}", no_speech,
                logprob, compression);
      continue;
    }
    kept += piece;
  }
  return without_placeholder(text::trim(kept));
}

std::expected<PreparedTranscription, TvlVoiceError> prepare_transcription(const AsrRequest& request,
                                                                          std::span<const std::uint8_t> wav,
                                                                          double clip_seconds) {
  auto url = transcription_url(request.endpoint);
  if (!url) return std::unexpected(std::move(url.error()));
  PreparedTranscription out;
  out.loopback = is_loopback_url(request.endpoint);
  out.vendor = resolve_vendor(request.kind, request.endpoint);
  out.format = asr_response_format(out.vendor, request.model, out.loopback);

  const std::string_view key = text::trim(request.api_key);
  if (!key.empty()) {
    // A key sent over plain http to another machine can be read on the way.
    const auto target = tvl_http::parse_absolute_url(*url);
    if (!out.loopback && (!target || target->scheme != "https")) {
      return std::unexpected(TvlVoiceError::asr("an API key is sent only over https or to this machine"));
    }
  }

  const std::optional<std::string> language =
      sends_language(out.vendor, out.format) ? kept_text(request.language) : std::nullopt;
  const auto timeout = out.loopback ? asr_timeout_loopback(clip_seconds) : asr_timeout(clip_seconds);

  tvl_http::Request& http = out.request;
  http.method = "POST";
  http.url = std::move(*url);
  http.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(timeout.count() * 1000.0)));
  http.connect_timeout = kConnectTimeout;
  http.max_redirects = 0;
  if (!key.empty()) http.headers.emplace_back("Authorization", "Bearer " + std::string(key));

  if (uses_json_body(out.vendor)) {
    // An nlohmann object keeps its keys sorted, as these services read them.
    nlohmann::json body = {{"model", request.model},
                           {"input_audio", {{"data", base64(wav)}, {"format", "wav"}}}};
    if (out.vendor == AsrVendor::ZenMux) {
      body["enable_itn"] = true;
      if (language) body["language"] = *language;
    }
    http.headers.emplace_back("Content-Type", "application/json");
    http.body = body.dump();
    return out;
  }
  http.multipart.push_back({.name = "model", .data = request.model});
  http.multipart.push_back({.name = "file",
                            .data = std::string(reinterpret_cast<const char*>(wav.data()), wav.size()),
                            .filename = "audio.wav",
                            .content_type = "audio/wav"});
  if (out.format == AsrResponseFormat::VerboseJson) {
    http.multipart.push_back({.name = "response_format", .data = "verbose_json"});
    http.multipart.push_back({.name = "temperature", .data = "0"});
  }
  if (language) http.multipart.push_back({.name = "language", .data = *language});
  if (const auto prompt = kept_text(request.prompt)) {
    http.multipart.push_back({.name = "prompt", .data = std::string(clip_prompt(*prompt))});
  }
  return out;
}

std::expected<Transcript, TvlVoiceError> transcribe(const AsrClients& clients, const AsrRequest& request,
                                                    std::span<const std::int16_t> samples,
                                                    const std::atomic<bool>& cancel) {
  if (cancel.load()) return std::unexpected(cancelled());
  if (samples.empty()) return Transcript{};
  const std::uint64_t duration_ms = static_cast<std::uint64_t>(samples.size()) * 1000 / 16000;
  const auto wav = encode_wav_16k_mono(samples);
  auto prepared = prepare_transcription(request, wav, static_cast<double>(duration_ms) / 1000.0);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  tvl_http::Request& http = prepared->request;
  http.cancelled = [&cancel] { return cancel.load(); };
  http.cancel_poll = kCancelPoll;
  http.resolve = clients.options().resolve;
  http.ca_file = clients.options().ca_file;
  if (cancel.load()) return std::unexpected(cancelled());

  const auto& client = prepared->loopback ? clients.loopback() : clients.general();
  auto response = client.send(http);
  if (cancel.load()) return std::unexpected(cancelled());
  if (!response) return std::unexpected(TvlVoiceError::from_http(response.error()));
  if (!response->ok()) {
    log::warn(kWhisperTarget, "[whisper] status={} body_bytes={}", response->status, response->body.size());
    const std::string body = tvl_db::to_valid_utf8(std::move(response->body));
    return std::unexpected(TvlVoiceError::asr(tvl_http::status_line(response->status) + ": " +
                                              std::string(text::first_chars(body, kErrorBodyChars))));
  }
  const auto answer = orvane_utils::json::parse_bounded(response->body);
  if (!answer) {
    return std::unexpected(TvlVoiceError::http(
        "error decoding response body: " + std::string(orvane_utils::json::error_text(answer.error()))));
  }
  std::string_view raw;
  if (answer->is_object()) {
    const auto it = answer->find("text");
    if (it != answer->end() && it->is_string()) raw = it->get_ref<const std::string&>();
  }
  std::string kept = prepared->format == AsrResponseFormat::VerboseJson ? extract_confident_text(*answer)
                                                                        : plain_text(*answer);
  log::info(kWhisperTarget, "[whisper] duration_ms={} raw_chars={} kept_chars={}", duration_ms,
            text::char_count(text::trim(raw)), text::char_count(kept));
  return Transcript{std::move(kept), duration_ms};
}

}  // namespace tavrel_lib::voice::asr
