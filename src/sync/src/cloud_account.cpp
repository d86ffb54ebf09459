// The cloud account's sign-in, sign-out and queries. No line here logs a
// sign-in link or a token: any program on the desktop can open the link,
// and whoever reads the log would be signed in.
#include "tavrel_lib/sync/cloud_account.h"

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "shell/opener.h"
#include "tavrel_lib/deep_link/deep_link.h"
#include "tavrel_lib/tray/tray_handler.h"
#include "tvl_cloud/client.h"
#include "tvl_cloud/endpoint.h"
#include "tvl_cloud/personal.h"
#include "tvl_cloud/sync_run.h"
#include "tvl_db/personal_sync.h"
#include "tvl_db/settings.h"
#include "tvl_sync/sync_store.h"
#include "tvl_models/json/io.h"
#include "tvl_sync/sync_lock.h"

namespace tavrel_lib::sync {
namespace {

namespace log = orvane_utils::log;
using tvl_cloud::CloudError;
using tvl_cloud::TvlCloudClient;

constexpr std::string_view kCloudAccountTarget = "tavrel_lib::commands::cloud";

bool blank(std::string_view text) { return orvane_utils::text::trim(text).empty(); }

// The personal sync's state records, so that another account signing in
// next does not take this one's library for its own. The first failure
// stops.
tvl_db::DbResult<void> forget_personal_states(tvl_db::PersonalSync& db) {
  auto gists = db.list_personal_gist_states();
  if (!gists) return std::unexpected(std::move(gists.error()));
  for (const auto& state : *gists) {
    if (auto gone = db.delete_personal_gist_state(state.snippet_id); !gone) return gone;
  }
  auto groups = db.list_personal_group_states();
  if (!groups) return std::unexpected(std::move(groups.error()));
  for (const auto& state : *groups) {
    if (auto gone = db.delete_personal_group_state(state.group_id); !gone) return gone;
  }
  auto orders = db.list_personal_order_states();
  if (!orders) return std::unexpected(std::move(orders.error()));
  for (const auto& state : *orders) {
    if (auto gone = db.delete_personal_order_state(state.parent_key); !gone) return gone;
  }
  return {};
}

}  // namespace

CloudAccount::CloudAccount(shell::App& app, std::shared_ptr<tvl_sync::SyncLock> lock,
                           std::shared_ptr<tvl_cloud::endpoint::Endpoint> endpoint,
                           std::shared_ptr<deep_link::DeviceLogin> login, Options options)
    : app_(app), lock_(std::move(lock)), endpoint_(std::move(endpoint)), login_(std::move(login)),
      options_(std::move(options)) {}

void CloudAccount::emit_auth_changed(const tvl_models::CloudAuthChanged& change) const {
  app_.emit("cloud-auth-changed", tvl_models::json::write_text(change));
}

void CloudAccount::arm_wait(std::uint64_t generation) const {
  // The wait holds what it needs, not the account: it may outlive a test's.
  auto fire = [&app = app_, login = login_, generation] {
    // A later start, an accepted link or a sign-out moved the generation
    // on: this wait is no longer the current one.
    if (login->generation() != generation) return;
    log::warn(kCloudAccountTarget, "[TVLCloud] Login wait timed out");
    login->clear_pending_user_code();
    app.emit("cloud-auth-changed",
             tvl_models::json::write_text(tvl_models::CloudAuthChanged{false, "login timeout"}));
  };
  if (options_.after) {
    options_.after(kLoginWait, std::move(fire));
  } else {
    (void)app_.runtime().after(kLoginWait, std::move(fire));
  }
}

std::expected<tvl_models::DeviceLoginStart, std::string> CloudAccount::login_start(tvl_db::Settings& settings) const {
  log::info(kCloudAccountTarget, "[Command] cloud_login_start");
  auto config = settings.get_config();
  if (!config) return std::unexpected(config.error().text());
  const std::string base = endpoint_->resolve_api_base(config->cloud_api_base);
  auto client = TvlCloudClient::create(endpoint_->endpoints(), base, std::nullopt);
  if (!client) return std::unexpected(client.error().text());
  auto codes = client->start_device_login();
  if (!codes) return std::unexpected(codes.error().text());
  const auto& endpoints = endpoint_->endpoints();
  std::string page = tvl_cloud::endpoint::rewrite_verification_url(codes->verification_url, client->api_base(), endpoints);

  login_->set_pending_user_code(codes->user_code);
  arm_wait(login_->next_generation());

  // The page comes from the network: only one of the service's own https
  // consoles reaches the opener, never a file or another program's scheme.
  auto openable = tvl_cloud::endpoint::openable_verification_url(codes->verification_url, client->api_base(), endpoints);
  if (!openable) {
    log::warn(kCloudAccountTarget, "[TVLCloud] Failed to open verification url: {}", openable.error().text());
  } else {
    auto opened = options_.open_url ? options_.open_url(*openable)
                                    : shell::open_with_default_application(*openable);
    if (!opened) log::warn(kCloudAccountTarget, "[TVLCloud] Failed to open verification url: {}", opened.error());
  }
  return tvl_models::DeviceLoginStart{std::move(codes->device_code), std::move(codes->user_code), std::move(page)};
}

void CloudAccount::apply_device_login(const std::shared_ptr<tvl_db::Settings>& settings,
                                      const std::string& token) const {
  if (!settings) {
    log::error(kCloudAccountTarget, "[TVLCloud] DbState missing while applying login token");
    emit_auth_changed({false, "database unavailable"});
    return;
  }
  auto config = settings->get_config();
  if (!config) {
    log::error(kCloudAccountTarget, "[TVLCloud] Failed to read config: {}", config.error().text());
    emit_auth_changed({false, config.error().text()});
    return;
  }
  // The link may come from any program: the token is stored only once the
  // service has answered for it.
  const std::string base = endpoint_->resolve_api_base(config->cloud_api_base);
  auto client = TvlCloudClient::create(endpoint_->endpoints(), base, token);
  auto account = client ? std::move(*client).with_device_id(tvl_cloud::personal::device_id_from_machine(config->machine_id)).me()
                        : tvl_cloud::CloudResult<tvl_cloud::CloudMe>(std::unexpected(std::move(client.error())));
  if (!account) {
    log::warn(kCloudAccountTarget, "[TVLCloud] Sign-in token refused: {}", account.error().text());
    emit_auth_changed({false, account.error().text()});
    return;
  }
  auto stored = settings->update_config([&token](tvl_models::Config& c) { c.cloud_token = token; });
  if (!stored) {
    log::error(kCloudAccountTarget, "[TVLCloud] Failed to persist cloud token: {}", stored.error().text());
    emit_auth_changed({false, stored.error().text()});
    return;
  }
  log::info(kCloudAccountTarget, "[TVLCloud] Device login applied via deep link");
  emit_auth_changed({true, std::nullopt});
  tray::handler::emit_cloud_config_changed(app_);
  if (!options_.request_cloud_sync) {
    log::warn(kCloudAccountTarget, "[TVLCloud] no cloud round to run after login");
    return;
  }
  if (auto round = options_.request_cloud_sync(app_, kLoginSyncSource); !round) {
    log::warn(kCloudAccountTarget, "[TVLCloud] sync right after login failed: {}", round.error());
  }
}

AccountResult CloudAccount::logout(const tvl_sync::SyncStore& store) const {
  log::info(kCloudAccountTarget, "[Command] cloud_logout");
  // First, whatever follows: a link arriving while the service is asked
  // below finds nothing pending, and the wait of that sign-in does nothing.
  login_->next_generation();
  login_->clear_pending_user_code();
  if (auto unbound = tvl_cloud::personal::unbind_current_device(store, *endpoint_); !unbound) {
    log::warn(kCloudAccountTarget, "[TVLCloud] unbind device on logout failed: {}", unbound.error().text());
  }
  // A run in progress would write its cursors and states back after them.
  const auto held = lock_->hold();
  auto cleared = store.settings().update_config([](tvl_models::Config& c) {
    c.cloud_token.reset();
    c.cloud_last_sync_at.reset();
    c.cloud_personal_sync_enabled = false;
    c.cloud_personal_gist_cursor.reset();
    c.cloud_personal_group_cursor.reset();
    c.cloud_personal_order_cursor.reset();
  });
  if (!cleared) return std::unexpected(cleared.error().text());
  if (auto forgotten = forget_personal_states(store.personal_sync()); !forgotten) return std::unexpected(forgotten.error().text());
  if (auto removed = store.shared_groups().clear_shared_groups(); !removed) return std::unexpected(removed.error().text());
  // Abbreviations of the removed shared groups stop expanding.
  if (auto rebuilt = store.library().reset_triggers(); !rebuilt) return std::unexpected(rebuilt.error().text());
  emit_auth_changed({false, std::nullopt});
  tray::handler::emit_cloud_config_changed(app_);
  return {};
}

tvl_cloud::CloudResult<tvl_cloud::CloudMe> CloudAccount::me(tvl_db::Settings& settings) const {
  auto client = tvl_cloud::client_from_config(settings, *endpoint_);
  if (!client) return std::unexpected(std::move(client.error()));
  return client->me();
}

tvl_cloud::CloudResult<std::vector<tvl_cloud::CloudOrg>> CloudAccount::list_orgs(tvl_db::Settings& settings) const {
  auto client = tvl_cloud::client_from_config(settings, *endpoint_);
  if (!client) return std::unexpected(std::move(client.error()));
  return client->list_orgs();
}

tvl_cloud::CloudResult<tvl_cloud::PersonalDeviceList> CloudAccount::list_devices(tvl_db::Settings& settings) const {
  auto config = settings.get_config();
  if (!config) return std::unexpected(CloudError::from(config.error()));
  if (config->cloud_personal_sync_enabled && config->cloud_personal_sync_confirmed && config->cloud_token &&
      !config->cloud_token->empty()) {
    if (auto registered = TvlCloudClient::register_device(settings, *endpoint_); !registered) {
      log::warn(kCloudAccountTarget, "[TVLCloud] register device before list failed: {}", registered.error().text());
    }
  }
  auto client = tvl_cloud::client_from_config(settings, *endpoint_);
  if (!client) return std::unexpected(std::move(client.error()));
  return client->list_devices();
}

std::expected<void, std::string> CloudAccount::unbind_device(tvl_db::Settings& settings, std::string_view device_id) const {
  if (blank(device_id)) return std::unexpected("device_id must not be empty");
  auto client = tvl_cloud::client_from_config(settings, *endpoint_);
  if (!client) return std::unexpected(client.error().text());
  if (auto unbound = client->unbind_device(device_id); !unbound) return std::unexpected(unbound.error().text());
  return {};
}

std::expected<std::vector<tvl_cloud::CloudTeam>, std::string> CloudAccount::list_org_teams(
    tvl_db::Settings& settings, std::string_view org_id) const {
  if (blank(org_id)) return std::unexpected("org_id must not be empty");
  auto client = tvl_cloud::client_from_config(settings, *endpoint_);
  if (!client) return std::unexpected(client.error().text());
  auto teams = client->list_org_teams(org_id);
  if (!teams) return std::unexpected(teams.error().text());
  return std::move(*teams);
}

}  // namespace tavrel_lib::sync
