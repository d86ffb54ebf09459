#pragma once

// The in-memory input back end for tests and machines without a display:
// tests type keys with `feed` and read what the program posted with
// `posted`. What the simulator posts also reaches the listener, marked
// synthetic, as it would on a desktop. Safe from any thread.

#include <memory>
#include <mutex>
#include <vector>

#include "keyhook/input.h"

namespace keyhook {

class HeadlessInput : public std::enable_shared_from_this<HeadlessInput> {
 public:
  static std::shared_ptr<HeadlessInput> create();

  // Delivers an event to the listening callback (on the caller's thread).
  void feed(const Event& event);
  // Every event posted through the simulator, in order.
  std::vector<Event> posted() const;
  void clear_posted();

  std::unique_ptr<Listener> make_listener();
  std::unique_ptr<Simulator> make_simulator();

 private:
  HeadlessInput() = default;
  friend class HeadlessListener;
  friend class HeadlessSimulator;
  void post(const Event& event);

  mutable std::mutex mutex_;
  EventCallback callback_;
  std::vector<Event> posted_;
};

}  // namespace keyhook
