#pragma once

// The network side of speech recognition: how long a request may take,
// whether an endpoint is on this machine, and the two clients requests go
// through (one for services elsewhere, through the system's proxy; one for
// servers on this machine, never through a proxy).

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_http/client.h"

namespace tavrel_lib::voice::asr {

// 20 s plus half the clip, at least 30 s and at most 120 s (a length that
// is not a number gives 30 s).
std::chrono::duration<double> asr_timeout(double clip_seconds);
// The same, at least 90 s: a local server may still be loading its model.
std::chrono::duration<double> asr_timeout_loopback(double clip_seconds);

// Whether the absolute URL `url` (blanks around it ignored) names this
// machine: the host "localhost" in any letter case, an IPv4 address in
// 127.0.0.0/8, or the IPv6 address ::1 (brackets ignored). Nothing else:
// not 0.0.0.0, not the IPv4-mapped form of 127.0.0.1, not a text without
// a scheme.
bool is_loopback_url(std::string_view url);

// The two clients of speech recognition, made once at start-up and shared
// by every transcription; safe from any thread. Each keeps its connections
// between transcriptions, so that a dictation skips the connect and TLS
// hand-shake of the one before: up to 8 to a service elsewhere and 2 to a
// server on this machine, each closed after `idle_age` unused. A cancelled
// transcription closes its connection.
class AsrClients {
 public:
  struct Options {
    // "Tavrel/" and the program's version.
    std::string user_agent;
    // Tests only: host names resolved to this machine ("host:port:address")
    // and the authority their certificates come from.
    std::vector<std::string> resolve;
    std::string ca_file;
    // Tests only: how long an unused connection is kept.
    std::chrono::milliseconds idle_age{90'000};
  };

  explicit AsrClients(Options options);

  const tvl_http::Client& general() const { return general_; }
  const tvl_http::Client& loopback() const { return loopback_; }
  const Options& options() const { return options_; }

 private:
  Options options_;
  tvl_http::Client general_;
  tvl_http::Client loopback_;
};

}  // namespace tavrel_lib::voice::asr
