#include "tavrel_lib/mcp/mcp_service.h"

#include "shell/app.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/mcp/app_host.h"
#include "tvl_db/database.h"
#include "tvl_mcp/mcp_server.h"
#include "tvl_models/config.h"

namespace tavrel_lib::mcp {
namespace {

using tvl_models::Config;

class McpService final : public service::Service {
 public:
  std::string_view name() const override { return "mcp"; }

  // The server's tools reach the program's desktop; without an engine (a
  // program without a desktop) they have the stand-by host.
  std::expected<void, std::string> start(const service::Context& context) override {
    std::shared_ptr<tvl_mcp::hooks::McpHost> host;
    if (auto engine = context.app.state<keyboard::Engine>()) host = make_app_host(context.app, *engine);
    db_ = context.db;
    server_ = std::make_unique<tvl_mcp::McpServer>(tvl_loopback::ServerOptions{}, std::move(host));
    server_->start_if_enabled(db_);
    return {};
  }

  // Applies the settings stored when this restart's turn comes, so saves
  // that overlap leave the server the last one stored asks for.
  std::expected<void, std::string> reload(const std::optional<Config>& before, const Config& after) override {
    if (!server_->changed_by(before, after)) return {};
    auto reloaded = server_->reload_with_stored_config(db_, after);
    if (!reloaded) return std::unexpected(reloaded.error().text());
    return {};
  }

  void stop() override { server_.reset(); }

 private:
  std::shared_ptr<tvl_db::Database> db_;
  std::unique_ptr<tvl_mcp::McpServer> server_;
};

}  // namespace

std::shared_ptr<service::Service> make_mcp_service() { return std::make_shared<McpService>(); }

}  // namespace tavrel_lib::mcp
