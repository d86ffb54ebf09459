#include "tvl_loopback/server_slot.h"

#include <utility>

namespace tvl_loopback {

ServerSlot::ServerSlot(ServerOptions options, std::chrono::milliseconds drain)
    : options_(std::move(options)), drain_(drain) {}

ServerSlot::~ServerSlot() = default;

std::expected<std::optional<std::uint16_t>, std::string> ServerSlot::replace(
    const std::function<Wanted()>& wanted, const std::function<std::shared_ptr<const RequestHandler>()>& make) {
  std::lock_guard lock(mutex_);
  const Wanted asked = wanted();
  if (server_) {
    server_->stop(drain_);
    server_.reset();
  }
  if (!asked.enabled || asked.port == 0) return std::nullopt;
  auto started = LoopbackServer::start(asked.port, make(), options_);
  if (!started) return std::unexpected(std::move(started.error()));
  server_ = std::move(*started);
  return asked.port;
}

std::optional<std::uint16_t> ServerSlot::port() const {
  std::lock_guard lock(mutex_);
  if (!server_) return std::nullopt;
  return server_->port();
}

std::size_t ServerSlot::open_connections() const {
  std::lock_guard lock(mutex_);
  return server_ ? server_->open_connections() : 0;
}

}  // namespace tvl_loopback
