#include "safety_backup.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <optional>
#include <system_error>
#include <vector>

#include "orvane_utils/log.h"
#include "tvl_db/backup_file.h"
#include "tvl_sync/sync_store.h"

namespace tvl_sync::safety_backup {
namespace {

constexpr std::string_view kSafetyBackupTarget = "tvl_sync";
constexpr std::string_view kPrefix = "tavrel-safety-";
constexpr std::string_view kSuffix = ".json";
constexpr std::size_t kStampSize = 15;  // %Y%m%d-%H%M%S

std::string utc_stamp(std::int64_t now) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:%Y%m%d-%H%M%S}", tm);
}

// A safety back-up's place in time: its stamp, then its number in that
// second (1 for the first, which carries none).
struct Place {
  std::string stamp;
  unsigned number = 1;

  auto operator<=>(const Place&) const = default;
};

std::optional<Place> place_of(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  if (name.size() < kStampSize) return std::nullopt;
  Place place{std::string(name.substr(0, kStampSize))};
  const bool stamp_ok = std::ranges::all_of(place.stamp, [i = 0](char c) mutable {
    return i++ == 8 ? c == '-' : (c >= '0' && c <= '9');
  });
  if (!stamp_ok) return std::nullopt;
  name.remove_prefix(kStampSize);
  if (name.empty()) return place;
  if (name.size() < 2 || name.front() != '-') return std::nullopt;
  name.remove_prefix(1);
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), place.number);
  if (ec != std::errc() || end != name.data() + name.size() || place.number < 2) return std::nullopt;
  return place;
}

}  // namespace

namespace {

SyncError not_written(const std::filesystem::path& path, const tvl_db::DbError& error) {
  if (error.kind == tvl_db::DbError::Kind::File) {
    return SyncError::of(SyncError::Kind::Io,
                         fmt::format("cannot write the safety back-up {}: {}", path.string(), error.detail));
  }
  return SyncError::database(error);
}

SyncResult<UnsyncedCopy> write_at(const SyncStore& db, const std::filesystem::path& path) {
  // Written as it is made, so that a large library's text is never held
  // whole beside what a download holds.
  auto written = db.backups().backup_to_unsynced_file(
      {.include_clipboard = true, .clipboard_favorites_only = false, .for_remote = true}, path);
  if (!written) return std::unexpected(not_written(path, written.error()));
  return UnsyncedCopy{path, std::move(*written)};
}

// A name for a new safety back-up in `dir`, made first.
SyncResult<std::filesystem::path> new_path(const std::filesystem::path& dir, std::int64_t now) {
  if (dir.empty()) return std::unexpected(SyncError::of(SyncError::Kind::Sync, "Cannot find data directory"));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(SyncError::of(SyncError::Kind::Io,
                                         fmt::format("cannot make the folder {}: {}", dir.string(), ec.message())));
  }
  const std::string stamp = utc_stamp(now);
  std::filesystem::path path;
  for (unsigned n = 1;; ++n) {
    const std::string name = n == 1 ? fmt::format("{}{}{}", kPrefix, stamp, kSuffix)
                                    : fmt::format("{}{}-{}{}", kPrefix, stamp, n, kSuffix);
    path = dir / name;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return path;
  }
}

}  // namespace

SyncResult<std::filesystem::path> write(const SyncStore& db, const std::filesystem::path& dir,
                                        std::int64_t now) {
  auto copy = write_unsynced(db, dir, now);
  if (!copy) return std::unexpected(std::move(copy.error()));
  if (auto committed = commit(*copy); !committed) return std::unexpected(std::move(committed.error()));
  return std::move(copy->path);
}

SyncResult<UnsyncedCopy> write_unsynced(const SyncStore& db, const std::filesystem::path& dir,
                                        std::int64_t now) {
  auto path = new_path(dir, now);
  if (!path) return std::unexpected(std::move(path.error()));
  return write_at(db, *path);
}

SyncResult<UnsyncedCopy> rewrite_unsynced(const SyncStore& db, const std::filesystem::path& path) {
  auto copy = write_at(db, path);
  if (copy) {
    orvane_utils::log::info(kSafetyBackupTarget,
                            "[Sync] Safety backup written again, the library changed meanwhile: {}",
                            path.string());
  }
  return copy;
}

SyncResult<void> commit(UnsyncedCopy& copy) {
  if (auto committed = copy.file.commit(); !committed) return std::unexpected(not_written(copy.path, committed.error()));
  orvane_utils::log::info(kSafetyBackupTarget, "[Sync] Safety backup written before download: {}",
                          copy.path.string());
  return {};
}

void prune(const std::filesystem::path& dir, std::size_t keep) {
  std::vector<std::pair<Place, std::filesystem::path>> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec) || entry.is_symlink(type_ec)) continue;
    if (auto place = place_of(entry.path().filename().string())) found.emplace_back(std::move(*place), entry.path());
  }
  if (found.size() <= keep) return;
  std::ranges::sort(found, std::greater{}, &decltype(found)::value_type::first);
  for (std::size_t i = keep; i < found.size(); ++i) {
    std::error_code removed;
    std::filesystem::remove(found[i].second, removed);
    if (removed) {
      orvane_utils::log::warn(kSafetyBackupTarget,
                              "[Sync] Could not remove the old safety backup {}: {}",
                              found[i].second.string(), removed.message());
    }
  }
}

}  // namespace tvl_sync::safety_backup
