// The order of the snippets a rebuild of the trigger list walks.

#include "trigger_order.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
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

// A first order of a large library walks the tree under the root in
// pieces side by side: each group the root lists, with everything below
// it, is a piece, walked on one of a few threads as the one walk would
// walk it, each piece with a set of its own of the groups it entered. The
// walk of the groups alone was 14 ms of the 17 a first order took at
// 100,000 snippets, on one thread. The walk's rule that a group is entered
// once (a group listed under two parents, or one that lists an ancestor,
// ends that branch) spans the whole tree: the pieces' results are the one
// walk's, in order, exactly when no two pieces entered the same group,
// which is checked after them; where two did, the tree is walked again
// the one way. So is a tree where a piece met a group not kept parsed,
// which only the one walk reads. Each piece's snippets are looked up (their
// hashes, their entries) on its thread; their places are then made on one
// thread of their own, the cache's table of places being made by one
// thread only, a piece at a time in order as the pieces end, and the order
// put together there.
//
// The fewest snippets a first order walks in pieces.
constexpr std::size_t kPiecesFrom = 16384;

// A group the root lists and what the walk met below it.
struct Piece {
  std::string_view root;
  std::vector<std::shared_ptr<const KeptGroup>> parents;
  std::vector<std::uint64_t> versions;
  // The snippets met, in order, each with its group's place in `parents`.
  std::vector<std::string_view> keys;
  std::vector<std::uint32_t> parent_of;
  std::vector<LibraryCache::LookedUp> looked_up;
  bool walked = true;  // false: it met a group only a read gives
  std::atomic<bool> done = false;
};

// The walk of `piece` as `walk_shared_tree` from its root, with the tree's
// root entered before it, then its snippets looked up. A group is told
// entered by its object, once found: a key entered before that is not
// found is passed over either way.
void walk_piece(const LibrarySnapshot& source, const KeptGroup* root, Piece& piece) {
  std::unordered_set<const KeptGroup*> entered{root};
  std::vector<std::pair<std::uint32_t, std::size_t>> stack;  // group's place in `parents`, next child
  const auto enter = [&](LibrarySnapshot::KeptGroupRead read) {
    if (!read.group || !entered.insert(read.group.get()).second) return;
    piece.versions.push_back(read.version);
    piece.parents.push_back(std::move(read.group));
    stack.emplace_back(static_cast<std::uint32_t>(piece.parents.size() - 1), 0);
  };
  auto top = source.kept_group(piece.root);
  if (!top) {
    piece.walked = false;
    return;
  }
  enter(std::move(*top));
  while (!stack.empty()) {
    auto& [index, next] = stack.back();
    const KeptGroup& group = *piece.parents[index];
    if (next == group.children.size()) {
      stack.pop_back();
      continue;
    }
    const std::string_view key = group.children[next++];
    if (!is_any_group_key(key)) {
      if (keys::is_snippet(key) || keys::is_shared_snippet(key)) {
        piece.keys.push_back(key);
        piece.parent_of.push_back(index);
      }
      continue;
    }
    auto child = source.kept_group(key);
    if (!child) {
      piece.walked = false;
      return;
    }
    enter(std::move(*child));  // `index` and `next` are not used past here
  }
  piece.looked_up.resize(piece.keys.size());
  source.look_up(piece.keys, piece.looked_up);
}

// The pieces put together into `order`, as the one walk meets them under
// `root` (`items`: 0 for the root's next snippet, else a piece), each as
// soon as it is walked, with the places of its snippets; false where a
// piece met a group only a read gives, or two pieces entered one group.
bool gather_pieces(const LibrarySnapshot& source, const std::shared_ptr<const KeptGroup>& root,
                   std::span<const std::size_t> items, std::span<Piece> pieces, TriggerOrder& order) {
  // A group found is one object of the cache's while the walk holds it,
  // and one entered by two pieces is the one object in both; a key entered
  // but not found, in two pieces, leaves the walk as it is either way.
  std::vector<const KeptGroup*> entered;
  entered.reserve(root->children.size());
  order.parents.push_back(root);
  order.parent_versions.push_back(source.version(root->key));
  std::vector<LibraryCache::Derived*> own(pieces[0].keys.size());
  source.slots(pieces[0].looked_up, own);
  std::vector<LibraryCache::Derived*> places;
  const auto place = [&](const Piece& piece) {
    places.resize(piece.keys.size());
    source.slots(piece.looked_up, places);
  };
  std::size_t own_at = 0;
  for (const std::size_t item : items) {
    if (item == 0) {
      order.slots.push_back({0, pieces[0].keys[own_at], own[own_at]});
      ++own_at;
      continue;
    }
    Piece& piece = pieces[item];
    piece.done.wait(false, std::memory_order_acquire);
    if (!piece.walked) return false;
    place(piece);
    const std::size_t offset = order.parents.size();
    for (auto& group : piece.parents) {
      entered.push_back(group.get());
      order.parents.push_back(std::move(group));
    }
    order.parent_versions.insert(order.parent_versions.end(), piece.versions.begin(), piece.versions.end());
    for (std::size_t j = 0; j < piece.keys.size(); ++j) {
      order.slots.push_back({offset + piece.parent_of[j], piece.keys[j], places[j]});
    }
  }
  std::ranges::sort(entered);
  return std::ranges::adjacent_find(entered) == entered.end();
}

// The personal tree under `root` walked in pieces, on `runs` threads (this
// one among them), into `order` (empty), as `walk_shared_tree` walks it;
// false, with `order` left empty, where the one walk must walk it.
bool walk_in_pieces(const LibrarySnapshot& source, const std::shared_ptr<const KeptGroup>& root,
                    std::size_t runs, TriggerOrder& order) {
  // The root's own snippets are the first piece, placed first; each group
  // it lists is one more, in order, but for one it listed before and for
  // the root itself, which the one walk does not enter again there.
  std::vector<std::string_view> piece_roots;
  std::vector<std::string_view> own;
  std::vector<std::size_t> items;  // 0: the root's next snippet, else that piece
  std::unordered_set<std::string_view> planned{root->key};
  for (const std::string_view key : root->children) {
    if (is_any_group_key(key)) {
      if (planned.insert(key).second) {
        piece_roots.push_back(key);
        items.push_back(piece_roots.size());
      }
    } else if (keys::is_snippet(key) || keys::is_shared_snippet(key)) {
      own.push_back(key);
      items.push_back(0);
    }
  }
  if (piece_roots.size() < 2) return false;
  const std::size_t count = piece_roots.size() + 1;
  const auto held = std::make_unique<Piece[]>(count);
  const std::span<Piece> pieces(held.get(), count);
  pieces[0].keys.swap(own);
  pieces[0].looked_up.resize(pieces[0].keys.size());
  source.look_up(pieces[0].keys, pieces[0].looked_up);
  pieces[0].done = true;
  for (std::size_t p = 1; p < pieces.size(); ++p) pieces[p].root = piece_roots[p - 1];

  // Put together beside the walks, or here after them.
  bool gathered = false;
  std::optional<std::jthread> gathering;
  try {
    gathering.emplace([&] { gathered = gather_pieces(source, root, items, pieces, order); });
  } catch (const std::system_error&) {
    // Put together here.
  }
  std::atomic<std::size_t> next = 1;
  const auto walk = [&] {
    for (;;) {
      const std::size_t p = next.fetch_add(1, std::memory_order_relaxed);
      if (p >= pieces.size()) return;
      walk_piece(source, root.get(), pieces[p]);
      pieces[p].done.store(true, std::memory_order_release);
      pieces[p].done.notify_one();
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t r = 1; r < runs; ++r) {
      try {
        helpers.emplace_back(walk);
      } catch (const std::system_error&) {
        break;  // the threads there are walk the rest
      }
    }
    walk();
  }
  if (gathering) {
    gathering.reset();
  } else {
    gathered = gather_pieces(source, root, items, pieces, order);
  }
  if (!gathered) {
    order.parents.clear();
    order.parent_versions.clear();
    order.slots.clear();
    return false;
  }
  return true;
}

}  // namespace

DbResult<TriggerOrder> walk_order(const LibrarySnapshot& source, std::uint64_t serial,
                                  std::string root_key, const SharedGroupIds& shared_ids,
                                  const TriggerOrder* last) {
  TriggerOrder order{serial,     source.group_changes(), source.slot_clears(), std::move(root_key),
                     shared_ids, {},                     {},                   {}};
  const bool places_known = last && last->slot_clears == source.slot_clears();
  PlacesInStep place_of(source, places_known ? &last->slots : nullptr);
  auto root = source.shared_record<KeptGroup>(order.root_key);
  if (!root) return std::unexpected(std::move(root.error()));
  const bool large = !places_known && source.scanned_snippets() >= kPlacesAsideFrom && cores() > 1;
  if (large) order.slots.reserve(source.scanned_snippets());
  // Where no place is known (a first order) and the library is large, the
  // tree is walked in pieces side by side, with one thread beside them for
  // the places, where the cores allow; else each place is made as the walk
  // meets its snippet, aside.
  const std::size_t runs = std::min(kMaxThreads, cores()) - 1;
  const bool in_pieces = large && *root && source.scanned_snippets() >= kPiecesFrom && runs >= 2 &&
                         walk_in_pieces(source, *root, runs, order);
  std::optional<PlacesAside> aside;
  if (large && !in_pieces) aside.emplace(source);
  std::vector<std::string_view> ahead;  // the snippets of the group entered
  auto enter = [&](std::shared_ptr<const KeptGroup> group) {
    order.parent_versions.push_back(source.version(group->key));
    order.parents.push_back(std::move(group));
    return order.parents.size() - 1;
  };
  auto collect = [&](std::shared_ptr<const KeptGroup> top) -> DbResult<void> {
    const KeptGroup* last_parent = nullptr;
    std::size_t last_index = 0;
    std::unordered_map<const KeptGroup*, std::size_t> index_of;
    return walk_shared_tree(
        source, std::move(top), is_any_group_key,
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
  if (*root && !in_pieces) {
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
