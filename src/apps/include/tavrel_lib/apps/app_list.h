#pragma once

// The installed applications as the pages see them: the last list in
// memory and in the cache file `app_cache.json`, answered at once (from
// memory, else the file, else an empty list) while one refresh worker
// scans in the background; the icon of one application as a PNG data URL
// within five seconds, from a small pool of icon workers and a cache of the
// 64 icons used last; and launching an application of the list.
//
// Thread safety: every member may be called from any thread. `stop` joins
// the workers; the list outlives every call it started on them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/apps/app_records.h"

namespace tavrel_lib::apps {

// An icon's pixels, 8-bit RGBA rows top down.
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Where applications come from and how they start: the desktop's entries,
// bundles in folders, a test's scripted list.
class AppLister {
 public:
  virtual ~AppLister() = default;
  // Every installed application, in the lister's order; the error's text
  // when the scan failed.
  virtual std::expected<std::vector<ListedApp>, std::string> scan() = 0;
  // The record of the application at `path` when it is one (a bundle, a
  // desktop entry) whether listed or not.
  virtual std::optional<ListedApp> record_from_path(const std::string& path) = 0;
  // The icon of an image file or bundle at `path`.
  virtual std::optional<IconImage> icon_from_path(const std::string& path) = 0;
  // Starts `app` (a record of the last scan) as the desktop starts it,
  // never through a shell; the system's error text when it did not start.
  virtual std::expected<void, std::string> launch(const ListedApp& app) = 0;
};

// PNG of `image` as "data:image/png;base64,…"; none for an empty image or
// a failed encoding.
std::optional<std::string> png_data_url(const IconImage& image);

struct AppListOptions {
  std::shared_ptr<AppLister> lister;
  // The cache file (`cache_file_path`).
  std::filesystem::path cache_file;
  // Seconds since the epoch; the system clock unless a test sets it.
  std::function<std::uint64_t()> now;
  // How long `get_app_icon` waits for its worker.
  std::chrono::milliseconds icon_timeout = std::chrono::seconds(5);
  // How long an icon's lookup waits for a list still being made, and how
  // often it looks.
  std::chrono::milliseconds list_wait = std::chrono::milliseconds(1500);
  std::chrono::milliseconds list_poll = std::chrono::milliseconds(80);
  // Icon workers, and icon requests that may wait for one (a picker asks
  // for every row's at once); a request beyond them answers null at once.
  int icon_workers = 4;
  std::size_t icon_queue = 1024;
  // Finished icons kept, the least recently used given up first.
  std::size_t icon_cache = 64;
};

// "<cache folder>/app_cache.json".
std::filesystem::path cache_file_path(const std::filesystem::path& cache_folder);

class AppList {
 public:
  explicit AppList(AppListOptions options);
  ~AppList();
  AppList(const AppList&) = delete;
  AppList& operator=(const AppList&) = delete;

  // The start-up load: the file's list (without duplicates) in memory at
  // once; a refresh when there is no file or it is stale.
  void init_cache();
  // The list now: memory, else the file (a refresh when it is stale), else
  // empty with a refresh started.
  std::vector<AppEntry> get_app_list();
  // Starts the refresh worker, or, while it runs, asks it for one more
  // pass. Never waits.
  void schedule_background_refresh();
  // The records of the last scan.
  std::vector<ListedApp> app_list_snapshot() const;
  // The icon of the application `path` names (listed, or a bundle on
  // disk), within the icon time-out; none otherwise. Never fails.
  std::optional<AppIcon> get_app_icon(const std::string& path);
  // Starts the listed application `path` names (after trimming white
  // space): "path is empty", "path does not exist: <path>", "Not a listed
  // application: <path>", or "Failed to launch app: <reason>".
  std::expected<void, std::string> launch_app(std::string_view path);
  // Whether a refresh worker is running now.
  bool refresh_in_flight() const;
  // Scans run so far (for tests and logs).
  std::uint64_t passes() const;
  // Waits until no refresh runs, at most `limit`; whether none does.
  bool wait_idle(std::chrono::milliseconds limit) const;
  // Ends the workers: a scan under way finishes, queued icon requests
  // answer null. Later calls do nothing.
  void stop();

 private:
  struct Impl;
  const std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel_lib::apps
