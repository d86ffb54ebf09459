#include "tavrel_lib/commands/updater_commands.h"

#include <fcntl.h>
#include <sodium.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "tavrel_context/app_context.h"
#include "tavrel_lib/commands/bind.h"
#include "tvl_http/client.h"

#if defined(__aarch64__)
#define TVL_UPDATER_ARCH "aarch64"
#else
#define TVL_UPDATER_ARCH "x86_64"
#endif

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::commands::updater";
// A release package far above this is no program of ours.
constexpr std::size_t kMaxPackageBytes = 512u * 1024 * 1024;

using orvane_utils::text::replace_all;

std::string expand(std::string url, const UpdaterConfig& c) {
  for (const auto& [name, value] :
       {std::pair{std::string_view("current_version"), c.current_version},
        std::pair{std::string_view("target"), c.target},
        std::pair{std::string_view("arch"), c.arch}}) {
    replace_all(url, "{{" + std::string(name) + "}}", value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return url;
}

bool secure(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://127.0.0.1:") ||
         url.starts_with("http://127.0.0.1/") || url.starts_with("http://localhost:");
}

std::vector<int> version_parts(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  v = v.substr(0, v.find_first_of("-+"));
  std::vector<int> parts;
  while (!v.empty()) {
    int n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    parts.push_back(ec == std::errc() ? n : 0);
    const auto dot = v.find('.');
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  parts.resize(3, 0);
  return parts;
}

const tvl_http::Client& client() {
  static const tvl_http::Client c({.user_agent = "Tavrel-Updater"});
  return c;
}

}  // namespace

UpdaterConfig default_updater_config(std::string current_version) {
  UpdaterConfig config;
  if (!tavrel_context::update_endpoint().empty()) {
    config.endpoints.emplace_back(tavrel_context::update_endpoint());
  }
  config.public_key = tavrel_context::update_public_key();
  config.current_version = std::move(current_version);
  config.arch = TVL_UPDATER_ARCH;
  config.download_dir = app_paths_core::get_app_temp_dir(app_paths_core::AppPathsConfig{});
  std::error_code ec;
  config.install_path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return config;
}

bool verify_signature(std::string_view data, std::string_view signature_b64,
                      std::string_view public_key_b64) {
  if (sodium_init() < 0) return false;
  unsigned char sig[crypto_sign_BYTES];
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  size_t sig_len = 0, key_len = 0;
  if (sodium_base642bin(sig, sizeof sig, signature_b64.data(), signature_b64.size(), " \n\r",
                        &sig_len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      sig_len != sizeof sig) {
    return false;
  }
  if (sodium_base642bin(key, sizeof key, public_key_b64.data(), public_key_b64.size(), " \n\r",
                        &key_len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      key_len != sizeof key) {
    return false;
  }
  return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key) == 0;
}

std::expected<std::optional<Release>, std::string> check_for_update(const UpdaterConfig& config) {
  if (config.endpoints.empty())
    return std::unexpected(std::string("no update endpoint configured"));
  std::string last_error;
  for (const auto& endpoint : config.endpoints) {
    const std::string url = expand(endpoint, config);
    if (!secure(url)) return std::unexpected("update endpoint is not secure: " + url);
    tvl_http::Request request;
    request.url = url;
    request.max_body_size = 1024 * 1024;
    auto response = client().send(request);
    if (!response) {
      last_error = "could not fetch the update feed: " + response.error().text();
      continue;
    }
    if (response->status == 204) return std::optional<Release>{};
    if (!response->ok()) {
      last_error = "update feed answered status " + std::to_string(response->status);
      continue;
    }
    const auto manifest = nlohmann::json::parse(response->body, nullptr, false);
    if (!manifest.is_object() || !manifest.contains("version") ||
        !manifest["version"].is_string()) {
      return std::unexpected(std::string("the update feed gave no valid release"));
    }
    Release release;
    release.version = manifest["version"].get<std::string>();
    if (auto n = manifest.find("notes"); n != manifest.end() && n->is_string())
      release.notes = n->get<std::string>();
    const nlohmann::json* source = &manifest;
    if (auto platforms = manifest.find("platforms");
        platforms != manifest.end() && platforms->is_object()) {
      auto entry = platforms->find(config.target + "-" + config.arch);
      if (entry == platforms->end()) {
        return std::unexpected("the release has no package for " + config.target + "-" +
                               config.arch);
      }
      source = &*entry;
    }
    auto url_it = source->find("url");
    auto sig_it = source->find("signature");
    if (url_it == source->end() || sig_it == source->end() || !url_it->is_string() ||
        !sig_it->is_string()) {
      return std::unexpected("the release has no package for " + config.target + "-" + config.arch);
    }
    release.url = url_it->get<std::string>();
    release.signature = sig_it->get<std::string>();
    if (version_parts(release.version) <= version_parts(config.current_version))
      return std::optional<Release>{};
    return std::optional<Release>(std::move(release));
  }
  return std::unexpected(last_error);
}

std::expected<std::string, std::string> download_release(const UpdaterConfig& config,
                                                         const Release& release,
                                                         const Progress& progress,
                                                         const std::function<void()>& on_finished) {
  if (config.public_key.empty())
    return std::unexpected(std::string("no update public key configured"));
  if (!secure(release.url))
    return std::unexpected("update package address is not secure: " + release.url);
  std::string bytes;
  std::uint64_t total = 0;
  long status = 0;
  tvl_http::Request request;
  request.url = release.url;
  request.timeout = std::chrono::minutes(30);
  request.max_body_size = kMaxPackageBytes;
  request.on_headers = [&](long answered, const tvl_http::Headers& headers) {
    status = answered;
    for (const auto& [name, value] : headers) {
      if (name.size() != 14 || strncasecmp(name.c_str(), "content-length", 14) != 0) continue;
      std::uint64_t length = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc() && end == value.data() + value.size()) total = length;
    }
  };
  // The body streams in; an error page is not collected, and the cap holds
  // the collected bytes below what any release of ours can be.
  request.on_chunk = [&](std::string_view chunk) {
    if (status < 200 || status >= 300) return false;
    if (bytes.size() + chunk.size() > kMaxPackageBytes) return false;
    bytes.append(chunk);
    if (progress) progress(bytes.size(), total);
    return true;
  };
  auto response = client().send(request);
  if (on_finished) on_finished();
  if (status != 0 && (status < 200 || status >= 300)) {
    return std::unexpected("update download answered status " + std::to_string(status));
  }
  if (!response)
    return std::unexpected("could not download the update: " + response.error().text());
  if (!response->ok())
    return std::unexpected("update download answered status " + std::to_string(response->status));
  if (!verify_signature(bytes, release.signature, config.public_key)) {
    return std::unexpected(std::string("the update package's signature is not valid"));
  }
  return bytes;
}

namespace {

std::expected<void, std::string> write_file_atomically(const std::string& bytes,
                                                       const std::filesystem::path& target,
                                                       mode_t mode) {
  const auto staged = target.parent_path() / ("." + target.filename().string() + ".new");
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0)
    return std::unexpected("could not write " + staged.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // On disk before the rename, so a crash leaves the old file or the whole
  // new one, never a torn one.
  const bool written = done == bytes.size() && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  std::error_code ec;
  if (!written) {
    std::filesystem::remove(staged, ec);
    return std::unexpected("could not write " + staged.string() + ": " + std::strerror(saved));
  }
  std::filesystem::rename(staged, target, ec);
  if (ec) {
    const std::string why = ec.message();
    std::filesystem::remove(staged, ec);
    return std::unexpected("could not replace " + target.string() + ": " + why);
  }
  return {};
}

std::string package_file_name(std::string_view version);

}  // namespace

std::expected<void, std::string> install_package(const std::string& bytes,
                                                 const std::filesystem::path& target) {
  if (target.empty())
    return std::unexpected(std::string("the installed program could not be found"));
  return write_file_atomically(bytes, target, 0755);
}

namespace {

std::string package_file_name(std::string_view version) {
  std::string name = "tavrel_update_";
  // The version comes from the feed: only plain characters reach the name.
  for (const char c : version) {
    const bool plain =
        std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+';
    name += plain ? c : '_';
  }
  return name + ".pkg";
}

}  // namespace

namespace {

struct Fetched {
  Release release;
  std::string bytes;
};

// The newest release, downloaded and verified, with "selfupdate-progress"
// sent to the pages on the way; "NO_UPDATE_AVAILABLE" when there is none.
std::expected<Fetched, std::string> fetch_release(const UpdaterConfig& config, shell::App* app,
                                                  std::string_view finished_line) {
  auto found = check_for_update(config);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string("NO_UPDATE_AVAILABLE"));
  // The fraction received so far, when the answer announced its length.
  const auto progress = [app](std::uint64_t received, std::uint64_t total) {
    if (total == 0) return;
    nlohmann::json payload{{"data", static_cast<double>(received) / static_cast<double>(total)}};
    app->emit("selfupdate-progress", payload.dump());
  };
  auto bytes = download_release(config, **found, progress, [finished_line] {
    orvane_utils::log::info(kTarget, "{}", finished_line);
  });
  if (!bytes) return std::unexpected(bytes.error());
  return Fetched{std::move(**found), std::move(*bytes)};
}

}  // namespace

void bind_updater_commands(Dispatcher& d, UpdaterConfig config) {
  auto shared = std::make_shared<const UpdaterConfig>(std::move(config));
  must(bind_command(d, "check_for_update", CommandKind::Async, [shared] {
    auto found = check_for_update(*shared);
    if (!found) return CommandResult(std::unexpected(found.error()));
    nlohmann::json answer = nlohmann::json::array();
    if (*found) {
      answer = {true, (*found)->version, (*found)->notes};
    } else {
      answer = {false, "", ""};
    }
    return CommandResult(answer.dump());
  }));
  must(bind_command(
      d, "download_update", CommandKind::Async,
      [shared](shell::App* app) -> CommandResult {
        auto fetched = fetch_release(*shared, app, "Update download complete");
        if (!fetched) return std::unexpected(fetched.error());
        // The page gets a path, not megabytes of numbers over the bridge.
        std::error_code ec;
        std::filesystem::create_directories(shared->download_dir, ec);
        const auto path = shared->download_dir / package_file_name(fetched->release.version);
        if (auto written = write_file_atomically(fetched->bytes, path, 0600); !written) {
          return std::unexpected(written.error());
        }
        return nlohmann::json(path.string()).dump();
      },
      AppHandle{}));
  must(bind_command(
      d, "download_and_install_update", CommandKind::Async,
      [shared](shell::App* app) -> CommandResult {
        auto fetched =
            fetch_release(*shared, app, "Update download complete, preparing to install...");
        if (!fetched) return std::unexpected(fetched.error());
        if (auto installed = install_package(fetched->bytes, shared->install_path); !installed) {
          return std::unexpected(installed.error());
        }
        return std::string("null");
      },
      AppHandle{}));
}

}  // namespace tavrel_lib::commands
