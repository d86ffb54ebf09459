#pragma once

// What the windows of a headless application were told: each event of the
// names given, as "<name> <payload>", in the order they were sent, from
// whichever thread sent them.

#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.h"

namespace tavrel_lib::sync::testing {

class EventRecorder {
 public:
  EventRecorder(shell::App& app, std::initializer_list<const char*> names) {
    for (const char* name : names) {
      app.listen(name, [this](const shell::Event& e) {
        std::lock_guard held(mutex_);
        events_.push_back(e.name + " " + e.payload);
      });
    }
  }

  // The events since the last take.
  std::vector<std::string> take() {
    std::lock_guard held(mutex_);
    return std::exchange(events_, {});
  }
  // Their names alone.
  std::vector<std::string> take_names() {
    std::vector<std::string> names;
    for (const auto& e : take()) names.push_back(e.substr(0, e.find(' ')));
    return names;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace tavrel_lib::sync::testing
