#include "tavrel_lib/apps/app_records.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <unordered_set>

#include "file_io.h"
#include "orvane_utils/bounded_json.h"
#include "orvane_utils/text.h"

namespace tavrel_lib::apps {
namespace {

using nlohmann::json;

// nlohmann's objects sort their keys; the cache file keeps the records'
// order, so each record is written by hand around nlohmann's string escapes.
std::string quoted(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string optional_quoted(const std::optional<std::string>& text) {
  return text ? quoted(*text) : "null";
}

void write_icon_into(const AppIcon& icon, std::string& out) {
  out += "{\"image_data\":";
  out += optional_quoted(icon.image_data);
  out += '}';
}

void write_entry_into(const AppEntry& entry, std::string& out) {
  out += "{\"name\":";
  out += quoted(entry.name);
  out += ",\"path\":";
  out += quoted(entry.path);
  out += ",\"icon\":";
  if (entry.icon) {
    write_icon_into(*entry.icon, out);
  } else {
    out += "null";
  }
  out += ",\"icon_path\":";
  out += optional_quoted(entry.icon_path);
  out += '}';
}

void write_entries_into(const std::vector<AppEntry>& entries, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    write_entry_into(entries[i], out);
  }
  out += ']';
}

// --- reading -----------------------------------------------------------------

// The member the reader adds to an object whose field keys repeat: a key
// no parsed document can hold (it is not UTF-8).
const std::string kRepeated = "\xff";

// One field of a record: where it is, whether it was given, and whether
// it was given twice.
class Fields {
 public:
  // `names` in the record's order; `required_in_array` how many leading
  // positions an array must hold.
  Fields(const json& value, std::initializer_list<const char*> names, std::size_t required_in_array)
      : value_(value), names_(names) {
    if (value.is_array()) {
      ok_ = value.size() <= names_.size() && value.size() >= required_in_array;
    } else if (value.is_object()) {
      ok_ = true;
      if (const auto repeated = value.find(kRepeated); repeated != value.end()) {
        for (const auto& key : *repeated) {
          for (const char* name : names_) {
            if (key == name) ok_ = false;
          }
        }
      }
    }
  }
  bool ok() const { return ok_; }
  // The field's value, or null when not given.
  const json* get(std::size_t index) const {
    if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
    const auto it = value_.find(names_[index]);
    return it == value_.end() ? nullptr : &*it;
  }

 private:
  const json& value_;
  std::vector<const char*> names_;
  bool ok_ = false;
};

bool read_optional_text(const json* value, std::optional<std::string>& out) {
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

std::optional<AppIcon> read_icon(const json& value) {
  const Fields fields(value, {"image_data"}, 1);
  if (!fields.ok()) return std::nullopt;
  AppIcon icon;
  if (!read_optional_text(fields.get(0), icon.image_data)) return std::nullopt;
  return icon;
}

std::optional<AppEntry> read_entry(const json& value) {
  // An array holds name, path and icon at least; icon_path may be left off.
  const Fields fields(value, {"name", "path", "icon", "icon_path"}, 3);
  if (!fields.ok()) return std::nullopt;
  AppEntry entry;
  const json* name = fields.get(0);
  const json* path = fields.get(1);
  if (name == nullptr || !name->is_string() || path == nullptr || !path->is_string())
    return std::nullopt;
  entry.name = name->get<std::string>();
  entry.path = path->get<std::string>();
  if (const json* icon = fields.get(2); icon != nullptr && !icon->is_null()) {
    auto read = read_icon(*icon);
    if (!read) return std::nullopt;
    entry.icon = std::move(*read);
  }
  if (!read_optional_text(fields.get(3), entry.icon_path)) return std::nullopt;
  return entry;
}

// The tree of `text` with every object whose keys repeat marked with the
// repeated keys under `kRepeated`; none when it is not one JSON value.
std::optional<json> parse_marking_repeats(std::string_view text) {
  std::vector<std::set<std::string>> keys;
  std::vector<std::vector<std::string>> repeated;
  bool too_deep = false;
  json::parser_callback_t note = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth >= orvane_utils::json::kNestingAllowance) too_deep = true;
    switch (event) {
      case json::parse_event_t::object_start:
        keys.emplace_back();
        repeated.emplace_back();
        break;
      case json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) {
          repeated.back().push_back(parsed.get<std::string>());
        }
        break;
      case json::parse_event_t::object_end:
        if (!repeated.empty()) {
          if (!repeated.back().empty()) parsed[kRepeated] = repeated.back();
          keys.pop_back();
          repeated.pop_back();
        }
        break;
      default:
        break;
    }
    return !too_deep;
  };
  json tree = json::parse(text.begin(), text.end(), note, false);
  if (tree.is_discarded() || too_deep) return std::nullopt;
  return tree;
}

}  // namespace

bool is_stale(std::uint64_t cached_at, std::uint64_t now) {
  const std::uint64_t age = now > cached_at ? now - cached_at : 0;
  return age > kDiskCacheMaxAgeSecs;
}

std::string path_text(std::string_view bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())))
      .toUTF8String(out);
  return out;
}

std::string strip_icon_index(std::string_view text) {
  const auto comma = text.rfind(',');
  if (comma == std::string_view::npos) return std::string(text);
  for (const char c : text.substr(comma + 1)) {
    if ((c < '0' || c > '9') && c != '-') return std::string(text);
  }
  return std::string(text.substr(0, comma));
}

std::optional<std::string> resolve_icon_path(const ListedApp& app) {
  if (app.icon_path) {
    const std::string s = path_text(*app.icon_path);
    std::string t = strip_icon_index(s);
    if (detail::path_exists(t)) return t;
    if (detail::path_exists(*app.icon_path)) return s;
  }
  if (app.executable_path) return path_text(*app.executable_path);
  return std::nullopt;
}

AppEntry to_app_entry(const ListedApp& app) {
  return {.name = app.name,
          .path = path_text(app.path),
          .icon = std::nullopt,
          .icon_path = resolve_icon_path(app)};
}

std::string path_key(std::string_view path) {
  std::string key(path);
  std::ranges::replace(key, '\\', '/');
  while (!key.empty() && key.back() == '/') key.pop_back();
  return orvane_utils::text::to_lower_lossy(key);
}

std::vector<AppEntry> dedupe_entries(std::vector<AppEntry> entries) {
  std::unordered_set<std::string> seen;
  std::vector<AppEntry> kept;
  kept.reserve(entries.size());
  for (auto& entry : entries) {
    if (seen.insert(path_key(entry.path)).second) kept.push_back(std::move(entry));
  }
  return kept;
}

std::string write_entries(const std::vector<AppEntry>& entries) {
  std::string out;
  write_entries_into(entries, out);
  return out;
}

std::string write_icon(const AppIcon& icon) {
  std::string out;
  write_icon_into(icon, out);
  return out;
}

std::string write_disk_cache(const DiskCache& cache) {
  std::string out = "{\"apps\":";
  write_entries_into(cache.apps, out);
  out += ",\"cached_at\":";
  out += std::to_string(cache.cached_at);
  out += '}';
  return out;
}

std::optional<DiskCache> read_disk_cache(std::string_view text) {
  const auto tree = parse_marking_repeats(text);
  if (!tree) return std::nullopt;
  const Fields fields(*tree, {"apps", "cached_at"}, 2);
  if (!fields.ok()) return std::nullopt;
  const json* apps = fields.get(0);
  const json* cached_at = fields.get(1);
  if (apps == nullptr || !apps->is_array()) return std::nullopt;
  if (cached_at == nullptr || !cached_at->is_number_unsigned()) return std::nullopt;
  DiskCache cache;
  cache.cached_at = cached_at->get<std::uint64_t>();
  cache.apps.reserve(apps->size());
  for (const auto& value : *apps) {
    auto entry = read_entry(value);
    if (!entry) return std::nullopt;
    cache.apps.push_back(std::move(*entry));
  }
  return cache;
}

}  // namespace tavrel_lib::apps
