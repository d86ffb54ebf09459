#include "tavrel_lib/commands/cloud_account_commands.h"

#include "store_concern.h"
#include "store_state.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/sync/cloud_account.h"
#include "tvl_db/settings.h"
#include "tvl_sync/sync_store.h"

namespace tavrel_lib::commands {
namespace {

constexpr State<sync::CloudAccount> kAccount{"cloudAccount"};

using Account = std::shared_ptr<sync::CloudAccount>;

}  // namespace

// The account's queries read only the settings (token, service, machine);
// the sign-out and the share write the library's sync states too, so they
// take sync's view of the store.
void bind_cloud_account_commands(Dispatcher& d) {
  must(bind_blocking_command(
      d, "cloud_login_start", CommandKind::Async,
      [](Account account, SettingsState settings) { return account->login_start(*settings); }, kAccount,
      kStoreSettings));
  must(bind_blocking_command(
      d, "cloud_logout", CommandKind::Async,
      [](Account account, SyncStoreState store) { return account->logout(*store); }, kAccount, kSyncStore));
  must(bind_blocking_command(
      d, "cloud_me", CommandKind::Async,
      [](Account account, SettingsState settings) { return account->me(*settings); }, kAccount, kStoreSettings));
  must(bind_blocking_command(
      d, "cloud_list_orgs", CommandKind::Async,
      [](Account account, SettingsState settings) { return account->list_orgs(*settings); }, kAccount,
      kStoreSettings));
  must(bind_blocking_command(
      d, "cloud_list_devices", CommandKind::Async,
      [](Account account, SettingsState settings) { return account->list_devices(*settings); }, kAccount,
      kStoreSettings));
  must(bind_blocking_command(
      d, "cloud_unbind_device", CommandKind::Async,
      [](Account account, SettingsState settings, std::string device_id) {
        return account->unbind_device(*settings, device_id);
      },
      kAccount, kStoreSettings, Arg<std::string>{"deviceId"}));
  must(bind_blocking_command(
      d, "cloud_list_org_teams", CommandKind::Async,
      [](Account account, SettingsState settings, std::string org_id) {
        return account->list_org_teams(*settings, org_id);
      },
      kAccount, kStoreSettings, Arg<std::string>{"orgId"}));
  must(bind_blocking_command(
      d, "cloud_share_group", CommandKind::Async,
      [](Account account, SyncStoreState store, std::string group_id, std::string org_id,
         std::optional<bool> everyone, std::optional<std::string> team_id) {
        return account->share_group(
            *store, {std::move(group_id), std::move(org_id), everyone.value_or(true), std::move(team_id)});
      },
      kAccount, kSyncStore, Arg<std::string>{"groupId"}, Arg<std::string>{"orgId"},
      OptArg<bool>{"everyoneExpand"}, OptArg<std::string>{"teamId"}));
}

}  // namespace tavrel_lib::commands
