// The trigger list: every expandable file of the current tree and of the
// shared copies, with its group's options resolved against the settings,
// handed out as an immutable snapshot.

#include <unordered_set>
#include <utility>

#include "database_state.h"
#include "database_steps.h"
#include "library_settings.h"
#include "library_snapshot.h"
#include "tree_walk.h"
#include "tvl_db/shared_keys.h"
#include "orvane_utils/text.h"

namespace tvl_db {
namespace {

namespace text = orvane_utils::text;

// A file with neither an abbreviation nor a spoken alias cannot be
// triggered; one with only an alias still serves voice expansion.
bool has_trigger(const File& file) {
  if (!text::is_blank(file.abbr)) return true;
  for (const auto& alias : file.voice_alias) {
    if (!text::is_blank(alias)) return true;
  }
  return false;
}

}  // namespace

TriggerList Library::get_triggers() const {
  // Read on every key release: the state is looked up once.
  auto& state = db_state(this);
  wait_for_held_triggers(state.trigger_hold);
  std::lock_guard lock(state.triggers_mutex);
  return state.triggers;
}

DbResult<TriggerList> Library::reset_triggers() {
  // A held first build runs to its end before another starts: this one
  // would read the list while holding the library copy that build needs.
  wait_for_held_triggers(db_state(this).trigger_hold);
  // Numbered at the start: a rebuild that started later read a newer tree.
  const std::uint64_t ticket = db_state(this).rebuilds_started.fetch_add(1) + 1;

  // Unreadable settings must not stop expansion: the defaults serve.
  auto read_settings = library_settings(whole(this));
  const LibrarySettings settings =
      read_settings ? std::move(*read_settings) : default_library_settings();
  auto shared_ids = whole(this).active_shared_server_ids();
  if (!shared_ids) return std::unexpected(std::move(shared_ids.error()));

  // The snapshot lives only for the walk: the install below calls hooks,
  // which may read the library again.
  auto gathered = [&]() -> DbResult<std::vector<TriggerEntry>> {
    // One scan of the library instead of a store read per record.
    auto snapshot = LibrarySnapshot::load(whole(this));
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    const LibrarySnapshot& source = *snapshot;

    std::vector<TriggerEntry> entries;
    entries.reserve(get_triggers()->size() + 16);
    std::unordered_set<std::string> parked_files;
    auto collect = [&](Group group) -> DbResult<void> {
      return walk_tree(
          source, std::move(group), is_any_group_key,
          [](const Group&) -> DbResult<void> { return {}; },
          [&](const Group& parent, const std::string& key) -> DbResult<void> {
            if (!keys::is_snippet(key) && !keys::is_shared_snippet(key)) return {};
            auto snippet = read_live_snippet(source, key);
            if (!snippet) {
              if (skip_unreadable(source, key, snippet.error())) return {};
              return std::unexpected(std::move(snippet.error()));
            }
            if (!*snippet || (*snippet)->snippet.flag == tvl_models::kSnippetDeletedLocally)
              return {};
            if (Database::is_parked_personal_group(parent, *shared_ids)) {
              // The shared copy stands in for these files.
              for (const auto& file : (*snippet)->files) parked_files.insert(file.key);
              return {};
            }
            for (const auto& file : (*snippet)->files) {
              if (file.valid == 0 || !has_trigger(file)) continue;
              if (auto source_key = source_key_from_shared_key(file.key);
                  source_key && !parked_files.contains(*source_key)) {
                // The personal copy of this file yields the entry itself.
                auto local = read_record<File>(source, *source_key);
                // An unreadable personal copy yields nothing: the shared one serves.
                if (!local && !skip_unreadable(source, *source_key, local.error())) {
                  return std::unexpected(std::move(local.error()));
                }
                if (local && *local && (*local)->valid != 0 && !(*local)->abbr.empty()) continue;
              }
              entries.push_back(TriggerEntry::make(file, parent, (*snippet)->snippet,
                                                   settings.trigger_keys,
                                                   settings.enable_need_trigger_key));
            }
            return {};
          });
    };

    // The personal tree first, so that the parked files are known when the
    // shared copies are walked.
    auto root = read_record<Group>(source, keys::root_group(whole(this).get_user_id()));
    if (!root) return std::unexpected(std::move(root.error()));
    if (*root) {
      if (auto done = collect(std::move(**root)); !done)
        return std::unexpected(std::move(done.error()));
    }
    for (const auto& id : *shared_ids) {
      const std::string key = std::string(tvl_models::kSharedGroupKeyPrefix) + id;
      auto group = read_record<Group>(source, key);
      if (!group) {
        if (skip_unreadable(source, key, group.error())) continue;
        return std::unexpected(std::move(group.error()));
      }
      if (!*group) continue;
      if (auto done = collect(std::move(**group)); !done)
        return std::unexpected(std::move(done.error()));
    }
    return entries;
  }();
  if (!gathered) return std::unexpected(std::move(gathered.error()));

  auto list = std::make_shared<const std::vector<TriggerEntry>>(std::move(*gathered));
  {
    std::lock_guard publish(db_state(this).publish_mutex);
    if (ticket > db_state(this).installed_rebuild) {
      db_state(this).installed_rebuild = ticket;
      TriggerList replaced;
      {
        std::lock_guard lock(db_state(this).triggers_mutex);
        replaced = std::exchange(db_state(this).triggers, list);
      }
      // The old list, when no reader holds it any more, is freed here and
      // not under the lock that key events take.
      replaced.reset();
      hooks::call_on_reset_triggers(*list);
    }
  }
  return list;
}

}  // namespace tvl_db
