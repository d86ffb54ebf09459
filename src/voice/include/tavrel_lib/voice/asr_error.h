#pragma once

// The error of the speech-recognition client. `Asr` is a refusal or a
// failure of recognition itself (an unusable address, an answer other than
// 2xx, a cancelled request) and is never retried; `Http` is a failure of
// the exchange (connection, name, TLS, time-out, an answer that is not
// JSON), which a dictation tries one more time.

#include <cstdint>
#include <string>

namespace tvl_http {
struct HttpError;
}

namespace tavrel_lib::voice::asr {

struct TvlVoiceError {
  enum class Kind : std::uint8_t { Other, Asr, Http };
  Kind kind = Kind::Other;
  std::string message;

  static TvlVoiceError asr(std::string message) { return {Kind::Asr, std::move(message)}; }
  static TvlVoiceError http(std::string message) { return {Kind::Http, std::move(message)}; }
  // The client's own description of what failed.
  static TvlVoiceError from_http(const tvl_http::HttpError& error);

  // "asr: " or "http: " and the message; an `Other` message alone.
  std::string text() const;
  friend bool operator==(const TvlVoiceError&, const TvlVoiceError&) = default;
};

}  // namespace tavrel_lib::voice::asr
