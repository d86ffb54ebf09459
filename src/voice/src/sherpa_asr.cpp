#include "tavrel_lib/voice/sherpa_asr.h"

#include <cerrno>

#include <fstream>
#include <system_error>

#include "orvane_utils/log.h"
#include "sha256_stream.h"

namespace tavrel_lib::voice::sherpa_asr {
namespace {

using local_asr::Sha256Stream;

namespace fs = std::filesystem;
namespace log = orvane_utils::log;

constexpr std::string_view kSherpaTarget = "tavrel_lib::voice::sherpa_asr";

bool sherpa_is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<fs::path> named_here(const fs::path& folder, std::span<const std::string_view> names) {
  for (const auto name : names) {
    for (const fs::path& candidate : {folder / name, folder / "bin" / name}) {
      if (sherpa_is_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

// Copies `from` to `to`, hashing what it reads: the copy's SHA-256, so
// that the bytes checked are the bytes put in place.
std::expected<std::string, std::string> copy_hashed(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  Sha256Stream digest;
  std::vector<char> block(64 * 1024);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    digest.update(std::string_view(block.data(), n));
    out.write(block.data(), static_cast<std::streamsize>(n));
  }
  if (in.bad()) return std::unexpected("read failed: " + from.string());
  out.flush();
  if (!out) return std::unexpected("write failed: " + to.string());
  return digest.hex();
}

std::expected<fs::path, std::string> made_under(const fs::path& root, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  return local_asr::assert_under(root, folder);
}

// The server from a local build that is the pinned one, copied to `into`
// by way of the working folder; false when no candidate is.
std::expected<bool, std::string> server_from_local_build(const Sources& sources, const fs::path& work,
                                                         const fs::path& into) {
  const fs::path part = work / "sherpa-server.local";
  for (const auto& folder : sources.local_builds) {
    for (const auto name : kServerNames) {
      const fs::path candidate = folder / name;
      if (!sherpa_is_file(candidate)) continue;
      auto digest = copy_hashed(candidate, part);
      std::error_code ec;
      if (!digest || !local_asr::same_digest(*digest, sources.server_sha256)) {
        fs::remove(part, ec);
        log::warn(kSherpaTarget, "[sherpa-asr] local build not used, {}: {}",
                  digest ? "not the pinned server" : digest.error(), candidate.string());
        continue;
      }
      // Its modes as the build left them.
      fs::permissions(part, fs::status(candidate, ec).permissions(), ec);
      fs::rename(part, into, ec);
      if (ec) return std::unexpected(ec.message());
      log::info(kSherpaTarget, "[sherpa-asr] server from local build: {}", candidate.string());
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<fs::path> find_named(const fs::path& folder, std::span<const std::string_view> names) {
  if (auto here = named_here(folder, names)) return here;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    if (auto inside = named_here(it->path(), names)) return inside;
  }
  return std::nullopt;
}

bool is_installed(const fs::path& root) { return find_named(root / "runtime", kServerNames).has_value(); }

bool assets_ready(const fs::path& root) {
  const fs::path model = root / "models" / kModelFolder;
  return find_named(root / "runtime", kRecogniserNames) && find_named(model, kTokenNames) &&
         find_named(model, kModelNames);
}

std::string server_url(std::string_view download_host) {
  return std::string(download_host) + "/" + std::string(kServerAsset);
}

std::string cli_url(std::string_view code_host) {
  return std::string(code_host) + "/k2-fsa/sherpa-onnx/releases/download/" + std::string(kRuntimeRelease) + "/" +
         std::string(kRuntimeAsset);
}

std::string model_url(std::string_view code_host) {
  return std::string(code_host) + "/k2-fsa/sherpa-onnx/releases/download/asr-models/" + std::string(kModelAsset);
}

std::vector<fs::path> local_build_folders() {
  std::vector<fs::path> folders;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && self.has_parent_path()) folders.push_back(self.parent_path());
#if defined(TVL_DEV_TREE) && !defined(NDEBUG)
  // A developer's own builds; a release build looks beside itself only.
  folders.emplace_back(fs::path(TVL_DEV_TREE) / "build" / "dev");
  folders.emplace_back(fs::path(TVL_DEV_TREE) / "build" / "release");
#endif
  return folders;
}

std::expected<void, std::string> install_archive(const tvl_http::Client& client, local_asr::Downloads& downloads,
                                                 const std::string& url, const std::string& sha256,
                                                 const fs::path& work, std::string_view name, std::string_view phase,
                                                 const fs::path& target, const local_asr::DownloadLimits& limits) {
  if (url.find("/latest/") != std::string::npos) return std::unexpected("unpinned-url");
  const fs::path archive = work / name;
  auto digest = local_asr::download_file(client, downloads, url, archive, std::string(phase), std::string(name), limits);
  if (!digest) return std::unexpected(digest.error());
  if (auto inside = local_asr::assert_under(work, archive); !inside) return std::unexpected(inside.error());
  std::error_code ec;
  if (!local_asr::same_digest(*digest, sha256)) {
    fs::remove(archive, ec);
    log::warn(kSherpaTarget, "[sherpa-asr] digest mismatch phase={}", phase);
    return std::unexpected("sha256-mismatch");
  }
  const fs::path extract = work / (std::string(phase) + "-extract");
  if (auto unpacked = local_asr::extract_archive(archive, extract, local_asr::ArchiveKind::TarBz2); !unpacked) {
    return unpacked;
  }
  if (auto inside = local_asr::assert_under(work, extract); !inside) return std::unexpected(inside.error());
  if (auto copied = local_asr::copy_dir(extract, target); !copied) return copied;
  std::ofstream(target / (".tvl-" + std::string(phase) + "-sha256"), std::ios::binary | std::ios::trunc) << *digest;
  fs::remove_all(extract, ec);
  fs::remove(archive, ec);
  return {};
}

std::expected<void, std::string> install(const tvl_http::Client& client, local_asr::Downloads& downloads,
                                         const fs::path& root, const Sources& sources,
                                         const local_asr::DownloadLimits& limits) {
  auto work = made_under(root, root / "download");
  if (!work) return std::unexpected(work.error());
  auto runtime = made_under(root, root / "runtime");
  if (!runtime) return std::unexpected(runtime.error());

  if (!find_named(*runtime, kServerNames)) {
    const fs::path server = *runtime / "sherpa-server";
    auto local = server_from_local_build(sources, *work, server);
    if (!local) return std::unexpected(local.error());
    if (!*local) {
      log::info(kSherpaTarget, "[sherpa-asr] downloading server {} {}", kServerRelease, sources.server_url);
      // Into the working folder first: only a checked server ever lies
      // where the next run takes it as installed.
      const fs::path part = *work / kServerAsset;
      auto digest = local_asr::download_file(client, downloads, sources.server_url, part, "server-exe",
                                             std::string(kServerAsset), limits);
      if (!digest) return std::unexpected(digest.error());
      std::error_code ec;
      if (!local_asr::same_digest(*digest, sources.server_sha256)) {
        fs::remove(part, ec);
        log::warn(kSherpaTarget, "[sherpa-asr] digest mismatch phase=server-exe");
        return std::unexpected("sha256-mismatch");
      }
      fs::rename(part, server, ec);
      if (ec) return std::unexpected(ec.message());
    }
  }
  if (!find_named(*runtime, kRecogniserNames)) {
    if (auto got = install_archive(client, downloads, sources.runtime_url, sources.runtime_sha256, *work,
                                   kRuntimeAsset, "runtime-tbz", *runtime, limits);
        !got) {
      return got;
    }
  }
  auto model = made_under(root, root / "models" / kModelFolder);
  if (!model) return std::unexpected(model.error());
  if (!find_named(*model, kTokenNames) || !find_named(*model, kModelNames)) {
    if (auto got = install_archive(client, downloads, sources.model_url, sources.model_sha256, *work, kModelAsset,
                                   "model-tbz", *model, limits);
        !got) {
      return got;
    }
  }
  if (!is_installed(root)) return std::unexpected("sherpa-server-missing");
  if (!assets_ready(root)) return std::unexpected("install-incomplete");
  log::info(kSherpaTarget, "[sherpa-asr] installed model={}", kModelFolder);
  return {};
}

}  // namespace tavrel_lib::voice::sherpa_asr
