#include "tavrel_lib/capture/gif_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "orvane_utils/log.h"

namespace tavrel_lib::capture {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExportTarget = "tavrel_lib::capture::gif_export";

// Whole components: /a/b holds /a/b and /a/b/c, not /a/bc.
bool lies_under(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return fs::path(entry->pw_dir);
  }
  return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool accepted_extension(tvl_models::ExportFormat format, const std::string& lowered) {
  using tvl_models::ExportFormat;
  switch (format) {
    case ExportFormat::kGif: return lowered == "gif";
    case ExportFormat::kApng: return lowered == "png" || lowered == "apng";
    case ExportFormat::kMp4: return lowered == "mp4";
    case ExportFormat::kWebp: return lowered == "webp";
  }
  return false;
}

}  // namespace

namespace gif {

std::expected<std::optional<fs::path>, std::string> path_allowed_for_gif(const fs::path& path,
                                                                         const fs::path& captures_dir) {
  std::error_code ec;
  const auto canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return std::unexpected(fmt::format("Path resolve: {}", ec.message()));
  const auto base = fs::canonical(captures_dir, ec);
  if (ec) return std::unexpected(fmt::format("Base resolve: {}", ec.message()));
  if (lies_under(canonical, base)) return canonical;
  const auto home = home_folder();
  if (!home) return std::nullopt;
  const auto home_base = fs::canonical(*home, ec);
  if (ec) return std::nullopt;
  if (lies_under(canonical, home_base)) return canonical;
  return std::nullopt;
}

std::expected<fs::path, std::string> allowed_input(std::string_view path, const fs::path& captures_dir,
                                                   std::string_view refusal) {
  auto allowed = path_allowed_for_gif(fs::path(path), captures_dir);
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  if (!*allowed) return std::unexpected(std::string(refusal));
  std::error_code ec;
  if (!fs::exists(**allowed, ec)) return std::unexpected(fmt::format("File not found: {}", path));
  return std::move(**allowed);
}

fs::path unique_output_path(const fs::path& dir, std::string_view prefix, std::string_view extension,
                            const std::function<std::chrono::system_clock::time_point()>& wall) {
  static std::mutex mutex;
  static std::set<std::string> given;
  const auto now = wall ? wall() : std::chrono::system_clock::now();
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const auto ms = since > 0 ? since : 0;
  std::lock_guard lock(mutex);
  for (std::uint32_t n = 0;; ++n) {
    const auto name = n == 0 ? fmt::format("{}{}{}", prefix, ms, extension)
                             : fmt::format("{}{}_{}{}", prefix, ms, n, extension);
    auto path = dir / name;
    std::error_code ec;
    if (given.contains(path.string()) || fs::exists(path, ec)) continue;
    given.insert(path.string());
    return path;
  }
}

}  // namespace gif

namespace gif_export {

std::string_view format_extension(tvl_models::ExportFormat format) {
  using tvl_models::ExportFormat;
  switch (format) {
    case ExportFormat::kGif: return "gif";
    case ExportFormat::kApng: return "png";
    case ExportFormat::kMp4: return "mp4";
    case ExportFormat::kWebp: return "webp";
  }
  return "gif";
}

std::expected<fs::path, std::string> resolve_output_path(std::string_view output_path, tvl_models::ExportFormat format,
                                                         const fs::path& captures_dir) {
  const auto text = trimmed(output_path);
  if (text.empty()) return std::unexpected(std::string("Output path is empty"));
  fs::path path{std::string(text)};
  if (!path.is_absolute()) return std::unexpected(fmt::format("Output path must be absolute: {}", text));
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::unexpected(fmt::format("Output path is a directory: {}", text));
  const auto extension = path.extension().string();
  if (extension.size() < 2 || !accepted_extension(format, ascii_lower(extension.substr(1)))) {
    path.replace_extension(format_extension(format));
    orvane_utils::log::info(kExportTarget, "[Capture] export output extension normalized: {} -> {}", text,
                            path.string());
  }
  // The place is checked before any folder is made for it, so that a
  // refused path leaves nothing behind.
  auto allowed = gif::path_allowed_for_gif(path, captures_dir);
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  if (!*allowed) return std::unexpected(std::string("Output path not under captures or home"));
  const auto parent = (*allowed)->parent_path();
  if (!parent.empty() && !fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(fmt::format("Failed to create output directory: {}", ec.message()));
  }
  // Made now, the folders may hold a link made since: resolve once more.
  auto settled = gif::path_allowed_for_gif(**allowed, captures_dir);
  if (!settled) return std::unexpected(std::move(settled.error()));
  if (!*settled) return std::unexpected(std::string("Output path not under captures or home"));
  if (fs::is_directory(**settled, ec)) return std::unexpected(fmt::format("Output path is a directory: {}", text));
  return std::move(**settled);
}

}  // namespace gif_export
}  // namespace tavrel_lib::capture
