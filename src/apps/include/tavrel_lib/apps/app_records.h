#pragma once

// The application list's records: one installed application as the pages
// list it (`AppEntry`), its icon as a data URL (`AppIcon`), and the cache
// file's content (`DiskCache`); how an entry is made from a record of the
// lister, the key that tells when two paths name one application, and the
// cache file's JSON, written compact and read strictly (an invalid file
// reads as none at all). Plain values; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_lib::apps {

// What a lister reports of one application: its display name, the path
// that names it (a desktop entry's file, a bundle's folder), and the icon
// file and executable it found, each as the file system's bytes.
struct ListedApp {
  std::string name;
  std::string path;
  std::optional<std::string> icon_path;
  std::optional<std::string> executable_path;
  friend bool operator==(const ListedApp&, const ListedApp&) = default;
};

struct AppIcon {
  std::optional<std::string> image_data;  // "data:<type>;base64,…"
  friend bool operator==(const AppIcon&, const AppIcon&) = default;
};

struct AppEntry {
  std::string name;
  std::string path;
  std::optional<AppIcon> icon;
  std::optional<std::string> icon_path;
  friend bool operator==(const AppEntry&, const AppEntry&) = default;
};

struct DiskCache {
  std::vector<AppEntry> apps;
  std::uint64_t cached_at = 0;  // seconds since the epoch
  friend bool operator==(const DiskCache&, const DiskCache&) = default;
};

// The cache counts as stale past one day.
inline constexpr std::uint64_t kDiskCacheMaxAgeSecs = 86400;

// Whether a file written at `cached_at` is stale at `now` (both seconds
// since the epoch): its age above a day; a time in the future is fresh.
bool is_stale(std::uint64_t cached_at, std::uint64_t now);

// A path's bytes as text: ill-formed UTF-8 becomes U+FFFD.
std::string path_text(std::string_view bytes);

// `text` without an icon-index suffix (",0", ",-1", a bare ","), else as
// it is.
std::string strip_icon_index(std::string_view text);

// The icon file an entry names: the icon path without its index when that
// exists, else the icon path itself when it exists, else the executable
// path, else none.
std::optional<std::string> resolve_icon_path(const ListedApp& app);

AppEntry to_app_entry(const ListedApp& app);

// The comparison key of a path: backslashes as slashes, trailing slashes
// gone, lower case by the full Unicode mapping.
std::string path_key(std::string_view path);

// The first entry of each path key, in order.
std::vector<AppEntry> dedupe_entries(std::vector<AppEntry> entries);

// Compact JSON, keys in the records' order, absent values as null.
std::string write_entries(const std::vector<AppEntry>& entries);
std::string write_icon(const AppIcon& icon);
std::string write_disk_cache(const DiskCache& cache);

// The cache file's text as a `DiskCache`: each record as an object or as
// an array of its fields by position; unknown keys skipped; a field given
// twice, a value of the wrong kind, a missing required field or text after
// the value reject the whole file.
std::optional<DiskCache> read_disk_cache(std::string_view text);

}  // namespace tavrel_lib::apps
