#pragma once

// The cloud account's commands of the settings' Account page: the
// device-code sign-in (`cloud_login_start`), `cloud_logout`, the account
// (`cloud_me`), its organisations (`cloud_list_orgs`) and an
// organisation's teams (`cloud_list_org_teams`), the device library
// (`cloud_list_devices`, `cloud_unbind_device`) and sharing a group with an
// organisation (`cloud_share_group`). Each runs on the program's
// `sync::CloudAccount` (managed state, made by its service); errors are
// their texts. Each waits on the service, so each is bound
// `Placement::Blocking`.

namespace tavrel_lib::commands {

class Dispatcher;

void bind_cloud_account_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
