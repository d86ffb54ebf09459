#include "tavrel_lib/voice/asr_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>

#include "orvane_utils/text.h"
#include "tavrel_lib/voice/asr_error.h"
#include "tvl_http/url.h"

namespace tavrel_lib::voice::asr {
namespace {

namespace text = orvane_utils::text;

constexpr std::chrono::seconds kKeepAliveIdle{30};
// A server on this machine costs no hand-shake to reach again and serves
// one dictation at a time: two kept connections are plenty.
constexpr std::size_t kIdlePerService = 8;
constexpr std::size_t kIdlePerLocalServer = 2;

}  // namespace

std::chrono::duration<double> asr_timeout(double clip_seconds) {
  double seconds = 20.0 + clip_seconds / 2.0;
  if (!(seconds >= 30.0)) seconds = 30.0;
  seconds = std::min(seconds, 120.0);
  return std::chrono::duration<double>(seconds);
}

std::chrono::duration<double> asr_timeout_loopback(double clip_seconds) {
  const double seconds = std::clamp(asr_timeout(clip_seconds).count(), 90.0, 120.0);
  return std::chrono::duration<double>(seconds);
}

bool is_loopback_url(std::string_view url) {
  const auto parts = tvl_http::parse_absolute_url(text::trim(url));
  if (!parts || parts->host.empty()) return false;
  if (text::ascii_lower(parts->host) == "localhost") return true;
  std::string_view host = parts->host;
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  const std::string bare(host);
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, bare.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

AsrClients::AsrClients(Options options)
    : options_(std::move(options)),
      general_(tvl_http::ClientOptions{
          .user_agent = options_.user_agent,
          .connections = std::make_shared<tvl_http::ConnectionPool>(kIdlePerService, options_.idle_age),
          .tcp_keepalive_idle = kKeepAliveIdle}),
      loopback_(tvl_http::ClientOptions{
          .user_agent = options_.user_agent,
          .connections = std::make_shared<tvl_http::ConnectionPool>(kIdlePerLocalServer, options_.idle_age),
          .no_proxy = true,
          .tcp_keepalive_idle = kKeepAliveIdle}) {}

TvlVoiceError TvlVoiceError::from_http(const tvl_http::HttpError& error) { return http(error.text()); }

std::string TvlVoiceError::text() const {
  switch (kind) {
    case Kind::Asr:
      return "asr: " + message;
    case Kind::Http:
      return "http: " + message;
    case Kind::Other:
      break;
  }
  return message;
}

}  // namespace tavrel_lib::voice::asr
