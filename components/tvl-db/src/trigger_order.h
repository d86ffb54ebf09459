#pragma once

// What a rebuild of the trigger list makes of each snippet (its segment),
// and the order of the snippets its walk meets (trigger_order.cpp).

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library_snapshot.h"

namespace tvl_db {

using SharedGroupIds = std::set<std::string, std::less<>>;

// What a rebuild made of one snippet under its group: its entries, or the
// files it parks. Kept with the snippet (LibraryCache::Derived) and taken
// as it is while the group's record, the settings and the personal copies
// its shared files were checked against are unchanged. Immutable but for
// where its entries are, which changes under the library cache's lock.
struct TriggerSegment {
  struct Source {
    std::string key;  // the personal copy of a shared file
    std::uint64_t version = 0;
    bool parked = false;
  };
  // What only a snippet of a parked group, one with shared files or one
  // whose group has no stored version has: apart, so that the many other
  // segments spare its room.
  struct Rare {
    std::vector<std::string> parked_keys;  // a parked snippet's live files
    std::vector<Source> sources;
    // Its group's key, kept only where the group has no stored version
    // (0): a version names one stored text, of one key.
    std::string unversioned_parent_key;
  };
  std::uint64_t id = 0;  // new for every segment made
  std::uint64_t epoch = 0;
  std::uint64_t parent_version = 0;
  // The walk order it was made in and its group's place there: in the same
  // order, the same place is the same group as it was.
  std::uint64_t order = 0;
  std::uint32_t parent_index = 0;
  std::uint32_t count = 0;  // of its entries
  bool parked = false;
  std::unique_ptr<Rare> rare;  // none while it would hold nothing
  // Its entries are held here until a rebuild writes them into its list,
  // and from then on only there, at `at` of the list written `written`:
  // a large library's entries held twice were a third of its memory.
  mutable std::vector<TriggerEntry> entries;
  mutable std::uint64_t written = 0;
  mutable std::uint32_t at = 0;
  // Its place in the order of the walk that last met it.
  mutable std::uint32_t slot = 0;
  // The walk that last met it.
  mutable std::uint64_t met_in = 0;

  std::span<const std::string> parked_keys() const {
    return rare ? std::span<const std::string>(rare->parked_keys) : std::span<const std::string>();
  }
  std::span<const Source> sources() const {
    return rare ? std::span<const Source>(rare->sources) : std::span<const Source>();
  }
  std::string_view unversioned_parent_key() const {
    return rare ? std::string_view(rare->unversioned_parent_key) : std::string_view();
  }
  Rare& rare_part() {
    if (!rare) rare = std::make_unique<Rare>();
    return *rare;
  }
};

// The snippets the walk meets, in order, each with the group that lists
// it; made again when a group record, the account or the shared ids change.
struct TriggerOrder {
  std::uint64_t serial = 0;
  std::uint64_t group_changes = 0;
  std::uint64_t slot_clears = 0;
  std::string root_key;
  SharedGroupIds shared_ids;
  // Every group entered, as the library cache holds it.
  std::vector<std::shared_ptr<const KeptGroup>> parents;
  std::vector<std::uint64_t> parent_versions;
  struct Slot {
    std::size_t parent;
    std::string_view snippet_key;    // in the parent's children
    LibraryCache::Derived* derived;  // valid while `slot_clears` is the cache's
  };
  std::vector<Slot> slots;
};

// Walks the tree from each root without copying a group; the places of the
// snippets are taken from `last` where it met the same snippets in step.
DbResult<TriggerOrder> walk_order(const LibrarySnapshot& source, std::uint64_t serial,
                                  std::string root_key, const SharedGroupIds& shared_ids,
                                  const TriggerOrder* last);

}  // namespace tvl_db
