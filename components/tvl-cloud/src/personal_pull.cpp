#include <charconv>
#include <compare>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "orvane_utils/log.h"
#include "pass_common.h"
#include "tvl_cloud/personal_checksum.h"
#include "tvl_cloud/personal_groups.h"
#include "tvl_cloud/request_stream.h"
#include "tvl_cloud/sync_run.h"
#include "tvl_models/group.h"
#include "tvl_sync/sync_store.h"

namespace tvl_cloud::personal {
namespace {

namespace log = orvane_utils::log;
using tvl_cloud::CloudError;
using tvl_cloud::CloudResult;

using detail::kTarget;
constexpr int kMaxPages = 30;

// A cursor's place: the service's `updated_at`, then the key byte by byte.
struct Mark {
  std::int64_t at = 0;
  std::string key;
  auto operator<=>(const Mark&) const = default;
};

std::optional<Mark> read_mark(const std::optional<std::string>& cursor) {
  if (!cursor) return std::nullopt;
  const auto bar = cursor->find('|');
  if (bar == std::string::npos) return std::nullopt;
  Mark mark;
  const char* first = cursor->data();
  const auto [end, ec] = std::from_chars(first, first + bar, mark.at);
  if (ec != std::errc() || end != first + bar) return std::nullopt;
  mark.key = cursor->substr(bar + 1);
  return mark;
}

// `candidate` when it lies beyond `saved`: a page the service sends again
// from an older cursor must not take the stored one back. A saved cursor
// that does not read is no place to keep.
void move_forward(std::optional<std::string>& saved, const std::optional<std::string>& candidate) {
  if (!candidate) return;
  const auto now = read_mark(saved);
  const auto next = read_mark(candidate);
  if (now && next && *next <= *now) return;
  saved = candidate;
}

std::string printed_mark(const Mark& mark) {
  return std::to_string(mark.at) + "|" + mark.key;
}

}  // namespace

CloudResult<void> pull_personal(const SyncContext& ctx, const tvl_cloud::TvlCloudClient& client,
                                const tvl_models::Config& config, PullReport& report,
                                bool& changed) {
  auto& db = ctx.db;
  auto group_tombstones = pending_group_tombstones(db);
  if (!group_tombstones) return std::unexpected(std::move(group_tombstones.error()));
  auto gist_tombstones = pending_gist_tombstones(db);
  if (!gist_tombstones) return std::unexpected(std::move(gist_tombstones.error()));

  std::optional<std::string> saved_gist = config.cloud_personal_gist_cursor;
  std::optional<std::string> saved_group = config.cloud_personal_group_cursor;
  std::optional<std::string> saved_order = config.cloud_personal_order_cursor;
  const std::optional<std::string> start_order = saved_order;
  std::optional<std::string> ask_gist = saved_gist;
  std::optional<std::string> ask_group = saved_group;
  std::optional<std::string> ask_order = saved_order;

  std::unordered_set<std::string> remote_deleted_groups;
  std::vector<std::string> relink;
  std::vector<tvl_cloud::PersonalParentOrderDir> orders;
  // The first snippet this call could not fetch or apply: the snippet
  // cursor stays below it, so the next pull meets it again.
  std::optional<Mark> held;

  for (int page = 0; page < kMaxPages; ++page) {
    auto answer = client.personal_pull(ask_gist, ask_group, ask_order);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto& changes = *answer;

    for (const auto& group : changes.groups) {
      if (group.deleted_at) remote_deleted_groups.insert(group.group_id);
      if (!group.deleted_at && group_tombstones->contains(group.group_id)) continue;
      auto applied = apply_remote_group(db, group);
      if (!applied) return std::unexpected(std::move(applied.error()));
      if (applied->changed) changed = true;
      if (!group.deleted_at && !tvl_db::SharedGroups::is_shared_key(group.group_id) &&
          !group.group_id.starts_with(tvl_models::kRootGroupKeyPrefix) && !applied->local_differs) {
        relink.push_back(group.group_id);
      }
    }
    orders.insert(orders.end(), changes.orders.begin(), changes.orders.end());

    for (const auto& gone : changes.deleted) {
      auto deleted = apply_remote_delete(db, gone.snippet_id, report);
      if (!deleted) return std::unexpected(std::move(deleted.error()));
      if (*deleted) changed = true;
    }

    std::vector<tvl_cloud::PersonalGistDir> to_fetch;
    for (const auto& entry : changes.snippets) {
      if (gist_tombstones->contains(entry.snippet_id) ||
          group_tombstones->contains(entry.group_id)) {
        continue;
      }
      auto marked = apply_moved_marker(db, entry.group_id, entry.moved_to_shared_group_id);
      if (!marked) return std::unexpected(std::move(marked.error()));
      if (*marked) changed = true;
      if (gist_fetch_plan(db, entry)) to_fetch.push_back(entry);
    }

    auto fetched = bounded_requests(ctx.runtime, std::move(to_fetch),
                                    [&client](const tvl_cloud::PersonalGistDir& entry) {
                                      return client.get_personal_gist(entry.snippet_id);
                                    });
    auto hold_at = [&held](const tvl_cloud::PersonalGistDir& entry) {
      Mark mark{entry.updated_at, entry.snippet_id};
      if (!held || mark < *held) held = std::move(mark);
    };
    for (auto& [entry, detail] : fetched) {
      if (!detail) {
        if (detail.error().kind == CloudError::Kind::Api && detail.error().status == 404) {
          log::warn(kTarget, "[TVLCloud] personal gist {} GET 404; leave local, push will recreate",
                    entry.snippet_id);
          continue;
        }
        detail::fail(report, entry.snippet_id, detail.error().text());
        hold_at(entry);
        continue;
      }
      auto applied = apply_fetched_gist(db, entry, *detail, *group_tombstones, report);
      if (!applied) {
        detail::fail(report, entry.snippet_id, applied.error().text());
        hold_at(entry);
        continue;
      }
      if (*applied) changed = true;
    }

    // The snippet cursor moves to the greatest entry of the page that
    // lies below the first item left behind.
    std::optional<Mark> greatest;
    auto consider = [&](std::int64_t at, const std::string& key) {
      Mark mark{at, key};
      if (held && !(mark < *held)) return;
      if (!greatest || *greatest < mark) greatest = std::move(mark);
    };
    for (const auto& entry : changes.snippets) consider(entry.updated_at, entry.snippet_id);
    for (const auto& gone : changes.deleted) consider(gone.updated_at, gone.snippet_id);
    if (greatest) move_forward(saved_gist, printed_mark(*greatest));
    move_forward(saved_group, max_group_cursor(changes));
    move_forward(saved_order, max_order_cursor(changes));

    if (!changes.next_cursor && !changes.next_group_cursor && !changes.next_order_cursor) break;
    ask_gist = changes.next_cursor ? changes.next_cursor : saved_gist;
    ask_group = changes.next_group_cursor ? changes.next_group_cursor : saved_group;
    ask_order = changes.next_order_cursor ? changes.next_order_cursor : saved_order;
  }

  auto relinked = db.personal_sync().relink_personal_group_parents(relink);
  if (!relinked) return std::unexpected(CloudError::from(relinked.error()));
  if (*relinked) changed = true;

  bool orders_complete = true;
  for (const auto& order : orders) {
    const auto parent = db.personal_sync().resolve_personal_parent_id(order.parent_id);
    if (parent.empty()) continue;
    auto group = db.library().get_group(parent);
    if (!group) return std::unexpected(CloudError::from(group.error()));
    if (!*group) {
      if (!(order.parent_id && remote_deleted_groups.contains(*order.parent_id))) {
        orders_complete = false;
      }
      continue;
    }
    auto placed = db.personal_sync().apply_personal_parent_order(order.parent_id, order.child_ids);
    if (!placed) return std::unexpected(CloudError::from(placed.error()));
    if (*placed) changed = true;
    if (auto stamped = stamp_pulled_order(db, order); !stamped) return stamped;
  }
  if (auto remembered = remember_pulled_group_states(db, relink); !remembered) return remembered;

  // A settings record that cannot be written leaves the old cursors: the
  // next pull asks again from there and meets the same items once more.
  (void)db.settings().update_config([&](tvl_models::Config& c) {
    c.cloud_personal_gist_cursor = saved_gist;
    c.cloud_personal_group_cursor = saved_group;
    c.cloud_personal_order_cursor = orders_complete ? saved_order : start_order;
  });
  return {};
}

}  // namespace tvl_cloud::personal
