#include "tavrel_lib/plugin/npm_publish.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "npm_files.h"
#include "orvane_utils/base64_strict.h"
#include "orvane_utils/text.h"
#include "tavrel_lib/plugin/npm_folder.h"
#include "tavrel_lib/plugin/plugin_source.h"
#include "tvl_db/library.h"
#include "tvl_db/settings.h"
#include "tvl_http/url.h"

namespace tavrel_lib::plugin::npm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSealedTokenFile = ".npm-publish-token.sealed";
constexpr std::string_view kClearTokenFile = ".npm-publish-token";

// A folder of our own (mode 0700) in the temporary directory, removed with
// its content when it goes.
class PrivateTempDir {
 public:
  static std::expected<PrivateTempDir, std::string> make(std::string_view prefix) {
    std::error_code ec;
    const auto base = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(ec.message());
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected(std::error_code(errno, std::generic_category()).message());
    }
    return PrivateTempDir(pattern);
  }
  PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateTempDir& operator=(PrivateTempDir&&) = delete;
  ~PrivateTempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateTempDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

std::string publish_pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The files the import stores as base64: written back as their bytes.
bool stored_as_base64(std::string_view filename) {
  const auto dot = filename.rfind('.');
  if (dot == std::string_view::npos) return false;
  const auto ext = orvane_utils::text::ascii_lower(filename.substr(dot + 1));
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp" ||
         ext == "ico";
}

// Whether `name` stays inside the folder it is joined to.
bool stays_inside(std::string_view name) {
  const fs::path path{std::string(name)};
  if (name.empty() || path.is_absolute()) return false;
  return std::ranges::none_of(path, [](const fs::path& part) { return part == ".."; });
}

std::expected<void, std::string> write_bytes(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return std::unexpected("cannot write " + file.string());
  return {};
}

// The files of the snippet laid out in `dir` with the built package.json.
std::expected<void, std::string> build_package(const tvl_db::Library& library,
                                               const PublishRequest& request,
                                               const std::string& name, const fs::path& dir) {
  const auto snippet = library.get_snippet_raw(request.snippet_key);
  if (!snippet) return std::unexpected(snippet.error().text());
  if (!*snippet) return std::unexpected("Snippet not found: " + request.snippet_key);
  const auto stored = library.get_files_by_snippet((*snippet)->files);
  if (!stored) return std::unexpected(stored.error().text());
  const auto manifest_file = std::ranges::find_if(*stored, [](const auto& f) {
    return f.filename == "plugin.json" || f.filename == "plugin.meta.json";
  });
  if (manifest_file == stored->end())
    return std::unexpected(std::string("plugin.json or plugin.meta.json not found"));
  nlohmann::json manifest;
  try {
    manifest = nlohmann::json::parse(manifest_file->content);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  const auto member = [&](const char* key, const char* fallback) {
    if (manifest.is_object()) {
      if (const auto it = manifest.find(key); it != manifest.end() && it->is_string())
        return it->get<std::string>();
    }
    return std::string(fallback);
  };
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& file : *stored) {
    if (!stays_inside(file.filename))
      return std::unexpected("File name leaves the package folder: " + file.filename);
    listed.push_back(file.filename);
  }
  for (const auto& file : *stored) {
    std::string bytes = file.content;
    if (stored_as_base64(file.filename)) {
      if (auto decoded = orvane_utils::decode_base64_strict(file.content))
        bytes = std::move(*decoded);
    }
    if (auto written = write_bytes(dir / file.filename, bytes); !written) return written;
  }
  const nlohmann::json package = {{"description", member("description", "")},
                                  {"files", listed},
                                  {"main", member("main", "index.html")},
                                  {"name", name},
                                  {"version", "1.0.0"}};
  return write_bytes(dir / "package.json", publish_pretty(package));
}

}  // namespace

std::expected<std::optional<std::string>, std::string> get_publish_token(tvl_db::Settings& settings,
                                                                         const fs::path& folder) {
  std::error_code ec;
  const auto sealed_file = folder / kSealedTokenFile;
  if (fs::exists(fs::status(sealed_file, ec))) {
    auto sealed = files::read_text(sealed_file);
    if (!sealed) return std::unexpected(sealed.error());
    auto token = settings.open_secret(orvane_utils::text::trim(*sealed));
    if (!token) return std::unexpected(token.error().text());
    const auto trimmed = orvane_utils::text::trim(*token);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  const auto clear_file = folder / kClearTokenFile;
  if (!fs::exists(fs::status(clear_file, ec))) return std::nullopt;
  auto clear = files::read_text(clear_file);
  if (!clear) return std::nullopt;
  const std::string token(orvane_utils::text::trim(*clear));
  // An earlier version kept the token in clear: sealed from now on.
  if (auto moved = set_publish_token(settings, folder, token); !moved)
    return std::unexpected(moved.error());
  if (token.empty()) return std::nullopt;
  return token;
}

std::expected<void, std::string> set_publish_token(tvl_db::Settings& settings, const fs::path& folder,
                                                   std::string_view token) {
  if (auto made = ensure_folder(folder); !made) return made;
  const auto trimmed = orvane_utils::text::trim(token);
  if (trimmed.empty()) return clear_publish_token(folder);
  auto sealed = settings.seal_secret(trimmed);
  if (!sealed) return std::unexpected(sealed.error().text());
  if (auto written = files::replace_whole(folder / kSealedTokenFile, *sealed); !written)
    return written;
  std::error_code ec;
  fs::remove(folder / kClearTokenFile, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::expected<void, std::string> clear_publish_token(const fs::path& folder) {
  for (const auto name : {kSealedTokenFile, kClearTokenFile}) {
    std::error_code ec;
    fs::remove(folder / name, ec);
    if (ec) return std::unexpected(ec.message());
  }
  return {};
}

std::expected<std::string, std::string> token_line(std::string_view registry,
                                                   std::string_view token) {
  const auto parts = tvl_http::parse_absolute_url(registry);
  if (!parts || parts->host.empty()) return std::unexpected(std::string("Invalid registry URL"));
  std::string line = "//" + parts->host;
  const bool default_port = (parts->scheme == "https" && parts->port == "443") ||
                            (parts->scheme == "http" && parts->port == "80");
  if (!parts->port.empty() && !default_port) line += ":" + parts->port;
  line += parts->path.empty() ? "/" : parts->path;
  if (!line.ends_with('/')) line += '/';
  line += ":_authToken=";
  line += orvane_utils::text::trim(token);
  return line;
}

std::expected<std::string, std::string> publish(const tvl_db::Library& library,
                                                tvl_db::Settings& settings, const fs::path& folder,
                                                const NpmProgram& npm, const Endpoints& endpoints,
                                                const PublishRequest& request) {
  auto map = read_snippet_map(folder);
  if (!map) return std::unexpected(std::move(map.error()));
  std::optional<std::string> installed;
  for (const auto& [name, key] : *map) {
    if (key == request.snippet_key) {
      installed = name;
      break;
    }
  }
  std::optional<PrivateTempDir> built;
  fs::path package_dir;
  if (installed) {
    if (auto valid = validate_package_name(*installed); !valid)
      return std::unexpected(valid.error());
    package_dir = folder / "node_modules" / fs::path(*installed);
    std::error_code ec;
    if (!fs::is_directory(package_dir, ec))
      return std::unexpected("Package directory not found: " + package_dir.string());
  } else {
    if (!request.package_name_override ||
        orvane_utils::text::is_blank(*request.package_name_override)) {
      return std::unexpected(std::string("need package name"));
    }
    const auto& name = *request.package_name_override;
    if (auto valid = validate_package_name(name); !valid) return std::unexpected(valid.error());
    auto dir = PrivateTempDir::make("tavrel-npm-package-");
    if (!dir) return std::unexpected(std::move(dir.error()));
    built.emplace(std::move(*dir));
    package_dir = built->path();
    if (auto laid = build_package(library, request, name, package_dir); !laid)
      return std::unexpected(laid.error());
  }

  const auto package_json = package_dir / "package.json";
  std::error_code ec;
  if (!fs::exists(fs::status(package_json, ec))) {
    return std::unexpected(std::string("package.json not found in publish directory"));
  }
  auto before = files::read_text(package_json);
  if (!before) return std::unexpected(before.error());
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*before);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!doc.is_object() || !doc.contains("version") || !doc["version"].is_string()) {
    return std::unexpected(std::string("version field missing in package.json"));
  }
  auto version = bump_version(doc["version"].get<std::string>(), request.bump_type);
  if (!version) return std::unexpected(version.error());
  doc["version"] = *version;
  if (auto written = write_bytes(package_json, publish_pretty(doc)); !written)
    return std::unexpected(written.error());
  // A publish that fails leaves the version the package had.
  const auto restore = [&] { (void)write_bytes(package_json, *before); };

  auto token = get_publish_token(settings, folder);
  if (!token) {
    restore();
    return std::unexpected(token.error());
  }
  const std::string registry = normalize_registry_base(read_registry_simple(folder, endpoints));
  std::vector<std::string> args = {"publish", "--ignore-scripts", "--registry=" + registry + "/"};
  // The token reaches npm in a file of our own for this run only, never
  // in the package (where `npm publish` could pack it) nor after the run.
  std::optional<PrivateTempDir> config_dir;
  if (*token) {
    auto line = token_line(registry, **token);
    if (!line) {
      restore();
      return std::unexpected(line.error());
    }
    auto dir = PrivateTempDir::make("tavrel-npm-auth-");
    if (!dir) {
      restore();
      return std::unexpected(std::move(dir.error()));
    }
    config_dir.emplace(std::move(*dir));
    const auto npmrc = config_dir->path() / ".npmrc";
    if (auto written = files::replace_whole(npmrc, *line + "\n"); !written) {
      restore();
      return std::unexpected(written.error());
    }
    args.push_back("--userconfig=" + npmrc.string());
  }
  auto ran = [&] {
    const NpmFolderLock npm_lock(folder);
    return run_npm(npm, package_dir, args);
  }();
  config_dir.reset();
  if (!ran) {
    restore();
    return std::unexpected(std::move(ran.error()));
  }
  if (!ran->success) {
    restore();
    return std::unexpected("npm publish failed: " + ran->err + " " + ran->out);
  }
  return *version;
}

}  // namespace tavrel_lib::plugin::npm
