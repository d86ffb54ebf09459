#include "tavrel_lib/plugin/npm_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app_paths_core/paths.h"
#include "npm_files.h"
#include "tavrel_lib/plugin/npm_plugins.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::plugin::npm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFirstPackageJson =
    R"({"dependencies":{},"description":"Tavrel npm plugins"})";
constexpr std::string_view kSnippetMapFile = ".snippet-map.json";

// The locks of the folders this process touched, by the folder's path as
// given. Folders are few (one in the program, one a test), so the entries
// stay for the life of the process.
struct NpmFolderLocks {
  std::mutex guard;
  std::map<std::string, std::shared_ptr<std::mutex>> map_locks;
  std::map<std::string, std::shared_ptr<std::mutex>> npm_locks;
};

NpmFolderLocks& npm_folder_locks() {
  static NpmFolderLocks locks;
  return locks;
}

std::shared_ptr<std::mutex> npm_lock_of(std::map<std::string, std::shared_ptr<std::mutex>>& locks,
                                        const fs::path& folder) {
  auto& all = npm_folder_locks();
  std::lock_guard guard(all.guard);
  auto& slot = locks[folder.lexically_normal().string()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

}  // namespace

std::expected<fs::path, std::string> default_folder() {
  auto data_dir = app_paths_core::get_app_data_dir(app_paths_core::AppPathsConfig{});
  if (!data_dir) return std::unexpected(std::string("App data dir not available"));
  return *data_dir / "plugins-npm";
}

NpmPlugins NpmPlugins::system() {
  return {.folder = default_folder(), .npm = NpmProgram::system(), .endpoints = {}};
}

std::expected<void, std::string> ensure_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  const auto package_json = folder / "package.json";
  if (fs::exists(fs::symlink_status(package_json, ec))) return {};
  std::ofstream out(package_json, std::ios::binary | std::ios::trunc);
  out << kFirstPackageJson;
  out.close();
  if (!out) return std::unexpected("cannot write " + package_json.string());
  return {};
}

std::string write_snippet_map_text(const SnippetMap& map) {
  if (map.empty()) return "{}";
  std::string text = "{\n";
  bool first = true;
  for (const auto& [name, key] : map) {
    if (!first) text += ",\n";
    first = false;
    text += "  ";
    text += nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += ": ";
    text += nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  text += "\n}";
  return text;
}

std::expected<SnippetMap, std::string> read_snippet_map(const fs::path& folder) {
  const auto file = folder / kSnippetMapFile;
  std::error_code ec;
  if (!fs::exists(fs::status(file, ec))) return SnippetMap{};
  auto text = files::read_text(file);
  if (!text) return std::unexpected(std::move(text.error()));
  // A member given twice keeps its later value, as the map's own reader does.
  auto map = tvl_models::json::read_text<SnippetMap>(*text);
  if (!map) return std::unexpected(".snippet-map.json cannot be read: " + map.error().message());
  return std::move(*map);
}

std::expected<void, std::string> change_snippet_map(
    const fs::path& folder, const std::function<void(SnippetMap&)>& change) {
  const auto lock = npm_lock_of(npm_folder_locks().map_locks, folder);
  std::lock_guard held(*lock);
  auto map = read_snippet_map(folder);
  if (!map) return std::unexpected(std::move(map.error()));
  if (auto made = ensure_folder(folder); !made) return made;
  change(*map);
  return files::replace_whole(folder / kSnippetMapFile, write_snippet_map_text(*map));
}

std::expected<std::optional<std::string>, std::string> find_package_by_snippet_key(
    const fs::path& folder, std::string_view snippet_key) {
  auto map = read_snippet_map(folder);
  if (!map) return std::unexpected(std::move(map.error()));
  for (const auto& [name, key] : *map) {
    if (key == snippet_key) return name;
  }
  return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> list_packages(const fs::path& folder) {
  const auto file = folder / "package.json";
  std::error_code ec;
  if (!fs::exists(fs::status(file, ec))) return std::vector<std::string>{};
  auto text = files::read_text(file);
  if (!text) return std::unexpected(std::move(text.error()));
  const auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::unexpected("package.json is not valid JSON");
  std::vector<std::string> names;
  if (!value.is_object()) return names;
  const auto deps = value.find("dependencies");
  if (deps == value.end() || !deps->is_object()) return names;
  for (const auto& [name, range] : deps->items()) names.push_back(name);
  std::ranges::sort(names);
  names.erase(std::ranges::unique(names).begin(), names.end());
  return names;
}

struct NpmFolderLock::Held {
  std::shared_ptr<std::mutex> mutex;
  std::unique_lock<std::mutex> lock;
};

NpmFolderLock::NpmFolderLock(const fs::path& folder) : held_(std::make_unique<Held>()) {
  held_->mutex = npm_lock_of(npm_folder_locks().npm_locks, folder);
  held_->lock = std::unique_lock(*held_->mutex);
}

NpmFolderLock::~NpmFolderLock() = default;

}  // namespace tavrel_lib::plugin::npm

namespace tavrel_lib::plugin::npm::files {

namespace fs = std::filesystem;

std::expected<std::string, std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::unexpected("cannot read " + file.string() + ": " +
                           std::error_code(errno, std::generic_category()).message());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected("cannot read " + file.string());
  return std::move(text).str();
}

std::expected<void, std::string> replace_whole(const fs::path& target, std::string_view text) {
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto ec = std::error_code(errno, std::generic_category());
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(ec.message());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const auto ec = std::error_code(errno, std::generic_category());
    ::unlink(temp.c_str());
    return std::unexpected(ec.message());
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const auto ec = std::error_code(errno, std::generic_category());
    ::unlink(temp.c_str());
    return std::unexpected(ec.message());
  }
  return {};
}

}  // namespace tavrel_lib::plugin::npm::files
