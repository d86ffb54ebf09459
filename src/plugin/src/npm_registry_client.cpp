#include "tavrel_lib/plugin/npm_registry_client.h"

#include <functional>

#include "npm_files.h"
#include "tavrel_lib/plugin/plugin_source.h"
#include "tvl_http/client.h"
#include "tvl_http/status.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::plugin::npm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDecodeFailure = "error decoding response body";
// Far above what a registry sends for a plug-in (a package document with
// thousands of versions is some megabytes), low enough that a server
// cannot fill the memory.
constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxSearchBytes = std::size_t{8} << 20;
constexpr std::size_t kMaxSmallBytes = std::size_t{4} << 20;

std::expected<tvl_http::Response, std::string> registry_get(const std::string& url,
                                                            std::size_t max_body) {
  tvl_http::Request request;
  request.url = url;
  request.timeout = kRegistryRequestLimit;
  request.redirects = tvl_http::Request::Redirects::kSameOrigin;
  request.max_body_size = max_body;
  const tvl_http::Client client;
  auto answer = client.send(request);
  if (!answer) return std::unexpected(answer.error().text());
  return std::move(*answer);
}

// Tries each registry in turn: the first answer `read` accepts, or the
// failures. With a fall-back, the first registry's failure is kept in the
// answer beside the last one's.
template <class T>
std::expected<T, std::string> over_registries(
    const std::vector<std::string>& bases,
    const std::function<std::expected<T, std::string>(const std::string& base)>& attempt) {
  std::string first_error;
  std::string last_error;
  for (std::size_t i = 0; i < bases.size(); ++i) {
    auto got = attempt(bases[i]);
    if (got) return got;
    if (i == 0) first_error = got.error();
    last_error = std::move(got.error());
  }
  if (bases.size() > 1)
    return std::unexpected(last_error + " (first registry: " + first_error + ")");
  return std::unexpected(last_error);
}

}  // namespace

std::expected<tvl_models::NpmPackageInfo, std::string> package_meta(const fs::path& folder,
                                                                    const Endpoints& endpoints,
                                                                    std::string_view package) {
  if (auto valid = validate_package_name(package); !valid) return std::unexpected(valid.error());
  const auto segment = encode_package_path_segment(package);
  return over_registries<tvl_models::NpmPackageInfo>(
      registry_candidates(folder, endpoints),
      [&](const std::string& base) -> std::expected<tvl_models::NpmPackageInfo, std::string> {
        auto answer = registry_get(base + "/" + segment, kMaxDocumentBytes);
        if (!answer) return std::unexpected(std::move(answer.error()));
        if (!answer->ok())
          return std::unexpected("Package meta failed: " + tvl_http::status_line(answer->status));
        auto doc = tvl_models::json::read_text<tvl_models::NpmPackageDoc>(answer->body);
        if (!doc) return std::unexpected(std::string(kDecodeFailure));
        return tvl_models::package_info_of(std::move(*doc));
      });
}

std::expected<nlohmann::json, std::string> get_manifest(const fs::path& folder,
                                                        const Endpoints& endpoints,
                                                        std::string_view package) {
  if (auto valid = validate_package_name(package); !valid) return std::unexpected(valid.error());
  const fs::path package_dir = folder / "node_modules" / fs::path(std::string(package));
  for (const char* name : {"plugin.json", "plugin.meta.json"}) {
    std::error_code ec;
    const auto file = package_dir / name;
    if (!fs::exists(fs::symlink_status(file, ec))) continue;
    if (fs::is_directory(file, ec))
      return std::unexpected("cannot read " + file.string() + ": Is a directory");
    if (const auto size = fs::file_size(file, ec); !ec && size > kMaxSmallBytes) {
      return std::unexpected("cannot read " + file.string() + ": larger than 4 MiB");
    }
    auto text = files::read_text(file);
    if (!text) return std::unexpected(text.error());
    auto value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded()) return std::unexpected(file.string() + " is not valid JSON");
    return value;
  }
  auto answer = registry_get(normalize_registry_base(endpoints.cdn) + "/npm/" +
                                 encode_package_path_segment(package) + "/plugin.json",
                             kMaxSmallBytes);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!answer->ok())
    return std::unexpected("Failed to fetch manifest: " + tvl_http::status_line(answer->status));
  auto value = nlohmann::json::parse(answer->body, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string(kDecodeFailure));
  return value;
}

std::expected<std::vector<tvl_models::NpmSearchPackage>, std::string> search(
    const fs::path& folder, const Endpoints& endpoints, std::string_view keyword,
    std::optional<std::uint32_t> size) {
  const std::uint32_t hits = size ? std::min<std::uint32_t>(*size, 100) : 50;
  const auto query =
      "/-/v1/search?text=" + encode_package_path_segment(keyword) + "&size=" + std::to_string(hits);
  using Items = std::vector<tvl_models::NpmSearchPackage>;
  return over_registries<Items>(
      registry_candidates(folder, endpoints),
      [&](const std::string& base) -> std::expected<Items, std::string> {
        auto answer = registry_get(base + query, kMaxSearchBytes);
        if (!answer) return std::unexpected(std::move(answer.error()));
        if (!answer->ok()) {
          return std::unexpected("Search failed: " + tvl_http::status_line(answer->status));
        }
        auto reply = tvl_models::json::read_text<tvl_models::NpmSearchResponse>(answer->body);
        if (!reply) return std::unexpected(std::string(kDecodeFailure));
        return tvl_models::collect_search_items(std::move(reply->objects));
      });
}

std::expected<std::uint64_t, std::string> downloads(const Endpoints& endpoints,
                                                    std::string_view package,
                                                    std::string_view period) {
  if (auto valid = validate_package_name(package); !valid) return std::unexpected(valid.error());
  const std::string_view chosen = period == "last-month" ? "last-month" : "last-week";
  auto answer = registry_get(normalize_registry_base(endpoints.downloads) + "/downloads/point/" +
                                 std::string(chosen) + "/" + encode_package_path_segment(package),
                             kMaxSmallBytes);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!answer->ok())
    return std::unexpected("Download count failed: " + tvl_http::status_line(answer->status));
  auto reply = tvl_models::json::read_text<tvl_models::NpmDownloadsResponse>(answer->body);
  if (!reply) return std::unexpected(std::string(kDecodeFailure));
  return reply->downloads.value_or(0);
}

}  // namespace tavrel_lib::plugin::npm
