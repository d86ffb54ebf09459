#pragma once

// Collects the log lines written while it lives, at every level.

#include <mutex>
#include <string>
#include <vector>

#include "orvane_utils/log.h"

namespace tvl_trigger::test {

class LogCapture {
 public:
  LogCapture() {
    orvane_utils::log::LogPluginOptions options;
    options.level = orvane_utils::log::Level::Trace;
    options.stdout_output = false;
    options.line_listener = [this](std::string_view line, orvane_utils::log::Level) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
    (void)orvane_utils::log::install(std::move(options));
  }
  ~LogCapture() { orvane_utils::log::shutdown(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(std::string_view text) const {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tvl_trigger::test
