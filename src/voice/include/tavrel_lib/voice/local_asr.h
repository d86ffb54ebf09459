#pragma once

// The local speech engines: the folder "local-asr" in the application's
// data folder that their downloads go to, the download of one file (a GET
// hashed with SHA-256 as it is written, its progress reported, cancelled
// or ended by a stall), the engines' status, and their release.
//
// This desktop has no runtime for either engine: installing, starting and
// testing one answer "unsupported-platform" and touch nothing. Status,
// release and the download routine work all the same.
//
// Safe from any thread. Progress reports run on the downloading thread,
// outside every lock of this module.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "tvl_http/client.h"
#include "tvl_models/config.h"
#include "tvl_models/voice_payloads.h"

namespace tavrel_lib::voice::local_asr {

using Progress = tvl_models::LocalAsrDownloadProgress;

// The state downloads share: the cancel request, whether an installation
// runs, and the last progress record (none before the first).
class Downloads {
 public:
  // Called with each new record, outside the lock.
  using Reporter = std::function<void(const Progress&)>;
  explicit Downloads(Reporter report = {}) : report_(std::move(report)) {}

  // Asks the running download to stop; it ends with "cancelled" within
  // about 100 ms, data arriving or not.
  void cancel() { cancel_.store(true); }
  bool cancel_requested() const { return cancel_.load(); }

  // An installation's hold on the downloads: it lowers an earlier cancel
  // and marks the downloads busy until it is dropped. Nothing while another
  // installation holds them.
  class Hold {
   public:
    explicit Hold(Downloads& d) : downloads_(&d) {}
    Hold(Hold&& other) noexcept : downloads_(std::exchange(other.downloads_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (downloads_) downloads_->downloading_.store(false);
    }

   private:
    Downloads* downloads_;
  };
  std::optional<Hold> begin();
  bool downloading() const { return downloading_.load(); }

  void report(Progress progress);
  std::optional<Progress> last() const;

 private:
  Reporter report_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> downloading_{false};
  mutable std::mutex mutex_;
  std::optional<Progress> last_;
};

struct DownloadLimits {
  // A body that sends nothing for this long ends the download.
  std::chrono::milliseconds stall{60'000};
  // Between two progress reports of one file, at least; the first (0
  // bytes) always goes out.
  std::chrono::milliseconds progress_interval{100};
};

// Downloads `url` to `destination` (its folder made as needed; an earlier
// file there deleted first), reporting `phase` and `file` to `downloads`.
// Answers the body's SHA-256 as 64 lower-case hexadecimal characters, or
// the failure: the HTTP client's text, the status line and ": " and the URL
// for an answer outside 2xx (no file made), "cancelled" (the file deleted),
// "stalled" for a body silent past the limit, or the system's text.
std::expected<std::string, std::string> download_file(const tvl_http::Client& client, Downloads& downloads,
                                                      const std::string& url, const std::filesystem::path& destination,
                                                      const std::string& phase, const std::string& file,
                                                      const DownloadLimits& limits = {});

// The download client: the user agent "Tavrel/<version>", and each request
// 30 seconds to connect, at most 10 redirects, no bound on the transfer.
tvl_http::Client make_download_client();
tvl_http::Request download_request(std::string url);

// The local engines of one program. Never fails to answer.
class LocalEngines {
 public:
  // `data_dir`: the application's data folder; none when it is unknown.
  LocalEngines(std::optional<std::filesystem::path> data_dir, Downloads::Reporter report);

  // The engines' folder: made when missing; "no-app-data-dir" or the
  // system's text.
  std::expected<std::filesystem::path, std::string> root_dir() const;
  // The engines' status ("supported", "installed", "enabled", "running",
  // "downloading", "loading", "progress", "model", "root", "keepAliveSecs",
  // "mirror", "error", "engine", "serverReady") with the settings `config`
  // (none: the defaults). Makes no folder.
  std::string status_json(const std::optional<tvl_models::Config>& config) const;
  // Whether the engine's program and its model are in place.
  bool is_installed() const;

  // Installing, starting (activation, a test): "unsupported-platform".
  std::expected<void, std::string> download(const std::optional<std::string>& mirror);
  std::expected<std::uint16_t, std::string> start_engine();
  // Stops both engines and forgets their records. Never fails.
  void release();

  Downloads& downloads() { return downloads_; }

 private:
  std::optional<std::filesystem::path> root_path() const;

  std::optional<std::filesystem::path> data_dir_;
  Downloads downloads_;
};

}  // namespace tavrel_lib::voice::local_asr
