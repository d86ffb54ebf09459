// The order of the snippets a rebuild of the trigger list walks.

#include "trigger_order.h"

#include <unordered_map>
#include <utility>

#include "database_steps.h"
#include "tree_walk.h"
#include "tvl_db/shared_keys.h"

namespace tvl_db {

DbResult<TriggerOrder> walk_order(const LibrarySnapshot& source, std::uint64_t serial,
                                  std::string root_key, const SharedGroupIds& shared_ids,
                                  const TriggerOrder* last) {
  TriggerOrder order{serial,     source.group_changes(), source.slot_clears(), std::move(root_key),
                     shared_ids, {},                     {},                   {}};
  const bool places_known = last && last->slot_clears == source.slot_clears();
  PlacesInStep place_of(source, places_known ? &last->slots : nullptr);
  std::vector<std::string_view> ahead;  // the snippets of the group entered
  auto enter = [&](std::shared_ptr<const KeptGroup> group) {
    order.parent_versions.push_back(source.version(group->key));
    order.parents.push_back(std::move(group));
    return order.parents.size() - 1;
  };
  auto collect = [&](std::shared_ptr<const KeptGroup> root) -> DbResult<void> {
    const KeptGroup* last_parent = nullptr;
    std::size_t last_index = 0;
    std::unordered_map<const KeptGroup*, std::size_t> index_of;
    return walk_shared_tree(
        source, std::move(root), is_any_group_key,
        [&](const std::shared_ptr<const KeptGroup>& group) -> DbResult<void> {
          // Its snippets are placed next, each looked up where the last
          // order does not hold it: the look-ups are asked for at once.
          if (!places_known) {
            ahead.clear();
            for (const auto& key : group->children) {
              if (keys::is_snippet(key) || keys::is_shared_snippet(key)) ahead.emplace_back(key);
            }
            source.slots_ahead(ahead);
          }
          index_of.emplace(group.get(), enter(group));
          return {};
        },
        [&](const KeptGroup& parent, std::string_view key) -> DbResult<void> {
          if (!keys::is_snippet(key) && !keys::is_shared_snippet(key)) return {};
          if (&parent != last_parent) {
            last_parent = &parent;
            last_index = index_of.at(&parent);
          }
          order.slots.push_back({last_index, key, place_of(key)});
          return {};
        });
  };
  // The personal tree first, so that the parked files are known when the
  // shared copies are walked.
  auto root = source.shared_record<KeptGroup>(order.root_key);
  if (!root) return std::unexpected(std::move(root.error()));
  if (*root) {
    if (auto done = collect(std::move(*root)); !done) return std::unexpected(std::move(done.error()));
  }
  auto shared = shared_groups(source, shared_ids);
  if (!shared) return std::unexpected(std::move(shared.error()));
  for (auto& group : *shared) {
    if (auto done = collect(std::make_shared<const KeptGroup>(std::move(group))); !done)
      return std::unexpected(std::move(done.error()));
  }
  return order;
}

}  // namespace tvl_db
