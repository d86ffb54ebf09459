#include "tavrel_lib/plugin/backend_dir.h"
#include "tavrel_lib/plugin/backend_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_paths_core/paths.h"
#include "orvane_utils/bounded_json.h"
#include "orvane_utils/unique_fd.h"
#include "tavrel_lib/plugin/plugin_protocol.h"
#include "tvl_db/library.h"
#include "tvl_db/settings.h"

namespace tavrel_lib::plugin::backend {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kMaxCopyDepth = 16;

std::string system_text(int error) { return std::error_code(error, std::system_category()).message(); }

using Fd = orvane_utils::UniqueFd;

// The folder `name` in `parent`, made when missing; a link or file of that
// name is taken away first, so nothing leads out of the folder. The errno
// when it cannot be had.
std::expected<Fd, int> open_folder(int parent, const std::string& name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() >= 0) return fd;
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR) {
      if (::unlinkat(parent, name.c_str(), 0) != 0) return std::unexpected(errno);
    } else if (error != ENOENT) {
      return std::unexpected(error);
    }
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(ELOOP);
}

// Writes `bytes` as the file `name` in `parent`, replacing a file or link
// of that name (a link is removed, not followed).
std::expected<void, int> write_in(int parent, const std::string& name, std::string_view bytes, mode_t mode) {
  Fd fd(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0 && errno == ELOOP) {
    if (::unlinkat(parent, name.c_str(), 0) != 0) return std::unexpected(errno);
    fd = Fd(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  }
  if (fd.get() < 0) return std::unexpected(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd.get(), mode);
  return {};
}

// The steps of a stored file's name; none for one that would leave the
// folder (absolute, or a ".." step) or names no file.
std::optional<std::vector<std::string>> steps_of(std::string_view name) {
  const fs::path path(name);
  if (path.is_absolute()) return std::nullopt;
  std::vector<std::string> steps;
  for (const auto& part : path) {
    const auto text = part.string();
    if (text == "..") return std::nullopt;
    if (text.empty() || text == ".") continue;
    steps.push_back(text);
  }
  if (steps.empty()) return std::nullopt;
  return steps;
}

// The working folder `base`/`key`, opened; "create temp dir failed: …".
std::expected<Fd, std::string> open_working_folder(const fs::path& base, std::string_view key) {
  Fd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (base_fd.get() < 0) return std::unexpected("create temp dir failed: " + system_text(errno));
  auto folder = open_folder(base_fd.get(), std::string(key));
  if (!folder) return std::unexpected("create temp dir failed: " + system_text(folder.error()));
  ::fchmod(folder->get(), 0700);
  return std::move(*folder);
}

std::expected<std::string, std::error_code> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(std::error_code(errno ? errno : EIO, std::system_category()));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(std::error_code(EIO, std::system_category()));
  return std::move(bytes).str();
}

// Copies the tree under `from` into the folder `into`.
std::expected<void, std::string> copy_tree(const fs::path& from, int into, unsigned depth) {
  if (depth > kMaxCopyDepth) return std::unexpected("plugin directory tree exceeds max depth");
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return std::unexpected("source is not a directory");
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec.message());
    const std::string name = it->path().filename().string();
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      auto sub = open_folder(into, name);
      if (!sub) return std::unexpected(system_text(sub.error()));
      if (auto copied = copy_tree(it->path(), sub->get(), depth + 1); !copied) return copied;
      continue;
    }
    auto bytes = read_bytes(it->path());
    if (!bytes) return std::unexpected(bytes.error().message());
    const auto mode = static_cast<mode_t>(status.permissions() & fs::perms::mask) & 0700;
    if (auto written = write_in(into, name, *bytes, mode | S_IRUSR | S_IWUSR); !written) {
      return std::unexpected(system_text(written.error()));
    }
  }
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::optional<std::string> manifest_url(const std::vector<tvl_models::File>& files) {
  for (const auto& file : files) {
    if (file.filename != "plugin.json" && file.filename != "plugin.meta.json") continue;
    const auto manifest = orvane_utils::json::parse_bounded(file.content);
    if (!manifest || !manifest->is_object()) return std::nullopt;
    const auto url = manifest->find("url");
    if (url == manifest->end() || !url->is_string()) return std::nullopt;
    return url->get<std::string>();
  }
  return std::nullopt;
}

// The snippet's files and where its plug-in's files come from.
struct Located {
  std::vector<tvl_models::File> files;
  PluginSource source;
};

std::expected<Located, std::string> locate(BackendParts store, std::string_view snippet_key) {
  const auto snippet = store.library.get_snippet(snippet_key);
  if (!snippet) return std::unexpected(snippet.error().text());
  if (!*snippet) return std::unexpected("snippet not found");
  auto files = store.library.get_files_by_snippet((*snippet)->files);
  if (!files) return std::unexpected(files.error().text());
  std::vector<fs::path> roots;
  if (const auto config = store.settings.config_snapshot(); config && *config) {
    roots = allowed_roots((*config)->dev_plugin_base_dirs);
  }
  auto source = classify_plugin_url(manifest_url(*files), roots);
  return Located{std::move(*files), std::move(source)};
}

}  // namespace

std::expected<fs::path, std::string> backend_base_dir() {
  auto temp = app_paths_core::ensure_app_temp_dir(app_paths_core::AppPathsConfig{});
  if (!temp) return std::unexpected("create temp dir failed: " + temp.error());
  Fd temp_fd(::open(temp->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (temp_fd.get() < 0) return std::unexpected("create temp dir failed: " + system_text(errno));
  auto base = open_folder(temp_fd.get(), "plugin-backend");
  if (!base) return std::unexpected("create temp dir failed: " + system_text(base.error()));
  ::fchmod(base->get(), 0700);
  return *temp / "plugin-backend";
}

std::expected<fs::path, std::string> copy_plugin_to_temp(std::string_view snippet_key, const PluginSource& source,
                                                         const fs::path& base,
                                                         const std::expected<fs::path, std::string>& npm_folder) {
  if (source.kind == PluginSource::Kind::Inline) return std::unexpected("copy_plugin_to_temp called with Inline");
  auto folder = open_working_folder(base, snippet_key);
  if (!folder) return std::unexpected(folder.error());
  if (source.kind == PluginSource::Kind::DevLink) {
    auto root = normalize_root(source.path);
    if (!root) return std::unexpected("copy devlink plugin failed: " + root.error());
    if (auto copied = copy_tree(*root, folder->get(), 0); !copied) {
      return std::unexpected("copy devlink plugin failed: " + copied.error());
    }
    return base / snippet_key;
  }
  if (!npm_folder) return std::unexpected(npm_folder.error());
  const auto package = package_of_snippet(*npm_folder, snippet_key);
  if (!package) return std::unexpected("Plugin not found in npm map");
  if (auto valid = validate_package_name(*package); !valid) return std::unexpected(valid.error());
  if (auto copied = copy_tree(*npm_folder / "node_modules" / fs::path(*package), folder->get(), 0); !copied) {
    return std::unexpected("copy npm plugin failed: " + copied.error());
  }
  return base / snippet_key;
}

std::expected<fs::path, std::string> prepare_backend_dir(BackendParts store, std::string_view snippet_key,
                                                         const fs::path& base,
                                                         const std::expected<fs::path, std::string>& npm_folder) {
  const auto located = locate(store, snippet_key);
  if (!located) return std::unexpected(located.error());
  if (located->source.kind != PluginSource::Kind::Inline) {
    return copy_plugin_to_temp(snippet_key, located->source, base, npm_folder);
  }
  const auto* files = &located->files;

  auto folder = open_working_folder(base, snippet_key);
  if (!folder) return std::unexpected(folder.error());
  for (const auto& file : *files) {
    const auto steps = steps_of(file.filename);
    if (!steps) continue;
    Fd parent(::dup(folder->get()));
    for (std::size_t i = 0; i + 1 < steps->size(); ++i) {
      auto sub = open_folder(parent.get(), (*steps)[i]);
      if (!sub) return std::unexpected("create temp subdir failed: " + system_text(sub.error()));
      parent = std::move(*sub);
    }
    // A picture is kept in the store as base64 text; the back end reads
    // the picture.
    const std::string bytes = decode_stored_image(file.content, file.filename);
    if (auto written = write_in(parent.get(), steps->back(), bytes, 0600); !written) {
      return std::unexpected("write file " + file.filename + " failed: " + system_text(written.error()));
    }
  }
  return base / snippet_key;
}

std::expected<std::string, std::string> read_backend_entry(BackendParts store, std::string_view snippet_key,
                                                          const BackendConfig& config,
                                                          const std::expected<fs::path, std::string>& npm_folder) {
  const auto located = locate(store, snippet_key);
  if (!located) return std::unexpected(located.error());
  const fs::path relative = (config.cwd == "." ? fs::path(config.entry) : fs::path(config.cwd) / config.entry).lexically_normal();
  std::optional<fs::path> root;
  switch (located->source.kind) {
    case PluginSource::Kind::Inline:
      for (const auto& file : located->files) {
        if (fs::path(file.filename).lexically_normal() == relative) return decode_stored_image(file.content, file.filename);
      }
      return std::string();
    case PluginSource::Kind::DevLink:
      if (auto normal = normalize_root(located->source.path)) root = *normal;
      break;
    case PluginSource::Kind::Npm:
      if (npm_folder) {
        if (const auto package = package_of_snippet(*npm_folder, snippet_key)) {
          root = *npm_folder / "node_modules" / fs::path(*package);
        }
      }
      break;
  }
  if (!root) return std::string();
  auto bytes = read_bytes(*root / relative);
  return bytes ? std::move(*bytes) : std::string();
}

}  // namespace tavrel_lib::plugin::backend
