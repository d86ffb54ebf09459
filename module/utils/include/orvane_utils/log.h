#pragma once

// The process-wide log sink. Every component logs through here: a record has
// a level, a target (the module path of the code that logs, such as
// "tavrel_lib::setup") and a message that starts with a bracketed component
// tag. Safe to use from any thread; before `install` records go nowhere.

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane_utils::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" (empty for Off).
std::string_view level_name(Level level);
// The number a level has towards the front end: Error 5 … Trace 1 (Off 0).
int level_number(Level level);

// Called with each formatted line (without its line end); used to forward
// lines to the front end. Runs on the logging thread: keep it quick.
using LineListener = std::function<void(std::string_view line, Level level)>;

struct LogPluginOptions {
  Level level = Level::Info;
  std::string file_name;  // base name in `log_dir`, without ".log"; empty: no file
  std::filesystem::path log_dir;
  bool stdout_output = true;
  // Per-target levels: a record whose target equals the name, or begins
  // with it followed by "::", is held to that level instead of the default.
  std::vector<std::pair<std::string, Level>> target_levels;
  LineListener line_listener;
};

// Installs the sink for the whole process, replacing any earlier one. The
// log folder is created when missing. Fails with the system's error text
// when the log file cannot be opened. A log file that later cannot be
// written (a full disk) is named once on standard error and closed; its
// lines then go to standard error, unless `stdout_output` already shows them.
[[nodiscard]] std::optional<std::string> install(LogPluginOptions options);

// Flushes and closes every output; later records go nowhere.
void shutdown();

// True when a record of this level and target would be written. Checked
// before any formatting, so discarded records cost no allocation.
bool enabled(Level level, std::string_view target);

// Writes one record (no level test).
void write(Level level, std::string_view target, std::string_view message);

// One line in the program's format: "[%Y-%m-%d %H:%M:%S.ffffff][LEVEL][target] message",
// local time, microseconds cut off (never rounded).
std::string format_record(Level level, std::string_view target, std::string_view message,
                          std::chrono::system_clock::time_point when);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format,
         Args&&... args) {
  if (enabled(level, target)) {
    write(level, target, fmt::format(format, std::forward<Args>(args)...));
  }
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Error, target, f, std::forward<Args>(a)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Warn, target, f, std::forward<Args>(a)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Info, target, f, std::forward<Args>(a)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Debug, target, f, std::forward<Args>(a)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Trace, target, f, std::forward<Args>(a)...);
}

}  // namespace orvane_utils::log
