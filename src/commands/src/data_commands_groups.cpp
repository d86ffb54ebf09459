// The group commands: the group tree of the current account, its field
// setters, moves, deletes and the read-only copies of cloud shared groups.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data_commands_support.h"
#include "orvane_utils/text.h"
#include "store_concern.h"
#include "tavrel_lib/commands/bind.h"
#include "tvl_db/library.h"
#include "tvl_db/shared_groups.h"

namespace tavrel_lib::commands::data {
namespace {

using tvl_models::ExpandIn;
using tvl_models::Group;
using MaybeGroup = Answer<std::optional<Group>>;

bool is_shared_group_key(std::string_view key) {
  return key.starts_with(tvl_models::kSharedGroupKeyPrefix);
}

// The prefix and scope of a shared group are the one thing a page may
// change on a shared copy: they are kept as a local overlay in the group's
// state, which the next copy from the cloud keeps. Shared snippet and file
// keys are refused.
MaybeGroup set_group_rules(tvl_db::Library& library, tvl_db::SharedGroups& shared,
                           const std::string& key, const std::optional<std::string>& prefix,
                           const std::optional<ExpandIn>& expand_in) {
  if (is_shared_group_key(key)) {
    return answer(shared.set_shared_group_overlay(key, prefix, expand_in));
  }
  if (any_shared({key})) return refuse(kSharedReadonly);
  if (prefix) return answer(library.update_group_prefix(key, *prefix));
  return answer(library.update_group_expand_in(key, *expand_in));
}

// A field setter: refuses a shared key, then changes the one field read
// through `value`.
template <typename Param, typename Setter>
void bind_setter(Dispatcher& d, std::string_view name, Param value, Setter setter) {
  must(bind_command(
      d, name, CommandKind::Sync,
      [setter](LibraryState library, std::string key, typename Param::Value v) -> MaybeGroup {
        if (any_shared({key})) return refuse(kSharedReadonly);
        return answer(setter(*library, key, v));
      },
      kStoreLibrary, Arg<std::string>{"key"}, value));
}

Answer<std::vector<Group>> shared_groups_by_title(const tvl_db::SharedGroups& db) {
  auto groups = db.get_shared_groups();
  if (!groups) return std::unexpected(groups.error().text());
  // Lower-case each title once; the stable sort keeps the store's order
  // among equal titles.
  std::vector<std::pair<std::string, Group>> keyed;
  keyed.reserve(groups->size());
  for (auto& g : *groups) keyed.emplace_back(orvane_utils::text::to_lower(g.title), std::move(g));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Group> sorted;
  sorted.reserve(keyed.size());
  for (auto& [title, g] : keyed) sorted.push_back(std::move(g));
  return sorted;
}

// Removes the npm packages of every snippet under the group, then the group.
Answer<void> delete_group(DataEffects& effects, tvl_db::Library& library, const std::string& key) {
  if (any_shared({key})) return refuse(kSharedReadonly);
  auto snippets = library.get_group_all_snippets(key);
  if (!snippets) return std::unexpected(snippets.error().text());
  for (const auto& snippet : *snippets) {
    auto package = effects.find_npm_package(snippet.key);
    if (!package || !*package) continue;  // an unreadable map counts as no package
    if (auto removed = effects.uninstall_npm_package(library, **package); !removed) {
      return std::unexpected(removed.error());
    }
  }
  return answer(library.delete_group(key));
}

}  // namespace

void bind_group_commands(Dispatcher& d, const std::shared_ptr<DataEffects>& effects) {
  must(bind_command(
      d, "get_groups", CommandKind::Sync,
      [](LibraryState library) { return library->get_groups(); }, kStoreLibrary));
  // The tree's first rows, drawn while the whole library is on its way.
  must(bind_command(
      d, "get_group_tree_head", CommandKind::Sync,
      [](LibraryState library, std::vector<std::string> expanded, std::uint32_t count) {
        return library->get_group_tree_head(expanded, count);
      },
      kStoreLibrary, Arg<std::vector<std::string>>{"expanded"}, Arg<std::uint32_t>{"count"}));
  must(bind_command(
      d, "get_group", CommandKind::Sync,
      [](LibraryState library, std::string key) { return library->get_group(key); }, kStoreLibrary,
      Arg<std::string>{"key"}));
  must(bind_command(
      d, "get_root_group", CommandKind::Sync,
      [](LibraryState library) { return library->get_root_group(); }, kStoreLibrary));
  must(bind_command(
      d, "create_root_group", CommandKind::Sync,
      [](LibraryState library) { return library->create_root_group(); }, kStoreLibrary));
  must(bind_command(
      d, "create_group", CommandKind::Sync,
      [](LibraryState library, std::string title, std::string super_key) -> Answer<Group> {
        if (any_shared({super_key})) return refuse(kSharedReadonly);
        return answer(library->create_group(title, super_key));
      },
      kStoreLibrary, Arg<std::string>{"title"}, Arg<std::string>{"superKey"}));

  using Key = const std::string&;
  bind_setter(d, "update_group_title", Arg<std::string>{"title"},
              [](tvl_db::Library& db, Key key, const std::string& v) {
                return db.update_group_title(key, v);
              });
  bind_setter(d, "update_group_description", Arg<std::string>{"description"},
              [](tvl_db::Library& db, Key key, const std::string& v) {
                return db.update_group_description(key, v);
              });
  bind_setter(d, "update_group_expand_when", Arg<std::string>{"expandWhen"},
              [](tvl_db::Library& db, Key key, const std::string& v) {
                return db.update_group_expand_when(key, v);
              });
  bind_setter(
      d, "update_group_sync_enabled", Arg<bool>{"syncEnabled"},
      [](tvl_db::Library& db, Key key, bool v) { return db.update_group_sync_enabled(key, v); });
  // Absent or null stores no list / no switch: the settings then decide.
  bind_setter(d, "update_group_trigger_keys", OptArg<std::vector<std::string>>{"triggerKeys"},
              [](tvl_db::Library& db, Key key, const std::optional<std::vector<std::string>>& v) {
                return db.update_group_trigger_keys(key, v);
              });
  bind_setter(d, "update_group_enable_trigger_key", OptArg<bool>{"enableTriggerKey"},
              [](tvl_db::Library& db, Key key, std::optional<bool> v) {
                return db.update_group_enable_trigger_key(key, v);
              });

  must(bind_command(
      d, "update_group_prefix", CommandKind::Sync,
      [](LibraryState library, SharedGroupsState shared, std::string key, std::string prefix) {
        return set_group_rules(*library, *shared, key, std::move(prefix), std::nullopt);
      },
      kStoreLibrary, kStoreSharedGroups, Arg<std::string>{"key"}, Arg<std::string>{"prefix"}));
  must(bind_command(
      d, "update_group_expand_in", CommandKind::Sync,
      [](LibraryState library, SharedGroupsState shared, std::string key, ExpandIn expand_in) {
        return set_group_rules(*library, *shared, key, std::nullopt, std::move(expand_in));
      },
      kStoreLibrary, kStoreSharedGroups, Arg<std::string>{"key"}, Arg<ExpandIn>{"expandIn"}));

  must(bind_command(
      d, "move_group", CommandKind::Sync,
      [](LibraryState library, std::string key, std::string target) -> MaybeGroup {
        if (any_shared({key, target})) return refuse(kSharedReadonly);
        return answer(library->move_group(key, target));
      },
      kStoreLibrary, Arg<std::string>{"key"}, Arg<std::string>{"targetGroupKey"}));
  // May wait for npm once per packaged snippet: off the main loop.
  must(bind_blocking_command(
      d, "delete_group", CommandKind::Sync,
      [effects](LibraryState library, std::string key) {
        return delete_group(*effects, *library, key);
      },
      kStoreLibrary, Arg<std::string>{"key"}));
  must(bind_command(
      d, "reorder_group_children", CommandKind::Sync,
      [](LibraryState library, std::string key, std::vector<std::string> children) -> Answer<void> {
        if (any_shared({key})) return refuse(kSharedReadonly);
        return answer(library->reorder_group_children(key, children));
      },
      kStoreLibrary, Arg<std::string>{"groupKey"}, Arg<std::vector<std::string>>{"childrenKeys"}));

  must(bind_command(
      d, "get_shared_groups", CommandKind::Sync,
      [](SharedGroupsState shared) { return shared_groups_by_title(*shared); },
      kStoreSharedGroups));
  must(bind_command(
      d, "get_shared_group_states", CommandKind::Sync,
      [](SharedGroupsState shared) { return shared->list_shared_group_states(); },
      kStoreSharedGroups));
}

}  // namespace tavrel_lib::commands::data
