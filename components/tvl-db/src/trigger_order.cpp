// The order of the snippets a rebuild of the trigger list walks.

#include "trigger_order.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database_steps.h"
#include "share_out.h"
#include "tree_walk.h"
#include "tvl_db/shared_keys.h"

namespace tvl_db {
namespace {

// The places of the snippets a first order meets, made on a thread of its
// own while the order walks the groups: made one at a time as the walk met
// each snippet, they were a third of the order's time at 100,000 snippets,
// on the one thread the build then ran on. The walk hands the keys over a
// batch at a time; the thread reads the cache's index and the keys of its
// rows, and writes only the places' table and the keys' arena, which the
// walk of the groups does not read.
// The fewest snippets a first order makes the places of aside.
constexpr std::size_t kPlacesAsideFrom = 4096;

class PlacesAside {
 public:
  explicit PlacesAside(const LibrarySnapshot& source) : source_(source) {
    try {
      thread_.emplace([this] { serve(); });
    } catch (const std::system_error&) {
      // The places are made on the walk's thread once it ends.
    }
  }
  PlacesAside(const PlacesAside&) = delete;
  PlacesAside& operator=(const PlacesAside&) = delete;
  ~PlacesAside() { stop(); }

  // The place of `key` is the next one made.
  void add(std::string_view key) {
    filling_.push_back(key);
    if (filling_.size() == kBatch) hand_over();
  }

  // The places of every key added, in order.
  std::vector<LibraryCache::Derived*> finish() {
    if (!thread_) {
      places_.resize(filling_.size());
      source_.slots(filling_, places_);
      return std::move(places_);
    }
    hand_over();
    stop();
    return std::move(places_);
  }

 private:
  static constexpr std::size_t kBatch = 2048;

  void hand_over() {
    if (filling_.empty()) return;
    if (!thread_) return;  // kept whole for `finish`
    {
      std::lock_guard lock(mutex_);
      batches_.push_back(std::exchange(filling_, {}));
    }
    wake_.notify_one();
    filling_.reserve(kBatch);
  }
  void stop() {
    if (!thread_) return;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.reset();
  }
  void serve() {
    for (;;) {
      std::vector<std::string_view> batch;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return done_ || !batches_.empty(); });
        if (batches_.empty()) return;
        batch = std::move(batches_.front());
        batches_.pop_front();
      }
      const std::size_t at = places_.size();
      places_.resize(at + batch.size());
      source_.slots(batch, std::span(places_).subspan(at));
    }
  }

  const LibrarySnapshot& source_;
  std::vector<std::string_view> filling_;
  // The thread's alone until it ends.
  std::vector<LibraryCache::Derived*> places_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::vector<std::string_view>> batches_;
  bool done_ = false;
  std::optional<std::jthread> thread_;  // last: it ends first
};

}  // namespace

DbResult<TriggerOrder> walk_order(const LibrarySnapshot& source, std::uint64_t serial,
                                  std::string root_key, const SharedGroupIds& shared_ids,
                                  const TriggerOrder* last) {
  TriggerOrder order{serial,     source.group_changes(), source.slot_clears(), std::move(root_key),
                     shared_ids, {},                     {},                   {}};
  const bool places_known = last && last->slot_clears == source.slot_clears();
  PlacesInStep place_of(source, places_known ? &last->slots : nullptr);
  // Where no place is known (a first order), each is made as the walk
  // meets its snippet; a large library's, aside.
  std::optional<PlacesAside> aside;
  if (!places_known && source.scanned_snippets() >= kPlacesAsideFrom && cores() > 1) {
    order.slots.reserve(source.scanned_snippets());
    aside.emplace(source);
  }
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
          if (!places_known && !aside) {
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
          order.slots.push_back({last_index, key, aside ? nullptr : place_of(key)});
          if (aside) aside->add(key);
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
  if (aside) {
    const std::vector<LibraryCache::Derived*> places = aside->finish();
    for (std::size_t i = 0; i < places.size(); ++i) order.slots[i].derived = places[i];
  }
  return order;
}

}  // namespace tvl_db
