#include "tvl_local_api/local_api.h"

#include <fmt/format.h>

#include <functional>
#include <utility>

#include "orvane_utils/log.h"
#include "tvl_local_api/routes.h"
#include "tvl_loopback/server_slot.h"
#include "tvl_models/config.h"

namespace tvl_local_api {

namespace {

constexpr std::string_view kApiTarget = "tvl_local_api";

class RoutesHandler final : public RequestHandler {
 public:
  explicit RoutesHandler(std::shared_ptr<const tvl_db::Database> db) : routes_(std::move(db)) {}
  std::optional<Answer> answer_quickly(const tvl_loopback::Request& request) const override {
    return routes_.answer_quickly(request.method, request.target, request.if_none_match);
  }
  Answer answer(const tvl_loopback::Request& request) const override {
    return routes_.answer(request.method, request.target, request.if_none_match);
  }

 private:
  Routes routes_;
};

}  // namespace

std::string ListenError::text() const {
  return fmt::format("Local API could not listen on 127.0.0.1:{}: {}", port, reason);
}

struct LocalApi::Impl {
  explicit Impl(ServerOptions options) : slot(named(std::move(options)), kDrainLimit) {}

  static ServerOptions named(ServerOptions options) {
    options.log_tag = "[LocalAPI]";
    options.log_target = std::string(kApiTarget);
    return options;
  }

  std::expected<void, ListenError> replace(const std::shared_ptr<tvl_db::Database>& db,
                                           const std::function<tvl_loopback::ServerSlot::Wanted()>& wanted) {
    std::uint16_t asked = 0;
    auto started = slot.replace(
        [&] {
          const auto picked = wanted();
          asked = picked.port;
          return picked;
        },
        [&] { return std::make_shared<const RoutesHandler>(db); });
    if (!started) return std::unexpected(ListenError{asked, std::move(started.error())});
    if (*started)
      orvane_utils::log::info(kApiTarget, "[LocalAPI] listening on http://127.0.0.1:{}", **started);
    return {};
  }

  tvl_loopback::ServerSlot slot;
};

LocalApi::LocalApi(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

LocalApi::~LocalApi() = default;

void LocalApi::start_if_enabled(const std::shared_ptr<tvl_db::Database>& db) {
  auto config = db->get_config();
  if (!config) {
    orvane_utils::log::warn(kApiTarget, "[LocalAPI] get_config failed: {}, skipping",
                            config.error().text());
    return;
  }
  (void)reload_with_config(db, *config);
}

std::expected<void, ListenError> LocalApi::reload_with_config(const std::shared_ptr<tvl_db::Database>& db,
                                                              const tvl_models::Config& config) {
  return impl_->replace(db, [&] { return tvl_loopback::ServerSlot::Wanted{config.local_api_enabled, config.local_api_port}; });
}

std::expected<void, ListenError> LocalApi::reload_with_stored_config(
    const std::shared_ptr<tvl_db::Database>& db, const tvl_models::Config& fallback) {
  return impl_->replace(db, [&] {
    const auto stored = db->get_config();
    const tvl_models::Config& config = stored ? *stored : fallback;
    return tvl_loopback::ServerSlot::Wanted{config.local_api_enabled, config.local_api_port};
  });
}

std::optional<std::uint16_t> LocalApi::listening_port() const { return impl_->slot.port(); }

std::size_t LocalApi::open_connections() const { return impl_->slot.open_connections(); }

}  // namespace tvl_local_api
