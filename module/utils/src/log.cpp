#include "orvane_utils/log.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>

#include "file_sink.h"
#include "orvane_utils/log_open_file.h"
#include "orvane_utils/private_files.h"

namespace orvane_utils::log {
namespace {

struct Sink {
  LogPluginOptions options;
  std::vector<spdlog::sink_ptr> outputs;
  // Device and inode of the log file, taken once it is open.
  std::optional<std::pair<dev_t, ino_t>> file_id;
};

// Readers take a reference to the current sink without a lock; `install`
// and `shutdown` swap it whole.
std::atomic<std::shared_ptr<const Sink>> g_sink;
// Highest level any target may log at: the quick test before the per-target
// look-up.
std::atomic<int> g_max_level{0};

Level effective_level(const LogPluginOptions& options, std::string_view target) {
  // Longest configured prefix wins: strip the last "::" segment at a time.
  std::string_view t = target;
  while (true) {
    for (const auto& [name, level] : options.target_levels) {
      if (name == t) return level;
    }
    const auto pos = t.rfind("::");
    if (pos == std::string_view::npos) break;
    t = t.substr(0, pos);
  }
  return options.level;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return {};
}

int level_number(Level level) {
  return level == Level::Off ? 0 : 6 - static_cast<int>(level);
}

std::string format_record(Level level, std::string_view target, std::string_view message,
                          std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  auto secs = duration_cast<seconds>(since_epoch);
  auto micros = duration_cast<microseconds>(since_epoch - secs).count();
  if (micros < 0) {  // before 1970: keep the fraction positive
    secs -= seconds(1);
    micros += 1'000'000;
  }
  const std::time_t t = secs.count();
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return fmt::format("[{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}][{}][{}] {}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros,
                     level_name(level), target, message);
}

std::optional<std::string> install(LogPluginOptions options) {
  auto sink = std::make_shared<Sink>();
  try {
    if (options.stdout_output) {
      sink->outputs.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    }
    if (!options.file_name.empty()) {
      // Logs hold what the user typed and copied: made before the sink opens
      // it, the file never exists with the umask's mode.
      const auto made =
          private_files::ensure_private_file(options.log_dir / (options.file_name + ".log"));
      if (!made) return made.error();
      const auto file = options.log_dir / (options.file_name + ".log");
      sink->outputs.push_back(std::make_shared<FileSink>(file, !options.stdout_output));
      struct stat st{};
      if (::stat(file.c_str(), &st) == 0) sink->file_id.emplace(st.st_dev, st.st_ino);
    }
  } catch (const spdlog::spdlog_ex& e) {
    return std::string(e.what());
  }
  for (auto& out : sink->outputs) out->set_pattern("%v");

  int max_level = static_cast<int>(options.level);
  for (const auto& entry : options.target_levels) {
    max_level = std::max(max_level, static_cast<int>(entry.second));
  }
  sink->options = std::move(options);
  g_sink.store(std::move(sink));
  g_max_level.store(max_level);
  return std::nullopt;
}

bool writes_into(const std::filesystem::path& path) {
  const auto sink = g_sink.load();
  if (!sink || !sink->file_id) return false;
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && std::pair(st.st_dev, st.st_ino) == *sink->file_id;
}

void shutdown() {
  g_max_level.store(0);
  auto old = g_sink.exchange(nullptr);
  if (old) {
    for (const auto& out : old->outputs) out->flush();
  }
}

bool enabled(Level level, std::string_view target) {
  if (level == Level::Off || static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) {
    return false;
  }
  const auto sink = g_sink.load();
  if (!sink) return false;
  if (sink->options.target_levels.empty()) return level <= sink->options.level;
  return level <= effective_level(sink->options, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  const auto sink = g_sink.load();
  if (!sink) return;
  const std::string line =
      format_record(level, target, message, std::chrono::system_clock::now());
  const spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()),
                                     spdlog::level::info,
                                     spdlog::string_view_t(line.data(), line.size()));
  for (const auto& out : sink->outputs) {
    out->log(msg);
    // Each line is flushed at once so that a crash loses none.
    out->flush();
  }
  if (sink->options.line_listener) sink->options.line_listener(line, level);
}

}  // namespace orvane_utils::log
