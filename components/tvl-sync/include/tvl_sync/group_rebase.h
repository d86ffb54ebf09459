#pragma once

// The three-way rebase of a group's metadata (title, abbreviation prefix,
// parent) when a group arrives from the cloud while the local copy may have
// changed too: a field changed on one side only takes that side's value; a
// field changed on both sides to different values keeps the local value and
// is reported as a conflict. Pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvl_models {
struct Group;
}

namespace tvl_sync::group_rebase {

// The compared metadata of one group.
struct GroupBaseline {
  std::string title;
  std::string prefix;
  std::optional<std::string> parent_id;  // in its cloud form: none at the top
  std::int64_t sort = 0;                 // carried along, never merged

  bool operator==(const GroupBaseline&) const = default;
};

struct RebasedGroup {
  GroupBaseline merged;
  bool changed = false;   // the merged title, prefix or parent differs from the remote's
  bool conflict = false;  // a field was changed on both sides to different values

  bool operator==(const RebasedGroup&) const = default;
};

template <typename T>
struct Merged {
  T value;
  bool conflict = false;

  bool operator==(const Merged&) const = default;
};

// Texts compared as whole byte sequences: local = remote gives local; local
// = base (only the remote changed) gives remote; remote = base gives local;
// three different values give local with a conflict.
Merged<std::string> merge_three_way(std::string_view local, std::string_view remote, std::string_view base);
// The same over optional texts: two absent values are equal, absent and
// present differ.
Merged<std::optional<std::string>> merge_three_way_optional(const std::optional<std::string>& local,
                                                            const std::optional<std::string>& remote,
                                                            const std::optional<std::string>& base);

// The parent key the cloud is told: none for the empty key and for the
// local root group (a key beginning with "group_root_id_"), which the cloud
// never learns; any other key unchanged.
std::optional<std::string> cloud_parent_id(std::string_view parent_key);

// A group's title, prefix and `cloud_parent_id` of its parent, with `sort`.
GroupBaseline group_baseline(const tvl_models::Group& group, std::int64_t sort);

// Without a base: the local values, `changed` when they differ from the
// remote's, never a conflict. With one: each of title, parent and prefix
// merged three-way; `sort` is always the local one.
RebasedGroup rebase_group(const GroupBaseline& local, const GroupBaseline& remote,
                          const std::optional<GroupBaseline>& base);

}  // namespace tvl_sync::group_rebase
