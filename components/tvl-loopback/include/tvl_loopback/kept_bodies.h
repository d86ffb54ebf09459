#pragma once

// Answers made from a store and kept for as long as the store is as it was
// then, by what they answer (a path, a tool and its arguments): an answer
// asked for again and again (a client that polls one record) is read and
// written out once instead of for every request. A state of the store is
// its count of writes and the account it shows. Once it holds
// `most_bodies` bodies or `most_bytes` bytes of keys and bodies, it starts
// again, so a client that asks for every record of a large library holds
// no more than that. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tvl_loopback {

// `Body` tells its size in bytes (`size()`).
template <class Body>
class KeptBodies {
 public:
  KeptBodies(std::size_t most_bodies, std::size_t most_bytes) : most_bodies_(most_bodies), most_bytes_(most_bytes) {}

  // The body kept for `key` when it shows the store as of `written` for
  // `user_id`; none otherwise.
  std::shared_ptr<const Body> find(std::string_view key, std::uint64_t written, const std::string& user_id) const {
    std::shared_lock lock(mutex_);
    if (write_count_ < written || user_id_ != user_id) return nullptr;
    const auto it = bodies_.find(key);
    return it == bodies_.end() ? nullptr : it->second;
  }

  // Lets go of the bodies kept for a state before the store counted
  // `written` writes; a body a send still holds stays with it.
  void let_go_before(std::uint64_t written) {
    decltype(bodies_) gone;  // freed after the lock
    std::unique_lock lock(mutex_);
    if (write_count_ >= written) return;
    gone.swap(bodies_);
    bytes_ = 0;
    lock.unlock();
  }

  // Keeps `body`, made from reads begun after the store counted `written`
  // writes. Bodies kept for another state or account are let go first;
  // one made for an older state than the kept ones (its request began
  // before a write they have seen) is dropped instead, since they serve
  // more requests. One larger than the whole room is not kept.
  void keep(std::string_view key, std::uint64_t written, const std::string& user_id,
            std::shared_ptr<const Body> body) {
    const std::size_t bytes = key.size() + body->size();
    if (bytes > most_bytes_) return;
    std::unique_lock lock(mutex_);
    if (written < write_count_ && user_id_ == user_id) return;
    const bool full = bodies_.size() >= most_bodies_ || bytes_ + bytes > most_bytes_;
    if (written != write_count_ || user_id_ != user_id || full) {
      bodies_.clear();
      bytes_ = 0;
      write_count_ = written;
      user_id_ = user_id;
    }
    const auto [it, added] = bodies_.try_emplace(std::string(key), body);
    if (!added) {
      bytes_ -= key.size() + it->second->size();
      it->second = std::move(body);
    }
    bytes_ += bytes;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  const std::size_t most_bodies_;
  const std::size_t most_bytes_;
  mutable std::shared_mutex mutex_;
  std::uint64_t write_count_ = 0;
  std::string user_id_;
  std::unordered_map<std::string, std::shared_ptr<const Body>, Hash, std::equal_to<>> bodies_;
  std::size_t bytes_ = 0;
};

}  // namespace tvl_loopback
