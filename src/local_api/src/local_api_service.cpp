#include "tavrel_lib/local_api/local_api_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "orvane_utils/log.h"
#include "tvl_db/database.h"
#include "tvl_local_api/local_api.h"
#include "tvl_models/config.h"

namespace tavrel_lib::local_api {
namespace {

using tvl_models::Config;

// A port on 127.0.0.1 that nothing listens on now, chosen by the system;
// nothing when the system gives none.
std::optional<std::uint16_t> free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  std::optional<std::uint16_t> port;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Switched on without a port, the API would listen nowhere and say
// nothing: it takes a free port, stored as the record's and shown as its
// own. The record as stored then, or the error's text.
std::expected<Config, std::string> with_a_port(tvl_db::Database& db, Config config) {
  if (!config.local_api_enabled || config.local_api_port != 0) return config;
  const auto port = free_loopback_port();
  if (!port) return std::unexpected(std::string("Local API: no free port on 127.0.0.1; choose one"));
  auto stored = db.update_config([&](Config& c) {
    if (c.local_api_enabled && c.local_api_port == 0) c.local_api_port = *port;
  });
  if (!stored) return std::unexpected(stored.error().text());
  orvane_utils::log::info("tavrel_lib::local_api", "[LocalApi] Switched on without a port: port {} chosen", *port);
  return std::move(*stored);
}

class LocalApiService final : public service::Service {
 public:
  std::string_view name() const override { return "local-api"; }

  std::expected<void, std::string> start(const service::Context& context) override {
    db_ = context.db;
    api_ = std::make_unique<tvl_local_api::LocalApi>();
    api_->start_if_enabled(db_);
    return {};
  }

  // Applies the settings stored when this restart's turn comes, so saves
  // that overlap leave the server the last one stored asks for.
  std::expected<void, std::string> reload(const std::optional<Config>& before, const Config& after) override {
    if (!api_->changed_by(before, after)) return {};
    auto wanted = with_a_port(*db_, after);
    if (!wanted) return std::unexpected(std::move(wanted.error()));
    auto reloaded = api_->reload_with_stored_config(db_, *wanted);
    if (!reloaded) return std::unexpected(reloaded.error().text());
    return {};
  }

  void stop() override { api_.reset(); }

 private:
  std::shared_ptr<tvl_db::Database> db_;
  std::unique_ptr<tvl_local_api::LocalApi> api_;
};

}  // namespace

std::shared_ptr<service::Service> make_local_api_service() { return std::make_shared<LocalApiService>(); }

}  // namespace tavrel_lib::local_api
