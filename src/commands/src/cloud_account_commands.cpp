#include "tavrel_lib/commands/cloud_account_commands.h"

#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/shared_state.h"
#include "tavrel_lib/sync/cloud_account.h"
#include "tvl_db/database.h"

namespace tavrel_lib::commands {
namespace {

constexpr State<tvl_db::Database> kCloudDb{"db"};
constexpr State<sync::CloudAccount> kAccount{"cloudAccount"};

using Account = std::shared_ptr<sync::CloudAccount>;

}  // namespace

void bind_cloud_account_commands(Dispatcher& d) {
  must(bind_blocking_command(
      d, "cloud_login_start", CommandKind::Async,
      [](Account account, DbState db) { return account->login_start(*db); }, kAccount, kCloudDb));
  must(bind_blocking_command(
      d, "cloud_logout", CommandKind::Async, [](Account account, DbState db) { return account->logout(*db); },
      kAccount, kCloudDb));
  must(bind_blocking_command(
      d, "cloud_me", CommandKind::Async, [](Account account, DbState db) { return account->me(*db); },
      kAccount, kCloudDb));
  must(bind_blocking_command(
      d, "cloud_list_orgs", CommandKind::Async,
      [](Account account, DbState db) { return account->list_orgs(*db); }, kAccount, kCloudDb));
  must(bind_blocking_command(
      d, "cloud_list_devices", CommandKind::Async,
      [](Account account, DbState db) { return account->list_devices(*db); }, kAccount, kCloudDb));
  must(bind_blocking_command(
      d, "cloud_unbind_device", CommandKind::Async,
      [](Account account, DbState db, std::string device_id) { return account->unbind_device(*db, device_id); },
      kAccount, kCloudDb, Arg<std::string>{"deviceId"}));
  must(bind_blocking_command(
      d, "cloud_list_org_teams", CommandKind::Async,
      [](Account account, DbState db, std::string org_id) { return account->list_org_teams(*db, org_id); },
      kAccount, kCloudDb, Arg<std::string>{"orgId"}));
  must(bind_blocking_command(
      d, "cloud_share_group", CommandKind::Async,
      [](Account account, DbState db, std::string group_id, std::string org_id, std::optional<bool> everyone,
         std::optional<std::string> team_id) {
        return account->share_group(
            *db, {std::move(group_id), std::move(org_id), everyone.value_or(true), std::move(team_id)});
      },
      kAccount, kCloudDb, Arg<std::string>{"groupId"}, Arg<std::string>{"orgId"}, OptArg<bool>{"everyoneExpand"},
      OptArg<std::string>{"teamId"}));
}

}  // namespace tavrel_lib::commands
