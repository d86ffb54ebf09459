#include "tvl_loopback/settings_server.h"

#include <fmt/format.h>

#include <utility>

#include "orvane_utils/log.h"

namespace tvl_loopback {

namespace {

ServerOptions tagged(ServerOptions options, const ServerNames& names) {
  options.log_tag = names.log_tag;
  options.log_target = names.log_target;
  return options;
}

}  // namespace

std::string ListenError::text() const {
  return fmt::format("{} could not listen on 127.0.0.1:{}: {}", server, port, reason);
}

SettingsServer::SettingsServer(ServerNames names, ServerOptions options, std::chrono::milliseconds drain)
    : names_(std::move(names)), slot_(tagged(std::move(options), names_), drain) {}

SettingsServer::~SettingsServer() = default;

std::expected<void, ListenError> SettingsServer::replace(const std::function<ServerSlot::Wanted()>& wanted,
                                                         const Make& make) {
  std::uint16_t asked = 0;
  auto started = slot_.replace(
      [&] {
        const ServerSlot::Wanted picked = wanted();
        asked = picked.port;
        return picked;
      },
      make);
  if (!started) return std::unexpected(ListenError{names_.server, asked, std::move(started.error())});
  if (*started) {
    orvane_utils::log::info(names_.log_target, "{} listening on http://127.0.0.1:{}{}", names_.log_tag, **started,
                            names_.endpoint);
  }
  return {};
}

void SettingsServer::skip_start(std::string_view reason) const {
  orvane_utils::log::warn(names_.log_target, "{} get_config failed: {}, skipping", names_.log_tag, reason);
}

std::optional<std::uint16_t> SettingsServer::listening_port() const { return slot_.port(); }

std::size_t SettingsServer::open_connections() const { return slot_.open_connections(); }

}  // namespace tvl_loopback
