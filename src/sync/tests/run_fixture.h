#pragma once

// A headless application over one device of the WebDAV tests (a real store
// in a temporary folder), the program's one sync lock managed as start-up
// makes it, the sync events it sends and the log lines written meanwhile.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/headless_tray.h"
#include "sync_fixture.h"
#include "tavrel_lib/service/store_views.h"
#include "tavrel_lib/sync/webdav_runs.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib::sync::testing {

class RunFixture : public ::testing::Test {
 protected:
  RunFixture() : app_(shell::make_headless_backend(), runtime_) {
    tavrel_lib::service::manage_store(app_, device_.handle());
    app_.manage(lock_);
    for (const char* name : {"cloud-sync-started", "cloud-sync-finished", "auto-sync-completed",
                             "clipboard:history-restored", "auto-sync-error"}) {
      app_.listen(name, [this](const shell::Event& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e.name + " " + e.payload);
      });
    }
  }
  ~RunFixture() override { runtime_.shutdown(); }

  WebDavRuns runs() {
    return WebDavRuns(app_, *lock_, {.safety_backup_dir = device_.data_dir(), .now = [this] { return device_.now.load(); }});
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // The log lines whose message starts with `tag`, from the tag on.
  std::vector<std::string> lines(std::string_view tag) const {
    std::vector<std::string> kept;
    for (const auto& line : log_.lines()) {
      if (const auto at = line.find(tag); at != std::string::npos) kept.push_back(line.substr(at));
    }
    return kept;
  }

  tvl_testing::LogCapture log_;
  tvl_sync::testing_support::Device device_{"machine-a"};
  tvl_runtime::Runtime runtime_;
  shell::App app_;
  std::shared_ptr<tvl_sync::SyncLock> lock_ = std::make_shared<tvl_sync::SyncLock>();
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace tavrel_lib::sync::testing
