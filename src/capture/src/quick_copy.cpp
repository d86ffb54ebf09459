// A selection taken out of the capture: into a file for the editor and the
// pins (`capture_and_crop`), or straight to the clipboard and the history
// (`quick_capture_copy`).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "log_text.h"
#include "orvane_utils/log.h"
#include "pasteboard/pasteboard.h"
#include "shell/app.h"
#include "tavrel_lib/capture/capture_window.h"
#include "tvl_models/record_key.h"

namespace tavrel_lib::capture::window {
namespace {

using log_text::elapsed;
using log_text::optional_text;

constexpr std::string_view kBasicTarget = "tavrel_lib::capture::basic";

std::int64_t unix_ms(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

// The PNG's bytes into `path`, readable by its owner only whatever was
// there before; a link at the name is not followed.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string error;
  if (::fchmod(fd, 0600) != 0) error = std::strerror(errno);
  for (std::size_t done = 0; error.empty() && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::strerror(errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
  if (!error.empty()) return std::unexpected(error);
  return {};
}

}  // namespace

std::expected<basic::BackgroundImage, std::string> CaptureOverlay::session_background(
    const session::CaptureSession& session, std::string_view phase) {
  if (session.bg_path) {
    const auto loading = std::chrono::steady_clock::now();
    const bool in_memory = state_->peek_capture_background_memory().has_value();
    auto loaded = basic::read_session_background(*session.bg_path, *state_);
    if (loaded) {
      const std::filesystem::path base(*session.bg_path);
      std::error_code ec;
      if (in_memory && !std::filesystem::exists(basic::with_extension(base, ".raw"), ec) &&
          !std::filesystem::exists(basic::with_extension(base, ".lz4"), ec)) {
        orvane_utils::log::info(kBasicTarget, "[CapturePerf] phase={}_load_memory (disk not ready yet)", phase);
      }
      orvane_utils::log::info(kBasicTarget, "[Capture] load background: {}", elapsed(loading));
      return loaded;
    }
    orvane_utils::log::warn(kBasicTarget, "[Capture] Failed to load background, fallback to realtime capture: {}",
                            loaded.error());
  }
  if (!ports_.monitor_by_id) return std::unexpected(std::string("No monitor found"));
  const auto picking = std::chrono::steady_clock::now();
  const std::uint32_t shown = state_->capture_monitor_id();
  const auto monitor =
      ports_.monitor_by_id(shown == 0 ? std::nullopt : std::optional<std::uint32_t>(shown - 1), session.x, session.y);
  if (!monitor) return std::unexpected(monitor.error());
  orvane_utils::log::info(kBasicTarget, "[Capture] get_monitor: {}", elapsed(picking));
  const auto capturing = std::chrono::steady_clock::now();
  auto image = ports_.capture(*monitor);
  if (!image) return std::unexpected(image.error());
  orvane_utils::log::info(kBasicTarget, "[Capture] capture_monitor: {}", elapsed(capturing));
  return basic::BackgroundImage{image->width, image->height, std::move(image->rgba)};
}

std::expected<CropFile, std::string> CaptureOverlay::capture_and_crop(const tvl_models::Region& region) {
  const auto began = std::chrono::steady_clock::now();
  orvane_utils::log::info(kBasicTarget, "[Capture] capture_and_crop START: {}", tvl_models::debug_text(region));
  const auto session = state_->session();
  if (!session) return std::unexpected(std::string("No active capture session"));
  const auto background = session_background(*session, "crop");
  if (!background) return std::unexpected(background.error());
  orvane_utils::log::info(kBasicTarget, "[Capture] crop: region=({}, {}, {}x{}), scale={}, image={}x{}", region.x,
                          region.y, region.width, region.height, session->scale, background->width, background->height);
  const auto cutting = std::chrono::steady_clock::now();
  const auto crop = basic::crop_region(*background, region, session->scale);
  if (!crop) return std::unexpected(crop.error());
  orvane_utils::log::info(kBasicTarget, "[Capture] crop: {}", elapsed(cutting));
  const auto folder = ports_.captures_dir();
  if (!folder) return std::unexpected(folder.error());
  const auto path = *folder / fmt::format("crop_{}.lz4", unix_ms(ports_.wall()));
  const auto writing = std::chrono::steady_clock::now();
  if (auto written = basic::write_background_lz4(*crop, path); !written) return std::unexpected(written.error());
  orvane_utils::log::info(kBasicTarget, "[Capture] save_png_fast: {}", elapsed(writing));
  orvane_utils::log::info(kBasicTarget, "[Capture] capture_and_crop TOTAL: {}", elapsed(began));
  return CropFile{crop->width, crop->height, path.string()};
}

std::expected<void, std::string> CaptureOverlay::quick_capture_copy(const tvl_models::Region& region) {
  orvane_utils::log::info(kBasicTarget, "[Capture] quick_capture_copy: {}", tvl_models::debug_text(region));
  hide_capture_window(true);
  auto session = state_->session();
  if (!session) {
    orvane_utils::log::error(kBasicTarget, "[Capture] No active capture session, destroying window anyway");
    destroy_capture_window();
    return std::unexpected(std::string("No active capture session"));
  }
  if (!enter()) return std::unexpected(std::string("No active capture session"));
  // Counted in flight until it is done: the overlay waits for it at stop.
  std::thread([self = shared_from_this(), session = std::move(*session), region] {
    self->quick_copy_worker(session, region);
    self->leave();
  }).detach();
  return {};
}

void CaptureOverlay::wait_for_quick_copies() {
  std::unique_lock lock(timers_mutex_);
  idle_.wait(lock, [this] { return in_flight_ == 0; });
}

void CaptureOverlay::quick_copy_worker(session::CaptureSession session, tvl_models::Region region) {
  const auto background = session_background(session, "quick_copy");
  const auto crop = background ? basic::crop_region(*background, region, session.scale)
                               : std::expected<basic::BackgroundImage, std::string>(std::unexpected(background.error()));
  if (!crop) {
    orvane_utils::log::error(kBasicTarget, "[Capture] {}", crop.error());
    destroy_capture_window();
    return;
  }
  {
    // The clipboard and the file with its history entry at once; both
    // read the one crop, neither changes it.
    std::jthread saver([this, &crop, &region] { quick_copy_save(*crop, region); });
    if (!ports_.copy_image) {
      orvane_utils::log::error(kBasicTarget, "[Capture] Failed to open clipboard");
    } else if (auto copied = ports_.copy_image(*crop); !copied) {
      orvane_utils::log::error(kBasicTarget, "[Capture] Failed to copy to clipboard: {}", copied.error());
    } else {
      orvane_utils::log::info(kBasicTarget, "[Capture] Image copied to clipboard ({}x{})", crop->width, crop->height);
    }
  }
  destroy_capture_window();
}

void CaptureOverlay::quick_copy_save(const basic::BackgroundImage& crop, const tvl_models::Region& region) {
  if (!ports_.add_history_item) return;
  const auto folder = ports_.captures_dir();
  if (!folder) return;
  const auto path = *folder / fmt::format("quick_{}.png", unix_ms(ports_.wall()));
  auto png = pasteboard::encode_png(pasteboard::Image{crop.width, crop.height, crop.pixels});
  if (!png) {
    orvane_utils::log::error(kBasicTarget, "[Capture] Failed to save image: {}", png.error().message);
    return;
  }
  if (auto written = write_private_file(path, *png); !written) {
    orvane_utils::log::error(kBasicTarget, "[Capture] Failed to save image: {}", written.error());
    return;
  }
  auto item = tvl_models::ClipboardItem::make("clip_" + tvl_models::new_uuid(), tvl_models::ClipboardItemType::kImage,
                                              path.string());
  item.width = crop.width;
  item.height = crop.height;
  item.x = region.x;
  item.y = region.y;
  item.search = fmt::format("screenshot {}x{}", crop.width, crop.height);
  item.path = path.string();
  if (auto added = ports_.add_history_item(item); !added) {
    orvane_utils::log::error(kBasicTarget, "[Capture] Failed to save to clipboard history: {}", added.error());
    return;
  }
  orvane_utils::log::debug(kBasicTarget, "[Capture] Saved to clipboard history ({}, {})", region.x, region.y);
}

void CaptureOverlay::destroy_capture_window() {
  state_->set_session(std::nullopt);
  // Windows live as long as the program: the overlay is put away for the
  // next capture, which the session's end already is.
  state_->set_capture_active(false);
  unregister_escape();
  dismiss(false);
  if (overlay()) {
    emit("capture-reset", "null");
    orvane_utils::log::info(kBasicTarget, "[Capture] Capture window destroyed");
  }
}

}  // namespace tavrel_lib::capture::window
