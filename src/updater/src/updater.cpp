#include "tavrel_lib/updater/updater.h"

#include "app_paths_core/paths.h"
#include "tavrel_lib/context/app_context.h"
#include "tvl_http/client.h"

#if defined(__aarch64__)
#define TVL_UPDATER_ARCH "aarch64"
#else
#define TVL_UPDATER_ARCH "x86_64"
#endif

namespace tavrel_lib::updater {

Config default_config(std::string current_version) {
  Config config;
  if (!context::update_endpoint().empty()) {
    config.endpoints.emplace_back(context::update_endpoint());
  }
  config.public_key = context::update_public_key();
  config.current_version = std::move(current_version);
  config.arch = TVL_UPDATER_ARCH;
  config.download_dir = app_paths_core::get_app_temp_dir(app_paths_core::AppPathsConfig{});
  std::error_code ec;
  config.install_path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return config;
}

Updater::Updater(Config config)
    : config_(std::move(config)),
      client_(std::make_unique<const tvl_http::Client>(
          tvl_http::ClientOptions{.user_agent = "Tavrel-Updater"})) {}

Updater::~Updater() = default;

}  // namespace tavrel_lib::updater

#undef TVL_UPDATER_ARCH
