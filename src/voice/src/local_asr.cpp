#include "tavrel_lib/voice/local_asr.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

#include "orvane_utils/log.h"
#include "sha256_stream.h"
#include "tavrel_lib/context/app_context.h"
#include "tavrel_lib/voice/sherpa_asr.h"
#include "tvl_http/status.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::voice::local_asr {
namespace {

namespace log = orvane_utils::log;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tavrel_lib::voice::local_asr";
constexpr std::string_view kModelId = "qwen3-asr-0.6b";
constexpr std::uint32_t kKeepAliveDefault = 180;
constexpr std::uint32_t kKeepAliveLimit = 3600;
// The smallest weights file the model can have: 80 MiB.
constexpr std::uintmax_t kSmallestWeights = 83'886'080;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::optional<std::uint64_t> content_length(const tvl_http::Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name.size() != 14 || strncasecmp(name.c_str(), "content-length", 14) != 0) continue;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && end == value.data() + value.size()) return n;
    return std::nullopt;
  }
  return std::nullopt;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<Downloads::Hold> Downloads::begin() {
  bool idle = false;
  if (!downloading_.compare_exchange_strong(idle, true)) return std::nullopt;
  cancel_.store(false);
  return Hold(*this);
}

void Downloads::report(Progress progress) {
  {
    const std::lock_guard lock(mutex_);
    last_ = progress;
  }
  if (report_) report_(progress);
}

std::optional<Progress> Downloads::last() const {
  const std::lock_guard lock(mutex_);
  return last_;
}

tvl_http::Client make_download_client() {
  return tvl_http::Client({.user_agent = "Tavrel/" + context::app_identity().version});
}

tvl_http::Request download_request(std::string url) {
  tvl_http::Request request;
  request.url = std::move(url);
  request.connect_timeout = std::chrono::seconds(30);
  request.timeout = std::chrono::milliseconds(0);
  request.max_redirects = 10;
  return request;
}

std::expected<std::string, std::string> download_file(const tvl_http::Client& client, Downloads& downloads,
                                                      const std::string& url, const fs::path& destination,
                                                      const std::string& phase, const std::string& file,
                                                      const DownloadLimits& limits) {
  std::error_code ec;
  fs::remove(destination, ec);
  if (ec) return std::unexpected(ec.message());
  if (destination.has_parent_path()) {
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }

  std::unique_ptr<std::FILE, FileCloser> out;
  std::optional<std::string> failure;  // the file's own failure, set inside the callbacks
  bool cancelled = false;
  bool stalled = false;
  Sha256Stream digest;
  Progress progress{.phase = phase, .bytes = 0, .total = std::nullopt, .file = file};
  auto last_data = Clock::now();
  auto last_report = Clock::now();

  tvl_http::Request request = download_request(url);
  long status = 0;
  request.on_headers = [&](long answered, const tvl_http::Headers& headers) {
    status = answered;
    if (status < 200 || status > 299) return;
    progress.total = content_length(headers);
    out.reset(std::fopen(destination.c_str(), "wb"));
    if (!out) {
      failure = system_text(errno);
      return;
    }
    downloads.report(progress);
    last_report = Clock::now();
    last_data = last_report;
  };
  request.on_chunk = [&](std::string_view piece) {
    if (downloads.cancel_requested()) {
      cancelled = true;
      return false;
    }
    if (!out) return false;  // an error answer's body is not read
    last_data = Clock::now();
    digest.update(piece);
    if (std::fwrite(piece.data(), 1, piece.size(), out.get()) != piece.size()) {
      failure = system_text(errno);
      return false;
    }
    progress.bytes += piece.size();
    if (last_data - last_report >= limits.progress_interval) {
      last_report = last_data;
      downloads.report(progress);
    }
    return true;
  };
  // Asked while the transfer waits, so that a cancel or a silent server
  // ends it without a byte arriving.
  request.cancel_poll = std::chrono::milliseconds(50);
  request.cancelled = [&] {
    if (downloads.cancel_requested()) {
      cancelled = true;
      return true;
    }
    if (out && Clock::now() - last_data >= limits.stall) {
      stalled = true;
      return true;
    }
    return false;
  };

  auto response = client.send(request);
  const bool had_file = out != nullptr;
  if (out && std::fflush(out.get()) != 0 && !failure) failure = system_text(errno);
  out.reset();
  if (cancelled) {
    fs::remove(destination, ec);
    return std::unexpected("cancelled");
  }
  if (failure) return std::unexpected(*failure);
  if (stalled) {
    log::warn(kTarget, "[local-asr] download stalled phase={} bytes={}", phase, progress.bytes);
    return std::unexpected("stalled");
  }
  if (status != 0 && (status < 200 || status > 299)) {
    return std::unexpected(tvl_http::status_line(status) + ": " + url);
  }
  if (!response) return std::unexpected(response.error().text());
  if (!had_file) return std::unexpected(tvl_http::status_line(response->status) + ": " + url);
  return digest.hex();
}

namespace {

bool loopback_healthy(std::uint16_t port) {
  const tvl_http::Client client({.user_agent = "Tavrel/" + context::app_identity().version, .no_proxy = true});
  tvl_http::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  request.timeout = std::chrono::seconds(2);
  request.connect_timeout = std::chrono::seconds(2);
  request.max_redirects = 0;
  request.max_body_size = 64 * 1024;
  const auto answer = client.send(request);
  return answer && answer->ok();
}

LocalEngines::Options with_defaults(LocalEngines::Options options) {
  if (!options.healthy) options.healthy = loopback_healthy;
  if (!options.now) options.now = std::chrono::steady_clock::now;
  return options;
}

}  // namespace

std::optional<fs::path> find_asr_server(const fs::path& runtime) {
  if (is_file(runtime / "asr-server")) return runtime / "asr-server";
  std::error_code ec;
  for (fs::directory_iterator it(runtime, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && is_file(it->path() / "asr-server")) return it->path() / "asr-server";
  }
  return std::nullopt;
}

LocalEngines::LocalEngines(Options options)
    : options_(with_defaults(std::move(options))), downloads_(options_.report) {}

LocalEngines::~LocalEngines() {
  const std::lock_guard lock(reaper_mutex_);
  if (reaper_.joinable()) {
    reaper_.request_stop();
    reaper_.join();
  }
}

std::optional<fs::path> LocalEngines::root_path() const {
  if (!options_.data_dir) return std::nullopt;
  return *options_.data_dir / "local-asr";
}

std::expected<fs::path, std::string> LocalEngines::root_dir() const {
  auto root = root_path();
  if (!root) return std::unexpected("no-app-data-dir");
  std::error_code ec;
  fs::create_directories(*root, ec);
  if (ec) return std::unexpected(ec.message());
  return *root;
}

bool LocalEngines::is_installed() const {
  const auto root = root_path();
  if (!root) return false;
  if (options_.sherpa_sources && !options_.qwen_sources) {
    return sherpa_asr::is_installed(*root) && sherpa_asr::assets_ready(*root);
  }
  const bool server = find_asr_server(*root / "runtime").has_value();
  std::error_code ec;
  const fs::path model = *root / "models" / kModelId;
  const auto weights = fs::file_size(model / "model.safetensors", ec);
  const bool model_ready = !ec && is_file(model / "model.safetensors") && weights >= kSmallestWeights &&
                           is_file(model / "config.json") && is_file(model / "tokenizer.json");
  return server && model_ready;
}

tvl_models::LocalAsrStatus LocalEngines::status(const std::optional<tvl_models::Config>& config) const {
  const auto root = root_path();
  return {
      .supported = options_.qwen_sources || options_.sherpa_sources,
      .installed = is_installed(),
      .enabled = config && config->voice_local_asr_enabled,
      .running = running(Engine::Qwen),
      .downloading = downloads_.downloading(),
      .loading = false,
      .progress = downloads_.last(),
      .model = std::string(kModelId),
      .root = root ? root->string() : std::string(),
      .keep_alive_secs = config ? std::min(config->voice_local_asr_keep_alive_secs, kKeepAliveLimit) : kKeepAliveDefault,
      .mirror = config ? config->voice_local_asr_mirror : std::string("huggingface"),
      .error = std::nullopt,
      .engine = options_.sherpa_sources && !options_.qwen_sources ? "sherpa" : "qwen",
      .server_ready = false,
  };
}

std::string LocalEngines::status_json(const std::optional<tvl_models::Config>& config) const {
  return tvl_models::json::write_text(status(config));
}

std::expected<void, std::string> LocalEngines::download(const std::optional<std::string>& mirror) {
  if (!options_.qwen_sources && !options_.sherpa_sources) return std::unexpected("unsupported-platform");
  auto hold = downloads_.begin();
  if (!hold) return std::unexpected("busy");
  std::expected<void, std::string> installed;
  if (options_.qwen_sources) {
    installed = install_qwen(*options_.qwen_sources, mirror.value_or(std::string()));
  } else if (auto root = root_dir(); !root) {
    installed = std::unexpected(root.error());
  } else {
    installed = sherpa_asr::install(make_download_client(), downloads_, *root, *options_.sherpa_sources,
                                    options_.limits);
  }
  if (installed) downloads_.report({.phase = "done", .bytes = 0, .total = std::nullopt, .file = ""});
  return installed;
}

namespace {

std::optional<fs::path> find_tokenizer(const fs::path& runtime) {
  for (const fs::path& candidate : {runtime / "tokenizers" / "tokenizer-0.6B.json",
                                   runtime / "asr-macos-aarch64" / "tokenizers" / "tokenizer-0.6B.json"}) {
    if (is_file(candidate)) return candidate;
  }
  std::error_code ec;
  for (fs::directory_iterator it(runtime, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path candidate = it->path() / "tokenizers" / "tokenizer-0.6B.json";
    if (it->is_directory(ec) && is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> LocalEngines::install_qwen(const QwenSources& sources, std::string_view mirror) {
  auto root = root_dir();
  if (!root) return std::unexpected(root.error());
  const fs::path work = *root / "download";
  const fs::path runtime = *root / "runtime";
  const fs::path model = *root / "models" / kModelId;
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return std::unexpected(ec.message());
  const tvl_http::Client client = make_download_client();
  // One file of the model: downloaded, its digest checked, moved in.
  const auto fetch = [&](const std::string& url, const std::string& name, const std::string& phase,
                         const std::string& pinned, std::uintmax_t smallest) -> std::expected<void, std::string> {
    const fs::path part = work / name;
    auto digest = download_file(client, downloads_, url, part, phase, name, options_.limits);
    if (!digest) return std::unexpected(digest.error());
    std::error_code size_ec;
    const auto size = fs::file_size(part, size_ec);
    if (size_ec || size < smallest) {
      fs::remove(part, size_ec);
      return std::unexpected("weights-too-small");
    }
    if (!same_digest(*digest, pinned)) {
      fs::remove(part, size_ec);
      return std::unexpected("sha256-mismatch");
    }
    std::error_code move_ec;
    fs::rename(part, model / name, move_ec);
    if (move_ec) return std::unexpected(move_ec.message());
    return {};
  };

  if (!find_asr_server(runtime)) {
    const fs::path zip = work / "asr-macos-aarch64.zip";
    auto digest = download_file(client, downloads_, sources.runtime_url, zip, "runtime-zip", "asr-macos-aarch64.zip",
                                options_.limits);
    if (!digest) return std::unexpected(digest.error());
    if (!same_digest(*digest, sources.runtime_sha256)) {
      fs::remove(zip, ec);
      return std::unexpected("sha256-mismatch");
    }
    const fs::path extract = work / "runtime-extract";
    if (auto unpacked = extract_archive(zip, extract, ArchiveKind::Zip); !unpacked) return unpacked;
    if (!find_asr_server(extract)) return std::unexpected("zip-missing-asr-server");
    fs::remove_all(runtime, ec);
    if (ec) return std::unexpected(ec.message());
    fs::rename(extract, runtime, ec);
    if (ec) return std::unexpected(ec.message());
    // The server must be runnable: an archive's modes are not trusted.
    if (const auto server = find_asr_server(runtime)) {
      fs::permissions(*server, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, ec);
    }
    std::ofstream(runtime / ".tvl-zip-sha256") << *digest;
    fs::remove(zip, ec);
  }
  fs::create_directories(model, ec);
  if (ec) return std::unexpected(ec.message());
  const std::string model_base = hf_base(sources.model_hosts, mirror);
  if (!is_file(model / "config.json")) {
    if (auto got = fetch(model_base + "/config.json", "config.json", "config", sources.config_sha256, 0); !got) {
      return got;
    }
  }
  std::error_code size_ec;
  const auto weights = fs::file_size(model / "model.safetensors", size_ec);
  if (size_ec || weights < kSmallestWeights || !is_file(model / "tokenizer.json")) {
    if (auto got = fetch(model_base + "/model.safetensors", "model.safetensors", "weights",
                         sources.weights_sha256, kSmallestWeights);
        !got) {
      return got;
    }
  }
  if (!is_file(model / "tokenizer.json")) {
    const auto tokenizer = find_tokenizer(runtime);
    if (!tokenizer) return std::unexpected("tokenizer-missing");
    fs::copy_file(*tokenizer, model / "tokenizer.json", fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ec.message());
  }
  if (!is_installed()) return std::unexpected("install-incomplete");
  log::info(kTarget, "[local-asr] installed model={}", kModelId);
  return {};
}

std::expected<std::uint16_t, std::string> LocalEngines::start_engine() {
  return std::unexpected("unsupported-platform");
}

}  // namespace tavrel_lib::voice::local_asr
