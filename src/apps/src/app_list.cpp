#include "tavrel_lib/apps/app_list.h"

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "file_io.h"
#include "orvane_utils/log.h"
#include "pasteboard/pasteboard.h"

namespace tavrel_lib::apps {
namespace {

constexpr std::string_view kListTarget = "tavrel_lib::apps";

std::uint64_t system_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return out;
}

// ICU's UTF-8 macros cast in C style.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
// `text` without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text) {
  const char* bytes = text.data();
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}
#pragma GCC diagnostic pop

bool matches(const ListedApp& app, const std::string& key) {
  if (path_key(path_text(app.path)) == key) return true;
  if (app.executable_path && path_key(path_text(*app.executable_path)) == key) return true;
  if (app.icon_path) {
    const std::string text = path_text(*app.icon_path);
    if (path_key(text) == key || path_key(strip_icon_index(text)) == key) return true;
  }
  return false;
}

// Icon files sent as they are stay below this size.
constexpr std::uintmax_t kIconFileLimit = 4u << 20;

// The data URL of a PNG or ICO file sent as it is on disk. The type is
// told before the file is read, so an executable named as the icon is
// never read whole.
std::optional<std::string> file_data_url(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kIconFileLimit) return std::nullopt;
  std::string_view type;
  if (path.ends_with(".png")) {
    type = "image/png";
  } else if (path.ends_with(".ico")) {
    type = "image/x-icon";
  } else {
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    if (!in.read(head, sizeof head) || std::string_view(head, sizeof head) != "\x89PNG")
      return std::nullopt;
    type = "image/png";
  }
  const auto bytes = detail::read_file(path);
  if (!bytes) return std::nullopt;
  return "data:" + std::string(type) + ";base64," + base64(*bytes);
}

}  // namespace

std::optional<std::string> png_data_url(const IconImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return std::nullopt;
  }
  const auto png = pasteboard::encode_png({image.width, image.height, image.rgba});
  if (!png) return std::nullopt;
  return "data:image/png;base64," + base64(*png);
}

std::filesystem::path cache_file_path(const std::filesystem::path& cache_folder) {
  return cache_folder / "app_cache.json";
}

struct AppList::Impl {
  explicit Impl(AppListOptions o) : options(std::move(o)) {
    if (!options.now) options.now = system_now;
  }

  AppListOptions options;

  mutable std::shared_mutex cache_mutex;
  std::optional<std::vector<AppEntry>> apps;

  mutable std::shared_mutex context_mutex;
  std::vector<ListedApp> records;

  std::atomic<bool> in_flight{false};
  std::atomic<bool> pending{false};
  std::atomic<std::uint64_t> passes{0};
  std::mutex worker_mutex;
  std::thread worker;
  bool stopped = false;  // under worker_mutex

  // The icon workers and their queue.
  struct IconJob {
    std::string path;
    std::shared_ptr<std::promise<std::optional<AppIcon>>> answer;
  };
  std::mutex icon_mutex;
  std::condition_variable icon_ready;
  std::deque<IconJob> icon_jobs;
  std::vector<std::thread> icon_threads;
  bool icons_stopped = false;

  // The icons used last, the most recent first.
  std::mutex lru_mutex;
  std::list<std::pair<std::string, std::string>> lru;
  std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator>
      lru_index;

  // --- the list ------------------------------------------------------------

  std::optional<DiskCache> load_disk_cache() const {
    const auto text = detail::read_file(options.cache_file);
    if (!text) return std::nullopt;
    return read_disk_cache(*text);
  }

  void save_disk_cache(const std::vector<AppEntry>& list) const {
    std::error_code ec;
    std::filesystem::create_directories(options.cache_file.parent_path(), ec);
    const std::string text = write_disk_cache({list, options.now()});
    // Written beside and renamed over: a reader never sees half a file.
    const auto part = std::filesystem::path(options.cache_file).concat(".part");
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out << text;
      out.flush();
      if (!out) {
        orvane_utils::log::error(kListTarget, "[ApplicationsPlugin] Failed to write cache: {}",
                                 std::strerror(errno));
        std::filesystem::remove(part, ec);
        return;
      }
    }
    std::filesystem::rename(part, options.cache_file, ec);
    if (ec) {
      orvane_utils::log::error(kListTarget, "[ApplicationsPlugin] Failed to write cache: {}",
                               ec.message());
      std::filesystem::remove(part, ec);
      return;
    }
    orvane_utils::log::debug(kListTarget, "[ApplicationsPlugin] Cache saved to disk");
  }

  static std::vector<AppEntry> dedupe(std::vector<AppEntry> list) {
    const std::size_t before = list.size();
    auto kept = dedupe_entries(std::move(list));
    if (kept.size() != before) {
      orvane_utils::log::info(
          kListTarget, "[ApplicationsPlugin] Deduped app list by real path: {} -> {} entries",
          before, kept.size());
    }
    return kept;
  }

  std::vector<AppEntry> fetch_app_list() const {
    orvane_utils::log::debug(kListTarget, "[ApplicationsPlugin] Fetching app list...");
    std::shared_lock lock(context_mutex);
    std::vector<AppEntry> entries;
    entries.reserve(records.size());
    for (const auto& record : records) entries.push_back(to_app_entry(record));
    return dedupe(std::move(entries));
  }

  void store(std::vector<AppEntry> list) {
    std::unique_lock lock(cache_mutex);
    apps = std::move(list);
  }

  // One scan and what follows it.
  void one_pass() {
    orvane_utils::log::debug(kListTarget, "[ApplicationsPlugin] Starting background refresh...");
    {
      std::unique_lock lock(context_mutex);
      std::expected<std::vector<ListedApp>, std::string> scanned;
      passes.fetch_add(1);
      try {
        scanned = options.lister->scan();
      } catch (const std::exception& e) {
        scanned = std::unexpected(std::string(e.what()));
      }
      if (!scanned) {
        orvane_utils::log::error(kListTarget, "[ApplicationsPlugin] Failed to refresh apps: {}",
                                 scanned.error());
        return;
      }
      records = std::move(*scanned);
    }
    auto list = fetch_app_list();
    store(list);
    save_disk_cache(list);
    orvane_utils::log::info(kListTarget, "[ApplicationsPlugin] Cache refreshed in background");
  }

  void run_background_refresh() {
    try {
      for (;;) {
        one_pass();
        if (pending.exchange(false)) {
          orvane_utils::log::debug(kListTarget,
                                   "[ApplicationsPlugin] Running coalesced background refresh");
          continue;
        }
        in_flight.store(false);
        // A request that still saw the flag set after the check above:
        // this thread runs it, unless another worker has claimed it.
        if (pending.exchange(false) && !in_flight.exchange(true)) continue;
        return;
      }
    } catch (...) {
      // Whatever ended the pass, a later request must be able to start one.
      in_flight.store(false);
      orvane_utils::log::error(kListTarget,
                               "[ApplicationsPlugin] Background refresh ended abnormally");
    }
  }

  void schedule_background_refresh() {
    if (in_flight.exchange(true)) {
      pending.store(true);
      orvane_utils::log::debug(
          kListTarget, "[ApplicationsPlugin] Background refresh already in flight; coalesced");
      return;
    }
    std::lock_guard lock(worker_mutex);
    if (stopped) {
      in_flight.store(false);
      return;
    }
    // The one before has cleared the flag: it is at its end.
    if (worker.joinable()) worker.join();
    try {
      worker = std::thread([this] { run_background_refresh(); });
    } catch (const std::system_error& e) {
      in_flight.store(false);
      orvane_utils::log::error(
          kListTarget, "[ApplicationsPlugin] Failed to start the refresh worker: {}", e.what());
    }
  }

  std::vector<ListedApp> snapshot() const {
    std::shared_lock lock(context_mutex);
    return records;
  }

  // --- icons ---------------------------------------------------------------

  std::optional<std::string> cached_icon(const std::string& key) {
    std::lock_guard lock(lru_mutex);
    const auto found = lru_index.find(key);
    if (found == lru_index.end()) return std::nullopt;
    lru.splice(lru.begin(), lru, found->second);
    return found->second->second;
  }

  void remember_icon(const std::string& key, std::string url) {
    std::lock_guard lock(lru_mutex);
    if (const auto found = lru_index.find(key); found != lru_index.end()) {
      found->second->second = std::move(url);
      lru.splice(lru.begin(), lru, found->second);
      return;
    }
    while (!lru.empty() && lru.size() >= options.icon_cache) {
      lru_index.erase(lru.back().first);
      lru.pop_back();
    }
    lru.emplace_front(key, std::move(url));
    lru_index[key] = lru.begin();
  }

  std::optional<std::string> app_icon_data_url(const ListedApp& record) const {
    if (record.icon_path) {
      if (const auto image = options.lister->icon_from_path(*record.icon_path))
        return png_data_url(*image);
    }
    const auto resolved = resolve_icon_path(record);
    if (!resolved) return std::nullopt;
    if (const auto image = options.lister->icon_from_path(*resolved)) {
      if (auto url = png_data_url(*image)) return url;
    }
    return file_data_url(*resolved);
  }

  std::optional<std::string> find_app_icon(const std::vector<ListedApp>& list,
                                           const std::string& key) const {
    for (const auto& record : list) {
      if (matches(record, key)) return app_icon_data_url(record);
    }
    return std::nullopt;
  }

  std::optional<AppIcon> load_icon_data_url(const std::string& path) {
    const std::string key = path_key(path);
    if (auto hit = cached_icon(key)) return AppIcon{std::move(*hit)};
    auto url = find_app_icon(snapshot(), key);
    if (!url && detail::path_exists(path)) {
      if (const auto record = options.lister->record_from_path(path))
        url = app_icon_data_url(*record);
    }
    if (!url && snapshot().empty()) {
      const auto since = std::chrono::steady_clock::now();
      for (;;) {
        if (const auto list = snapshot(); !list.empty()) {
          url = find_app_icon(list, key);
          break;
        }
        if (std::chrono::steady_clock::now() - since >= options.list_wait) break;
        if (!in_flight.load()) schedule_background_refresh();
        std::this_thread::sleep_for(options.list_poll);
      }
    }
    if (!url) return std::nullopt;
    remember_icon(key, *url);
    return AppIcon{std::move(*url)};
  }

  void icon_worker() {
    for (;;) {
      IconJob job;
      {
        std::unique_lock lock(icon_mutex);
        icon_ready.wait(lock, [&] { return icons_stopped || !icon_jobs.empty(); });
        if (icons_stopped) return;
        job = std::move(icon_jobs.front());
        icon_jobs.pop_front();
      }
      std::optional<AppIcon> icon;
      try {
        icon = load_icon_data_url(job.path);
      } catch (const std::exception& e) {
        orvane_utils::log::warn(kListTarget, "[ApplicationsPlugin] icon of {} failed: {}", job.path,
                                e.what());
      }
      job.answer->set_value(std::move(icon));
    }
  }

  // The job's answer, or none when the queue is full or the pool stopped.
  std::optional<std::future<std::optional<AppIcon>>> enqueue_icon(const std::string& path) {
    std::lock_guard lock(icon_mutex);
    if (icons_stopped || icon_jobs.size() >= options.icon_queue) return std::nullopt;
    if (icon_threads.empty()) {
      for (int i = 0; i < std::max(1, options.icon_workers); ++i)
        icon_threads.emplace_back([this] { icon_worker(); });
    }
    auto answer = std::make_shared<std::promise<std::optional<AppIcon>>>();
    auto future = answer->get_future();
    icon_jobs.push_back({path, std::move(answer)});
    icon_ready.notify_one();
    return future;
  }

  void stop() {
    {
      std::lock_guard lock(icon_mutex);
      icons_stopped = true;
      for (auto& job : icon_jobs) job.answer->set_value(std::nullopt);
      icon_jobs.clear();
    }
    icon_ready.notify_all();
    for (auto& thread : icon_threads) {
      if (thread.joinable()) thread.join();
    }
    std::thread ending;
    {
      std::lock_guard lock(worker_mutex);
      stopped = true;
      ending = std::move(worker);
    }
    // A pass under way ends after its scan; a pending one is dropped.
    pending.store(false);
    if (ending.joinable()) ending.join();
  }
};

AppList::AppList(AppListOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

AppList::~AppList() {
  impl_->stop();
}

void AppList::init_cache() {
  const auto file = impl_->load_disk_cache();
  if (!file) {
    orvane_utils::log::info(kListTarget,
                            "[ApplicationsPlugin] No disk cache; fetching app list in background");
    impl_->schedule_background_refresh();
    return;
  }
  const bool stale = is_stale(file->cached_at, impl_->options.now());
  auto list = Impl::dedupe(file->apps);
  if (stale) {
    orvane_utils::log::debug(kListTarget,
                             "[ApplicationsPlugin] Disk cache is stale ({} apps), keeping for "
                             "instant UI; refreshing in background",
                             list.size());
  } else {
    orvane_utils::log::info(kListTarget, "[ApplicationsPlugin] Loaded {} apps from disk cache",
                            list.size());
  }
  impl_->store(std::move(list));
  if (stale) impl_->schedule_background_refresh();
}

std::vector<AppEntry> AppList::get_app_list() {
  {
    std::shared_lock lock(impl_->cache_mutex);
    if (impl_->apps) {
      orvane_utils::log::debug(kListTarget, "[ApplicationsPlugin] Returning cached list ({} apps)",
                               impl_->apps->size());
      return *impl_->apps;
    }
  }
  const auto file = impl_->load_disk_cache();
  if (!file) {
    orvane_utils::log::debug(kListTarget,
                             "[ApplicationsPlugin] get_app_list: no cache yet, returning empty "
                             "(background fill in progress)");
    impl_->schedule_background_refresh();
    return {};
  }
  auto list = Impl::dedupe(file->apps);
  {
    // A list a worker stored meanwhile is newer than the file's.
    std::unique_lock lock(impl_->cache_mutex);
    if (!impl_->apps) impl_->apps = list;
  }
  if (is_stale(file->cached_at, impl_->options.now())) {
    orvane_utils::log::debug(
        kListTarget,
        "[ApplicationsPlugin] get_app_list: disk stale, scheduling background refresh");
    impl_->schedule_background_refresh();
  }
  return list;
}

void AppList::schedule_background_refresh() {
  impl_->schedule_background_refresh();
}

std::vector<ListedApp> AppList::app_list_snapshot() const {
  return impl_->snapshot();
}

std::optional<AppIcon> AppList::get_app_icon(const std::string& path) {
  auto answer = impl_->enqueue_icon(path);
  if (!answer) {
    orvane_utils::log::debug(
        kListTarget, "[ApplicationsPlugin] get_app_icon: too many icons asked for; none for {}",
        path);
    return std::nullopt;
  }
  if (answer->wait_for(impl_->options.icon_timeout) == std::future_status::ready)
    return answer->get();
  orvane_utils::log::warn(kListTarget, "[ApplicationsPlugin] get_app_icon timed out for path: {}",
                          path);
  return std::nullopt;
}

std::expected<void, std::string> AppList::launch_app(std::string_view path) {
  const std::string trimmed(trim_unicode(path));
  if (trimmed.empty()) return std::unexpected(std::string("path is empty"));
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(trimmed), ec)) {
    return std::unexpected("path does not exist: " + trimmed);
  }
  // Only what the list shows starts: a page cannot run an arbitrary file.
  const std::string key = path_key(trimmed);
  std::optional<ListedApp> record;
  for (auto& listed : impl_->snapshot()) {
    if (path_key(path_text(listed.path)) == key) {
      record = std::move(listed);
      break;
    }
  }
  if (!record) {
    bool shown = false;
    {
      std::shared_lock lock(impl_->cache_mutex);
      if (impl_->apps) {
        shown = std::ranges::any_of(*impl_->apps,
                                    [&](const AppEntry& e) { return path_key(e.path) == key; });
      }
    }
    if (shown) record = impl_->options.lister->record_from_path(trimmed);
    if (!record) return std::unexpected("Not a listed application: " + trimmed);
  }
  if (auto launched = impl_->options.lister->launch(*record); !launched) {
    return std::unexpected("Failed to launch app: " + launched.error());
  }
  orvane_utils::log::info(kListTarget, "[ApplicationsPlugin] launch_app: {}", trimmed);
  return {};
}

bool AppList::refresh_in_flight() const {
  return impl_->in_flight.load();
}

std::uint64_t AppList::passes() const {
  return impl_->passes.load();
}

bool AppList::wait_idle(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (impl_->in_flight.load()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void AppList::stop() {
  impl_->stop();
}

}  // namespace tavrel_lib::apps
