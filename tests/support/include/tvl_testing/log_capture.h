#pragma once

// Collects the log lines written while it lives, at every level (or up to
// the one given), in place of the process's log output; given a folder, the
// sink also writes its "tavrel.log" there, as the program's does.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_utils/log.h"

namespace tvl_testing {

class LogCapture {
 public:
  explicit LogCapture(orvane_utils::log::Level level = orvane_utils::log::Level::Trace,
                      const std::filesystem::path& log_dir = {}) {
    orvane_utils::log::LogPluginOptions options;
    options.level = level;
    if (!log_dir.empty()) {
      options.file_name = "tavrel";
      options.log_dir = log_dir;
    }
    options.stdout_output = false;
    // A write on another thread may still be running the listener as this
    // capture goes: the lines it keeps live as long as either.
    options.line_listener = [kept = kept_](std::string_view line, orvane_utils::log::Level) {
      std::lock_guard lock(kept->mutex);
      kept->lines.emplace_back(line);
    };
    (void)orvane_utils::log::install(std::move(options));
  }
  ~LogCapture() { orvane_utils::log::shutdown(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(kept_->mutex);
    return kept_->lines;
  }
  // The lines that hold `text`.
  std::vector<std::string> with(std::string_view text) const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.find(text) != std::string::npos) out.push_back(std::move(line));
    }
    return out;
  }
  bool contains(std::string_view text) const { return !with(text).empty(); }
  std::size_t count(std::string_view text) const { return with(text).size(); }
  // The messages (after "] ") of the lines whose target is `target`, in order.
  std::vector<std::string> messages(std::string_view target) const {
    std::vector<std::string> out;
    const std::string marker = "][" + std::string(target) + "] ";
    for (const auto& line : lines()) {
      const auto at = line.find(marker);
      if (at != std::string::npos) out.push_back(line.substr(at + marker.size()));
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(kept_->mutex);
    kept_->lines.clear();
  }

 private:
  struct Kept {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

}  // namespace tvl_testing
