#include "tvl_local_api/local_api.h"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "orvane_utils/log.h"
#include "tvl_local_api/routes.h"
#include "tvl_models/config.h"

namespace tvl_local_api {

namespace {

constexpr std::string_view kLogTarget = "tvl_local_api";

class RoutesHandler final : public RequestHandler {
 public:
  explicit RoutesHandler(std::shared_ptr<const tvl_db::Database> db) : routes_(std::move(db)) {}
  std::optional<Answer> answer_quickly(std::string_view method, std::string_view target) const override {
    return routes_.answer_quickly(method, target);
  }
  Answer answer(std::string_view method, std::string_view target) const override {
    return routes_.answer(method, target);
  }

 private:
  Routes routes_;
};

}  // namespace

std::string ListenError::text() const {
  return fmt::format("Local API could not listen on 127.0.0.1:{}: {}", port, reason);
}

struct LocalApi::Impl {
  explicit Impl(ServerOptions server_options) : options(std::move(server_options)) {
    options.log_tag = "[LocalAPI]";
    options.log_target = std::string(kLogTarget);
  }

  ServerOptions options;
  // Held for a whole restart: the old server is stopped and the new one
  // started under it, so no restart can record a server another one then
  // loses track of.
  mutable std::mutex restart;
  std::unique_ptr<LoopbackServer> server;

  std::expected<void, ListenError> apply(const std::shared_ptr<tvl_db::Database>& db, bool enabled,
                                         std::uint16_t port) {
    if (server) {
      server->stop(kDrainLimit);
      server.reset();
    }
    if (!enabled || port == 0) return {};
    auto started = LoopbackServer::start(port, std::make_shared<const RoutesHandler>(db), options);
    if (!started) return std::unexpected(ListenError{port, std::move(started.error())});
    server = std::move(*started);
    orvane_utils::log::info(kLogTarget, "[LocalAPI] listening on http://127.0.0.1:{}", port);
    return {};
  }
};

LocalApi::LocalApi(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

LocalApi::~LocalApi() = default;

void LocalApi::start_if_enabled(const std::shared_ptr<tvl_db::Database>& db) {
  auto config = db->get_config();
  if (!config) {
    orvane_utils::log::warn(kLogTarget, "[LocalAPI] get_config failed: {}, skipping", config.error().text());
    return;
  }
  (void)reload_with_config(db, *config);
}

std::expected<void, ListenError> LocalApi::reload_with_config(const std::shared_ptr<tvl_db::Database>& db,
                                                              const tvl_models::Config& config) {
  std::lock_guard lock(impl_->restart);
  return impl_->apply(db, config.local_api_enabled, config.local_api_port);
}

std::expected<void, ListenError> LocalApi::reload_with_stored_config(
    const std::shared_ptr<tvl_db::Database>& db, const tvl_models::Config& fallback) {
  std::lock_guard lock(impl_->restart);
  const auto stored = db->get_config();
  const tvl_models::Config& config = stored ? *stored : fallback;
  return impl_->apply(db, config.local_api_enabled, config.local_api_port);
}

std::optional<std::uint16_t> LocalApi::listening_port() const {
  std::lock_guard lock(impl_->restart);
  if (!impl_->server) return std::nullopt;
  return impl_->server->port();
}

std::size_t LocalApi::open_connections() const {
  std::lock_guard lock(impl_->restart);
  return impl_->server ? impl_->server->open_connections() : 0;
}

}  // namespace tvl_local_api
