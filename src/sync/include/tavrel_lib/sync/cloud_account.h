#pragma once

// The account of the product's cloud service as the pages use it: the
// device-code sign-in and the link that completes it, the sign-out, the
// account's queries (the account, its organisations and an organisation's
// teams, the device library) and sharing a group with an organisation.
//
// Sign-in: `login_start` asks the service for a code, makes its user code
// the one pending in the program's `DeviceLogin`, arms a wait of
// `kLoginWait` for its generation and opens the verification page (only an
// https page on one of the service's consoles). The deep link that takes
// that code hands its token to `apply_device_login`, which checks it with
// GET /me before anything is stored, stores it with `update_config`,
// announces it and only then requests the "tvlcloud-login" round. Any
// program can open the link, so neither the link nor the token is ever
// logged, and a token the service does not know leaves nothing behind.
//
// Sign-out forgets the token, the last sync's time, the personal-sync
// cursors and every state record, so another account signing in next
// starts from nothing; it waits for a run holding the sync lock. Sharing
// holds the sync lock and the busy bracket "tvlcloud-share"; a failure
// after the group was created on the service names its id.
//
// Every operation but `apply_device_login`'s scheduling blocks its thread
// on the service: call them from runtime workers, never the main loop.
// Safe from several threads at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/service/service.h"
#include "tvl_cloud/account.h"
#include "tvl_cloud/devices.h"
#include "tvl_cloud/error.h"
#include "tvl_cloud/orgs.h"
#include "tvl_models/cloud_events.h"
#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/writer.h"
#include "tvl_sync/sync_store.h"

namespace shell {
class App;
}
namespace tvl_db {
class Settings;
}
namespace tvl_sync {
class SyncLock;
}
namespace tvl_cloud::endpoint {
class Endpoint;
}
namespace tavrel_lib::deep_link {
class DeviceLogin;
}

namespace tavrel_lib::sync {

// How long a started sign-in waits for its link.
inline constexpr std::chrono::seconds kLoginWait{900};
inline constexpr std::string_view kLoginSyncSource = "tvlcloud-login";
inline constexpr std::string_view kShareSource = "tvlcloud-share";

// What `cloud_share_group` takes: ids as received (not trimmed).
struct ShareGroupRequest {
  std::string group_id;
  std::string org_id;
  bool everyone_expand = true;
  std::optional<std::string> team_id;  // blank for none
};

// Its answer: the shared group's id on the service and its content
// version. Written {"groupId","version"}.
struct ShareGroupAnswer {
  std::string group_id;
  std::int64_t version = 0;
  bool operator==(const ShareGroupAnswer&) const = default;
};
void write_json(tvl_models::json::Writer& w, const ShareGroupAnswer& value);
std::string describe_json(tvl_models::json::TypeScript& ts, const ShareGroupAnswer*);

using AccountResult = std::expected<void, std::string>;

class CloudAccount {
 public:
  struct Options {
    // The sign-in's first round (source "tvlcloud-login", forced); an
    // error is only logged. None: the round is not requested.
    std::function<AccountResult(shell::App&, std::string_view source)> request_cloud_sync;
    // Runs `fire` once on a worker after `delay`: the sign-in's wait. The
    // application's runtime timer when empty; tests bring their clock.
    std::function<void(std::chrono::seconds delay, std::function<void()> fire)> after;
    // Opens a verification page; the desktop's opener when empty.
    std::function<AccountResult(const std::string& url)> open_url;
  };

  // All four outlive the account: the application, the program's one sync
  // lock, its choice of the service's address and its sign-in in progress.
  CloudAccount(shell::App& app, std::shared_ptr<tvl_sync::SyncLock> lock,
               std::shared_ptr<tvl_cloud::endpoint::Endpoint> endpoint,
               std::shared_ptr<deep_link::DeviceLogin> login, Options options = {});

  // --- sign-in and sign-out -------------------------------------------------
  // The codes and the page (rewritten onto the console of the base's
  // region). A page that may not be opened is only logged; the answer
  // stands. Failing, it changes nothing of a sign-in already pending.
  std::expected<tvl_models::DeviceLoginStart, std::string> login_start(tvl_db::Settings& settings) const;
  // Completes a sign-in whose link was taken; reports only through
  // "cloud-auth-changed" and the log.
  void apply_device_login(const std::shared_ptr<tvl_db::Settings>& settings, const std::string& token) const;
  // The pending sign-in ends first, whatever follows; the store's error
  // text when a local step fails (no event then).
  AccountResult logout(const tvl_sync::SyncStore& store) const;

  // --- queries ----------------------------------------------------------------
  tvl_cloud::CloudResult<tvl_cloud::CloudMe> me(tvl_db::Settings& settings) const;
  tvl_cloud::CloudResult<std::vector<tvl_cloud::CloudOrg>> list_orgs(tvl_db::Settings& settings) const;
  // Registers this device first when personal sync is on and confirmed
  // (best effort).
  tvl_cloud::CloudResult<tvl_cloud::PersonalDeviceList> list_devices(tvl_db::Settings& settings) const;
  std::expected<void, std::string> unbind_device(tvl_db::Settings& settings, std::string_view device_id) const;
  std::expected<std::vector<tvl_cloud::CloudTeam>, std::string> list_org_teams(tvl_db::Settings& settings,
                                                                              std::string_view org_id) const;

  // --- sharing ----------------------------------------------------------------
  std::expected<ShareGroupAnswer, std::string> share_group(const tvl_sync::SyncStore& store,
                                                           const ShareGroupRequest& request) const;

 private:
  void emit_auth_changed(const tvl_models::CloudAuthChanged& change) const;
  void arm_wait(std::uint64_t generation) const;
  tvl_cloud::CloudResult<ShareGroupAnswer> share_steps(const tvl_sync::SyncStore& store,
                                                       const ShareGroupRequest& request) const;

  shell::App& app_;
  const std::shared_ptr<tvl_sync::SyncLock> lock_;
  const std::shared_ptr<tvl_cloud::endpoint::Endpoint> endpoint_;
  const std::shared_ptr<deep_link::DeviceLogin> login_;
  const Options options_;
};

// The service that manages the program's `CloudAccount` over its sync
// lock, its `tvl_cloud::endpoint::Endpoint` and its `DeviceLogin` (each made
// and managed here when none is yet). `request_cloud_sync` is the round the
// sign-in requests.
std::shared_ptr<service::Service> make_cloud_account_service(CloudAccount::Options options = {});

}  // namespace tavrel_lib::sync
