#include "tavrel_lib/voice/local_asr.h"

#include <sodium.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "orvane_utils/log.h"
#include "tavrel_lib/context/app_context.h"
#include "tvl_http/status.h"
#include "tvl_models/json/writer.h"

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
  crypto_hash_sha256_state digest;
  crypto_hash_sha256_init(&digest);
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
    crypto_hash_sha256_update(&digest, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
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
  unsigned char sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&digest, sum);
  std::string hex(2 * sizeof sum + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), sum, sizeof sum);
  hex.pop_back();
  return hex;
}

LocalEngines::LocalEngines(std::optional<fs::path> data_dir, Downloads::Reporter report)
    : data_dir_(std::move(data_dir)), downloads_(std::move(report)) {}

std::optional<fs::path> LocalEngines::root_path() const {
  if (!data_dir_) return std::nullopt;
  return *data_dir_ / "local-asr";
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
  const fs::path runtime = *root / "runtime";
  bool server = is_file(runtime / "asr-server");
  std::error_code ec;
  for (fs::directory_iterator it(runtime, ec), end; !server && !ec && it != end; it.increment(ec)) {
    server = it->is_directory(ec) && is_file(it->path() / "asr-server");
  }
  const fs::path model = *root / "models" / kModelId;
  const auto weights = fs::file_size(model / "model.safetensors", ec);
  const bool model_ready = !ec && is_file(model / "model.safetensors") && weights >= kSmallestWeights &&
                           is_file(model / "config.json") && is_file(model / "tokenizer.json");
  return server && model_ready;
}

std::string LocalEngines::status_json(const std::optional<tvl_models::Config>& config) const {
  tvl_models::json::TextWriter w;
  w.begin_object();
  const auto flag = [&w](std::string_view key, bool value) {
    w.key(key);
    w.boolean(value);
  };
  flag("supported", false);
  flag("installed", is_installed());
  flag("enabled", config && config->voice_local_asr_enabled);
  flag("running", false);
  flag("downloading", downloads_.downloading());
  flag("loading", false);
  w.key("progress");
  if (const auto last = downloads_.last()) {
    tvl_models::write_json(w, *last);
  } else {
    w.null();
  }
  w.key("model");
  w.string(kModelId);
  w.key("root");
  w.string(root_path() ? root_path()->string() : std::string());
  w.key("keepAliveSecs");
  w.unsigned_integer(config ? std::min(config->voice_local_asr_keep_alive_secs, kKeepAliveLimit) : kKeepAliveDefault);
  w.key("mirror");
  w.string(config ? config->voice_local_asr_mirror : std::string("huggingface"));
  w.key("error");
  w.null();
  w.key("engine");
  w.string("qwen");
  flag("serverReady", false);
  w.end_object();
  return std::move(w).take();
}

std::expected<void, std::string> LocalEngines::download(const std::optional<std::string>&) {
  return std::unexpected("unsupported-platform");
}

std::expected<std::uint16_t, std::string> LocalEngines::start_engine() {
  return std::unexpected("unsupported-platform");
}

void LocalEngines::release() {}

}  // namespace tavrel_lib::voice::local_asr
