#include <map>

#include "fmt/format.h"
#include "pass_common.h"
#include "tvl_cloud/request_stream.h"
#include "tvl_cloud/shared_content.h"
#include "tvl_cloud/sync_run.h"

namespace tvl_cloud::personal {

using tvl_cloud::CloudError;
using tvl_cloud::CloudResult;

CloudResult<tvl_models::CloudSyncReport> sync_shared_groups(const SyncContext& ctx,
                                                            const tvl_cloud::TvlCloudClient& client,
                                                            bool& changed) {
  auto& db = ctx.db;
  auto listed = client.list_sync_groups();
  if (!listed) return std::unexpected(std::move(listed.error()));
  auto stored = db.shared_groups().list_shared_group_states();
  if (!stored) return std::unexpected(CloudError::from(stored.error()));

  const auto versions = tvl_cloud::shared_pull_versions(*listed, *stored);
  std::map<std::string, const tvl_models::SharedGroupMeta*, std::less<>> by_id;
  for (const auto& meta : *listed) by_id.emplace(meta.group_id, &meta);

  tvl_cloud::PullResponse pulled;
  if (!versions.empty()) {
    auto answer = client.shared_pull(versions);
    if (!answer) return std::unexpected(std::move(answer.error()));
    pulled = std::move(*answer);
  }

  std::uint32_t updated = 0;
  std::uint32_t revoked = 0;
  bool touched = false;
  for (const auto& id : pulled.revoked) {
    if (auto removed = db.shared_groups().remove_shared_group(id); !removed) {
      return std::unexpected(CloudError::from(removed.error()));
    }
    ++revoked;
    touched = changed = true;
  }
  for (const auto& entry : pulled.acl) {
    auto level = db.shared_groups().update_shared_group_level(entry.group_id, entry.level);
    if (!level) return std::unexpected(CloudError::from(level.error()));
    if (*level) touched = changed = true;
  }

  auto fetched = bounded_requests(ctx.runtime, std::move(pulled.updates),
                                  [&client](const tvl_cloud::PullUpdate& update) {
                                    return client.get_group_content(update.group_id);
                                  });
  for (auto& [update, content] : fetched) {
    if (!content) return std::unexpected(std::move(content.error()));
    auto parsed =
        tvl_cloud::parse_shared_group_content(*content, update.group_id, update.abbr_prefix);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const auto meta = by_id.find(update.group_id);
    tvl_models::SharedGroupState state{
        .group_id = update.group_id,
        .org_id = meta != by_id.end() ? std::optional(meta->second->org_id) : std::nullopt,
        .title = update.title,
        .abbr_prefix = update.abbr_prefix,
        .server_version = update.version,
        .my_level = meta != by_id.end() ? meta->second->my_level : std::string("expand")};
    if (auto written = db.shared_groups().write_shared_group(state, parsed->group, parsed->snippets,
                                                             parsed->files);
        !written) {
      return std::unexpected(CloudError::from(written.error()));
    }
    touched = changed = true;
    if (parsed->source_group_key) {
      auto linked = db.shared_groups().set_personal_group_shared_id(*parsed->source_group_key,
                                                                    update.group_id);
      if (!linked) return std::unexpected(CloudError::from(linked.error()));
    }
    ++updated;
  }

  tvl_models::CloudSyncReport report;
  report.success = true;
  report.action = "pull";
  report.message = touched ? fmt::format("TVL Cloud pull: {} updated, {} revoked", updated, revoked)
                           : std::string("TVL Cloud already up to date");
  report.stats = {.created = 0, .updated = updated, .deleted = revoked, .failed = 0};
  report.timestamp = detail::now_seconds();
  return report;
}

}  // namespace tvl_cloud::personal
