// Sharing one group of the library with an organisation: the group and its
// direct snippets uploaded as a new shared group, and kept here as the
// shared group's read-only copy.
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "tavrel_lib/sync/cloud_account.h"
#include "tvl_models/json/describe.h"
#include "tavrel_lib/sync/sync_events.h"
#include "tavrel_lib/tray/sync_busy.h"
#include "tvl_cloud/client.h"
#include "tvl_cloud/shared_content.h"
#include "tvl_sync/sync_store.h"
#include "tvl_models/json/record.h"
#include "tvl_sync/sync_lock.h"

namespace tavrel_lib::sync {
namespace {

using tvl_cloud::CloudError;
using tvl_cloud::CloudResult;

constexpr auto kAnswerSchema =
    tvl_models::json::schema<ShareGroupAnswer>("ShareGroupAnswer",
                                               tvl_models::json::required("groupId", &ShareGroupAnswer::group_id),
                                               tvl_models::json::required("version", &ShareGroupAnswer::version));

// What is shared of a group: the group with only its direct snippets that
// exist, those snippets and their live files.
struct GroupContent {
  tvl_models::Group group;
  std::vector<tvl_models::Snippet> snippets;
  std::vector<tvl_models::File> files;
};

CloudResult<GroupContent> read_group_content(const tvl_db::Library& library, const std::string& key) {
  auto group = library.get_group(key);
  if (!group) return std::unexpected(CloudError::from(group.error()));
  if (!*group) return std::unexpected(CloudError::from(tvl_db::DbError::plain("Group not found: " + key)));
  GroupContent content{std::move(**group), {}, {}};
  std::vector<std::string> shared_children;
  for (const auto& child : content.group.children) {
    if (!child.starts_with("snippet_id_")) continue;
    auto snippet = library.get_snippet(child);
    if (!snippet) return std::unexpected(CloudError::from(snippet.error()));
    if (!*snippet) continue;
    for (const auto& file_key : (*snippet)->files) {
      auto file = library.get_file(file_key);
      if (!file) return std::unexpected(CloudError::from(file.error()));
      if (*file && (*file)->valid == 1) content.files.push_back(std::move(**file));
    }
    shared_children.push_back(child);
    content.snippets.push_back(std::move(**snippet));
  }
  content.group.children = std::move(shared_children);
  return content;
}

}  // namespace

void write_json(tvl_models::json::Writer& w, const ShareGroupAnswer& value) {
  tvl_models::json::write_record(w, value, kAnswerSchema);
}
std::string describe_json(tvl_models::json::TypeScript& ts, const ShareGroupAnswer*) {
  return tvl_models::json::describe_record(ts, kAnswerSchema);
}

CloudResult<ShareGroupAnswer> CloudAccount::share_steps(const tvl_sync::SyncStore& store,
                                                        const ShareGroupRequest& request) const {
  if (tvl_db::SharedGroups::is_shared_key(request.group_id)) {
    return std::unexpected(
        CloudError::api(0, "shared_readonly", "Shared group cache is read-only and cannot be re-shared"));
  }
  auto content = read_group_content(store.library(), request.group_id);
  if (!content) return std::unexpected(std::move(content.error()));
  const std::string prefix = content->group.prefix;
  auto document = tvl_cloud::build_shared_group_content(content->group, content->snippets, content->files, prefix);
  if (!document) return std::unexpected(std::move(document.error()));
  auto client = tvl_cloud::client_from_config(store.settings(), *endpoint_);
  if (!client) return std::unexpected(std::move(client.error()));
  auto created = client->create_org_group(request.org_id, content->group.title, prefix, request.everyone_expand,
                                          request.team_id);
  if (!created) return std::unexpected(std::move(created.error()));
  const std::string& id = created->group_id;
  // No route takes a created group back: from here on a failure names the
  // group, so that the user (or a retry) can carry on with it.
  const auto created_as = [&id](CloudError error) {
    error.message += fmt::format(" (the shared group {} was created on TVL Cloud)", id);
    return std::unexpected(std::move(error));
  };
  auto version = client->put_group_content(id, created->current_version.value_or(0), *document);
  if (!version) return created_as(std::move(version.error()));
  const tvl_models::SharedGroupState state{.group_id = id,
                                           .org_id = request.org_id,
                                           .title = content->group.title,
                                           .abbr_prefix = prefix,
                                           .server_version = *version,
                                           .my_level = "manage",
                                           .overlay_prefix = std::nullopt,
                                           .overlay_expand_in = std::nullopt};
  if (auto written = store.shared_groups().write_shared_group(state, content->group, content->snippets, content->files); !written) {
    return created_as(CloudError::from(written.error()));
  }
  if (auto rebuilt = store.library().reset_triggers(); !rebuilt) return created_as(CloudError::from(rebuilt.error()));
  return ShareGroupAnswer{id, *version};
}

std::expected<ShareGroupAnswer, std::string> CloudAccount::share_group(const tvl_sync::SyncStore& store,
                                                                       const ShareGroupRequest& request) const {
  orvane_utils::log::info("tavrel_lib::commands::cloud", "[Command] cloud_share_group: {} -> org {}", request.group_id, request.org_id);
  if (orvane_utils::text::trim(request.group_id).empty() || orvane_utils::text::trim(request.org_id).empty()) {
    return std::unexpected("group_id and org_id must not be empty");
  }
  const tray::cloud_sync_busy::Bracket busy(app_, std::string(kShareSource));
  // The copy is written beside the sync's own writes of the shared groups.
  const auto held = lock_->hold();
  auto shared = share_steps(store, request);
  if (!shared) {
    const std::string text = shared.error().text();
    emit_sync_error(app_, kShareSource, text);
    return std::unexpected(text);
  }
  tvl_models::CloudSyncReport report;
  report.success = true;
  report.action = "push";
  report.message = fmt::format("Shared group {} to org {}", shared->group_id, request.org_id);
  report.timestamp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  report.source = std::string(kShareSource);
  emit_sync_completed(app_, report);
  return std::move(*shared);
}

}  // namespace tavrel_lib::sync
