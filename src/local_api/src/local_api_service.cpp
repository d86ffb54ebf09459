#include "tavrel_lib/local_api/local_api_service.h"

#include "tvl_db/database.h"
#include "tvl_local_api/local_api.h"
#include "tvl_models/config.h"

namespace tavrel_lib::local_api {
namespace {

using tvl_models::Config;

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
    if (!service::changed(before, after, &Config::local_api_enabled, &Config::local_api_port)) return {};
    auto reloaded = api_->reload_with_stored_config(db_, after);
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
