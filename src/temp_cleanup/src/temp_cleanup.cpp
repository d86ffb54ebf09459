#include "tavrel_lib/temp_cleanup/temp_cleanup.h"

#include <simdjson.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "tvl_runtime/runtime.h"

namespace tavrel_lib::temp_cleanup {
namespace {

namespace fs = std::filesystem;
namespace log = orvane_utils::log;
using Nanos = std::chrono::nanoseconds;

constexpr std::string_view kTarget = "tavrel_lib::temp_cleanup";
constexpr auto kOneDay = std::chrono::seconds(86'400);
constexpr auto kSevenDays = std::chrono::seconds(604'800);

constexpr std::array<std::string_view, 4> kTempPrefixes = {"screenshot_", "code_image_",
                                                           "tavrel_", "clipboard_paste_"};
constexpr std::array<std::string_view, 12> kCapturePrefixes = {
    "window_", "region_", "crop_",      "capture_", "quick_",          "bg_",
    "cache_monitor_", "recording_", "trim_", "scroll_", "watermark_temp_", "export_"};
constexpr std::string_view kFramePrefix = ".gif_frames_";
// Folders the program writes into inside the temporary directory.
constexpr std::string_view kPasteDir = "clipboard-paste";
constexpr std::string_view kPastePrefix = "clipboard_paste_";
constexpr std::string_view kExportDir = "snippet-clipboard-export";

constexpr std::size_t kRawLimit = 10;
constexpr std::size_t kBackgroundLimit = 50;
constexpr std::size_t kCaptureLimit = 100;

std::string quoted(const fs::path& p) { return fmt::format("{:?}", p.string()); }

bool starts_with_any(std::string_view name, std::span<const std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view p) { return name.starts_with(p); });
}

// Modification time since the epoch, to the nanosecond; nothing when it
// cannot be read.
std::optional<Nanos> mtime(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::seconds(st.st_mtim.tv_sec) + Nanos(st.st_mtim.tv_nsec);
}

// Now minus `age`, never before the epoch.
Nanos cutoff(const Clock& clock, std::chrono::seconds age) {
  const auto now = std::chrono::duration_cast<Nanos>(clock().time_since_epoch());
  return std::max(Nanos(0), now - age);
}

bool is_old(const fs::path& p, Nanos cut) {
  const auto t = mtime(p);
  return t && *t < cut;
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool remove_file(const fs::path& p) {
  std::error_code ec;
  return fs::remove(p, ec) && !ec;
}

bool remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  return !ec;
}

struct Entry {
  fs::path path;
  Nanos time;
};

// Entries of one folder that are regular files (not links) with UTF-8 names.
template <typename Fn>
std::optional<std::string> for_each_entry(const fs::path& dir, Fn&& fn) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return ec.message();
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!simdjson::validate_utf8(name.data(), name.size())) continue;
    std::error_code type_ec;
    const auto type = it->symlink_status(type_ec).type();
    if (type_ec) continue;
    fn(it->path(), name, type);
  }
  return std::nullopt;
}

// Removes the old entries of `list`, then keeps only those still there and
// not old, so that files already gone or that could not be removed do not
// count against the limit.
std::uint32_t remove_aged(std::vector<Entry>& list, Nanos cut, std::string_view what) {
  std::uint32_t removed = 0;
  for (const auto& e : list) {
    if (e.time < cut && remove_file(e.path)) {
      ++removed;
      log::debug(kTarget, "[TempCleanup] Removed old {} file: {}", what, quoted(e.path));
    }
  }
  std::erase_if(list, [&](const Entry& e) { return !path_exists(e.path) || e.time < cut; });
  return removed;
}

std::uint32_t remove_excess(std::vector<Entry>& list, std::size_t limit, std::string_view what) {
  if (list.size() <= limit) return 0;
  std::ranges::stable_sort(list, {}, &Entry::time);
  std::uint32_t removed = 0;
  for (std::size_t i = 0; i < list.size() - limit; ++i) {
    if (path_exists(list[i].path) && remove_file(list[i].path)) {
      ++removed;
      log::debug(kTarget, "[TempCleanup] Removed excess {} file: {}", what, quoted(list[i].path));
    }
  }
  return removed;
}

// Newest modification time of a folder and everything in it.
Nanos newest_time(const fs::path& dir) {
  Nanos newest = mtime(dir).value_or(Nanos(0));
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
       !ec && it != end; it.increment(ec)) {
    newest = std::max(newest, mtime(it->path()).value_or(Nanos(0)));
  }
  return newest;
}

}  // namespace

Dirs standard_dirs() {
  const app_paths_core::AppPathsConfig config;
  Dirs dirs;
  dirs.app_temp_dir = app_paths_core::get_app_temp_dir(config);
  for (const auto& base :
       {app_paths_core::get_app_data_dir(config), app_paths_core::get_shell_app_data_dir(config)}) {
    if (base) dirs.captures_dirs.push_back(*base / config.captures_dir);
  }
  return dirs;
}

Cleaner::Cleaner(Dirs dirs, Clock clock) : dirs_(std::move(dirs)), clock_(std::move(clock)) {}

std::uint32_t Cleaner::cleanup_app_temp_dir() {
  if (!dirs_.app_temp_dir || !path_exists(*dirs_.app_temp_dir)) return 0;
  const fs::path& dir = *dirs_.app_temp_dir;
  const Nanos cut = cutoff(clock_, kOneDay);
  std::uint32_t removed = 0;
  auto failed = for_each_entry(dir, [&](const fs::path& p, const std::string& name, fs::file_type type) {
    if (type != fs::file_type::regular || !starts_with_any(name, kTempPrefixes)) return;
    if (is_old(p, cut) && remove_file(p)) {
      ++removed;
      log::debug(kTarget, "[TempCleanup] Removed temp file: {}", quoted(p));
    }
  });
  if (failed) {
    log::warn(kTarget, "[TempCleanup] Failed to read app temp dir {}: {}", quoted(dir), *failed);
    return 0;
  }
  if (removed > 0) log::info(kTarget, "[TempCleanup] Removed {} old file(s) from app temp dir", removed);
  return removed + cleanup_temp_subfolders(dir);
}

std::uint32_t Cleaner::cleanup_temp_subfolders(const fs::path& temp) {
  const Nanos cut = cutoff(clock_, kOneDay);
  std::uint32_t removed = 0;
  // Pictures written for a rich paste: the target program has long read them.
  for_each_entry(temp / kPasteDir, [&](const fs::path& p, const std::string& name, fs::file_type type) {
    if (type == fs::file_type::regular && name.starts_with(kPastePrefix) && is_old(p, cut) &&
        remove_file(p)) {
      ++removed;
    }
  });
  // One folder per snippet whose files were put on the clipboard; an export
  // rewrites the files in place, so the newest time inside decides.
  for_each_entry(temp / kExportDir, [&](const fs::path& p, const std::string&, fs::file_type type) {
    if (type == fs::file_type::directory && newest_time(p) < cut && remove_tree(p)) ++removed;
  });
  if (removed > 0) {
    log::info(kTarget, "[TempCleanup] Removed {} old item(s) from app temp sub-folders", removed);
  }
  return removed;
}

std::uint32_t Cleaner::cleanup_gif_frame_dirs(const fs::path& captures, bool remove_all) {
  if (!path_exists(captures)) return 0;
  const Nanos cut = cutoff(clock_, kSevenDays);
  std::uint32_t removed = 0;
  for_each_entry(captures, [&](const fs::path& p, const std::string& name, fs::file_type type) {
    if (type != fs::file_type::directory || !name.starts_with(kFramePrefix)) return;
    if ((remove_all || is_old(p, cut)) && remove_tree(p)) {
      ++removed;
      log::debug(kTarget, "[TempCleanup] Removed gif frames dir: {}", quoted(p));
    }
  });
  return removed;
}

std::uint32_t Cleaner::cleanup_captures_folder(const fs::path& captures) {
  if (!path_exists(captures)) return 0;
  const Nanos week_cut = cutoff(clock_, kSevenDays);
  const Nanos day_cut = cutoff(clock_, kOneDay);
  std::vector<Entry> raw;
  std::vector<Entry> backgrounds;
  std::vector<Entry> others;
  auto failed = for_each_entry(captures, [&](const fs::path& p, const std::string& name, fs::file_type type) {
    if (type != fs::file_type::regular || !starts_with_any(name, kCapturePrefixes)) return;
    const auto t = mtime(p);
    if (!t) return;
    // ".raw" first: bg_1.raw is a raw frame.
    auto& list = name.ends_with(".raw") ? raw : name.starts_with("bg_") ? backgrounds : others;
    list.push_back({p, *t});
  });
  if (failed) {
    log::warn(kTarget, "[TempCleanup] Failed to read captures dir {}: {}", quoted(captures), *failed);
    return 0;
  }
  std::uint32_t removed = 0;
  removed += remove_aged(others, week_cut, "captures");
  removed += remove_aged(backgrounds, week_cut, "bg");
  removed += remove_aged(raw, day_cut, "raw");
  removed += remove_excess(backgrounds, kBackgroundLimit, "bg");
  removed += remove_excess(raw, kRawLimit, "raw");
  removed += remove_excess(others, kCaptureLimit, "captures");
  return removed;
}

std::uint32_t Cleaner::cleanup_captures_dir() {
  std::uint32_t total = 0;
  for (const auto& captures : dirs_.captures_dirs) {
    total += cleanup_captures_folder(captures);
    total += cleanup_gif_frame_dirs(captures, false);
  }
  if (total > 0) {
    log::info(kTarget, "[TempCleanup] Removed {} old file(s) from captures dir(s)", total);
  }
  return total;
}

void Cleaner::run_startup_cleanup() {
  cleanup_app_temp_dir();
  for (const auto& captures : dirs_.captures_dirs) {
    const auto removed = cleanup_gif_frame_dirs(captures, true);
    if (removed > 0) {
      log::info(kTarget, "[TempCleanup] Removed {} orphan gif frame dir(s) on startup", removed);
    }
  }
  cleanup_captures_dir();
}

void run_startup_cleanup() {
  Cleaner(standard_dirs(), [] { return std::chrono::system_clock::now(); }).run_startup_cleanup();
}

tvl_runtime::Timer start_periodic_cleanup(tvl_runtime::Runtime& runtime) {
  log::info(kTarget, "[TempCleanup] Periodic cleanup thread started (interval: 24h)");
  return runtime.every(kOneDay, [] {
    log::info(kTarget, "[TempCleanup] Running periodic cleanup...");
    Cleaner cleaner(standard_dirs(), [] { return std::chrono::system_clock::now(); });
    cleaner.cleanup_app_temp_dir();
    cleaner.cleanup_captures_dir();
  });
}

}  // namespace tavrel_lib::temp_cleanup
