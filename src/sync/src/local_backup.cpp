// One local back-up: the document, its file and the pruning of the series.

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tavrel_lib/sync/local_backup.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tavrel_lib::sync::local_backup {
namespace {

constexpr std::string_view kLocalBackupTarget = "tavrel_lib::local_backup";
constexpr std::string_view kPrefix = "tavrel-backup-";
constexpr std::string_view kSuffix = ".json";
constexpr std::string_view kStampForm = "YYYYMMDD-HHMMSS";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr auto kBackupResultSchema = tvl_models::json::schema<LocalBackupResult>(
    "LocalBackupResult", tvl_models::json::required("success", &LocalBackupResult::success),
    tvl_models::json::required("message", &LocalBackupResult::message),
    tvl_models::json::required("path", &LocalBackupResult::path),
    tvl_models::json::required("timestamp", &LocalBackupResult::timestamp));

}  // namespace

void write_json(tvl_models::json::Writer& w, const LocalBackupResult& value) {
  tvl_models::json::write_record(w, value, kBackupResultSchema);
}
std::string describe_json(tvl_models::json::TypeScript& ts, const LocalBackupResult*) {
  return tvl_models::json::describe_record(ts, kBackupResultSchema);
}

std::string to_json(const LocalBackupResult& result) { return tvl_models::json::write_text(result); }

std::string backup_file_name(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{}{:%Y%m%d-%H%M%S}{}", kPrefix, tm, kSuffix);
}

bool is_backup_file_name(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  if (name.size() != kStampForm.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (kStampForm[i] == '-' ? name[i] != '-' : !is_digit(name[i])) return false;
  }
  return true;
}

std::int32_t effective_interval(std::int32_t configured) { return std::max(configured, std::int32_t{300}); }

std::int32_t kept_count(std::int32_t configured) { return std::clamp(configured, std::int32_t{1}, std::int32_t{500}); }

void prune(const std::filesystem::path& dir, std::int32_t keep) {
  using Stamp = std::optional<std::filesystem::file_time_type>;
  std::vector<std::pair<Stamp, std::filesystem::path>> found;
  std::error_code ec;
  std::filesystem::directory_iterator entries(dir, ec);
  if (ec) return;
  for (const auto& entry : entries) {
    std::error_code type_ec;
    // A link is never the program's own file, whatever its name.
    if (entry.is_symlink(type_ec) || !entry.is_regular_file(type_ec)) continue;
    if (!is_backup_file_name(entry.path().filename().string())) continue;
    std::error_code time_ec;
    const auto modified = entry.last_write_time(time_ec);
    found.emplace_back(time_ec ? Stamp{} : Stamp{modified}, entry.path());
  }
  const auto kept = static_cast<std::size_t>(kept_count(keep));
  if (found.size() <= kept) return;
  // An unreadable time sorts first (nullopt is the least): such a file is
  // taken for the oldest.
  std::ranges::stable_sort(found, {}, &decltype(found)::value_type::first);
  for (std::size_t i = 0; i + kept < found.size(); ++i) {
    std::error_code removed;
    std::filesystem::remove(found[i].second, removed);
    if (removed) {
      orvane_utils::log::warn(kLocalBackupTarget, "[LocalBackup] Failed to remove old backup \"{}\": {}",
                              found[i].second.string(), removed.message());
    }
  }
}

std::expected<LocalBackupResult, std::string> perform_backup(const tvl_sync::SyncStore& store,
                                                             std::string_view dir,
                                                             const Clock& clock) {
  const std::filesystem::path folder{std::string(orvane_utils::text::trim(dir))};
  if (folder.empty()) return std::unexpected("backup directory is empty");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("Failed to create backup directory: " + ec.message());
  auto config = store.settings().get_config();
  if (!config) return std::unexpected("Failed to read config for backup: " + config.error().text());
  // The clock is read once, before the document is made: the file's name
  // must be known before its first part is written.
  const auto now = std::chrono::floor<std::chrono::seconds>(clock());
  const auto path = folder / backup_file_name(now);
  // The document is asked for in its final form (the store writes it
  // pretty, members in byte order at every level, no final line feed) and
  // written to the file in parts as it is made, so a large history is
  // never held as a tree nor as one text.
  const bool clipboard = config->local_backup_include_clipboard;
  auto written = store.backups().backup_to_file({.include_clipboard = clipboard,
                                    .clipboard_favorites_only =
                                        clipboard && config->local_backup_clipboard_favorites_only,
                                    .for_remote = true,
                                    .include_library = config->local_backup_include_snippets,
                                    .include_clipboard_config = false},
                                   path);
  if (!written) {
    if (written.error().kind == tvl_db::DbError::Kind::File) {
      return std::unexpected("Failed to write backup file: " + written.error().detail);
    }
    return std::unexpected("Failed to backup database: " + written.error().text());
  }
  prune(folder, config->local_backup_max_count);
  return LocalBackupResult{.success = true,
                           .message = "Local backup completed",
                           .path = path.string(),
                           .timestamp = now.time_since_epoch().count()};
}

}  // namespace tavrel_lib::sync::local_backup
