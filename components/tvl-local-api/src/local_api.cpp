#include "tvl_local_api/local_api.h"

#include <utility>

#include "tvl_local_api/routes.h"

namespace tvl_local_api {

namespace {

class RoutesHandler final : public RequestHandler {
 public:
  explicit RoutesHandler(std::shared_ptr<const tvl_db::Database> db) : routes_(std::move(db)) {}
  std::optional<Answer> answer_quickly(const tvl_loopback::Request& request) const override {
    return routes_.answer_quickly(request.method, request.target, request.if_none_match, request.accept_encoding);
  }
  Answer answer(const tvl_loopback::Request& request) const override {
    return routes_.answer(request.method, request.target, request.if_none_match, request.accept_encoding);
  }

 private:
  Routes routes_;
};

}  // namespace

LocalApi::LocalApi(ServerOptions options)
    : SettingsServerOf({.server = "Local API", .log_tag = "[LocalAPI]", .log_target = "tvl_local_api", .endpoint = ""},
                       std::move(options), kDrainLimit,
                       {&tvl_models::Config::local_api_enabled, &tvl_models::Config::local_api_port}, &stored_config,
                       [](const std::shared_ptr<tvl_db::Database>& db) {
                         return std::make_shared<const RoutesHandler>(db);
                       }) {}

}  // namespace tvl_local_api
