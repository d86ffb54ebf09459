#include <map>
#include <string>
#include <utility>
#include <vector>

#include "orvane_utils/log.h"
#include "pass_common.h"
#include "tvl_cloud/fork_mark.h"
#include "tvl_cloud/personal_checksum.h"
#include "tvl_cloud/personal_content.h"
#include "tvl_cloud/sync_run.h"
#include "tvl_sync/sync_store.h"

namespace tvl_cloud::personal {
namespace {

namespace log = orvane_utils::log;
using detail::kTarget;
using tvl_cloud::CloudError;
using tvl_cloud::CloudResult;

bool marked(const tvl_sync::SyncStore& db, const tvl_models::Snippet& s) {
  auto files = collect_files(db, s);
  if (!files) return has_fork_mark(s.description);
  return should_skip_push_clone(s, *files);
}

}  // namespace

CloudResult<bool> strip_legacy_fork_marks(const tvl_sync::SyncStore& db) {
  auto snippets = db.library().get_snippets_raw();
  if (!snippets) return std::unexpected(CloudError::from(snippets.error()));
  bool changed = false;
  for (auto& snippet : *snippets) {
    if (tvl_db::SharedGroups::is_shared_key(snippet.key)) continue;
    auto files = collect_files(db, snippet);
    if (!files) {
      log::warn(kTarget, "[TVLCloud] strip fork mark skip {}: {}", snippet.key,
                files.error().text());
      continue;
    }
    if (!strip_fork_marks_from_snippet(snippet, *files)) continue;
    if (auto stored = db.personal_sync().upsert_personal_snippet_from_cloud(snippet, *files);
        !stored)
      return std::unexpected(CloudError::from(stored.error()));
    if (auto forgot = forget_state_checksum(db, snippet.key); !forgot)
      return std::unexpected(std::move(forgot.error()));
    changed = true;
  }
  return changed;
}

CloudResult<bool> collapse_same_fingerprint_clones(const tvl_sync::SyncStore& db) {
  auto snippets = db.library().get_snippets_raw();
  if (!snippets) return std::unexpected(CloudError::from(snippets.error()));
  // Ordered, so that the same library is always cleaned up the same way,
  // with the same lines in the same order.
  std::map<std::pair<std::string, std::string>, std::vector<const tvl_models::Snippet*>> clones;
  for (const auto& snippet : *snippets) {
    if (tvl_db::SharedGroups::is_shared_key(snippet.key)) continue;
    auto files = collect_files(db, snippet);
    if (!files) {
      log::warn(kTarget, "[TVLCloud] collapse skip {}: {}", snippet.key, files.error().text());
      continue;
    }
    std::string print = clone_fingerprint(snippet, *files);
    if (print.empty()) continue;
    clones[{snippet.super_key, std::move(print)}].push_back(&snippet);
  }
  bool changed = false;
  for (const auto& [place, members] : clones) {
    if (members.size() < 2) continue;
    if (std::ranges::none_of(members, [&](const auto* m) { return marked(db, *m); })) continue;
    // Survivor: one in step with the cloud before one never synced, an
    // unmarked one before a marked one, then the smallest key.
    using Rank = std::tuple<bool, bool, std::string_view>;
    std::optional<Rank> best;
    const tvl_models::Snippet* survivor = nullptr;
    for (const auto* m : members) {
      auto state = db.personal_sync().get_personal_gist_state(m->key);
      if (!state) return std::unexpected(CloudError::from(state.error()));
      const Rank rank{!state->has_value(), marked(db, *m), m->key};
      if (!best || rank < *best) {
        best = rank;
        survivor = m;
      }
    }
    for (const auto* m : members) {
      if (m == survivor) continue;
      log::warn(kTarget, "[TVLCloud] collapse duplicate {} in {} (same fingerprint; kept {})",
                m->key, place.first, survivor->key);
      if (auto gone = db.personal_sync().delete_personal_snippet_local(m->key); !gone)
        return std::unexpected(CloudError::from(gone.error()));
      changed = true;
    }
  }
  return changed;
}

}  // namespace tvl_cloud::personal
