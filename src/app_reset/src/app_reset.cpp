#include "tavrel_lib/app_reset/app_reset.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "shell/app.h"

namespace tavrel_lib::app_reset {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::commands::app";

std::filesystem::path db_dir() { return app_paths_core::get_db_dir(app_paths_core::AppPathsConfig{}); }

}  // namespace

std::filesystem::path marker_path() { return db_dir().parent_path() / "reset-pending"; }

std::expected<void, std::string> request_reset() {
  const auto marker = marker_path();
  std::error_code ec;
  std::filesystem::create_directories(marker.parent_path(), ec);
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  const bool ok = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (!ok) return std::unexpected(std::string(std::strerror(saved)));
  return {};
}

void finish_pending_reset() {
  const auto marker = marker_path();
  std::error_code ec;
  if (!std::filesystem::exists(marker, ec)) return;
  const auto store = db_dir();
  if (std::filesystem::exists(store, ec)) {
    orvane_utils::log::info(kTarget, "[reset_app] Removing database directory: {}", store.string());
    std::filesystem::remove_all(store, ec);
    if (ec) {
      orvane_utils::log::error(kTarget, "[reset_app] Failed to remove database directory: {}", ec.message());
      return;
    }
  }
  if (auto data = app_paths_core::get_app_data_dir(app_paths_core::AppPathsConfig{})) {
    const auto images = *data / "ai-images";
    if (std::filesystem::exists(images, ec)) {
      std::filesystem::remove_all(images, ec);
      if (ec) {
        orvane_utils::log::warn(kTarget, "[reset_app] Failed to remove ai-images directory: {}", ec.message());
      } else {
        orvane_utils::log::info(kTarget, "[reset_app] Removed ai-images directory");
      }
    }
  }
  std::filesystem::remove(marker, ec);
}

std::atomic<bool>& restart_requested() {
  static std::atomic<bool> requested{false};
  return requested;
}

void request_restart(shell::App& app) {
  restart_requested() = true;
  app.exit(0);
}

std::string exec_self(char** argv) {
  // The new start must not inherit the store's descriptors or the old
  // instance's sockets.
  ::close_range(3, ~0U, 0);
  ::execv("/proc/self/exe", argv);
  return std::strerror(errno);
}

}  // namespace tavrel_lib::app_reset
