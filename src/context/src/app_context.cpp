#include "tavrel_lib/context/app_context.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "tavrel_lib/context/frontend_assets.h"

namespace tavrel_lib::context {
namespace {

// Deployment values: the web-font service and the maker's web domains.
constexpr std::string_view kFontStyles = "https://fonts.googleapis.com";
constexpr std::string_view kFontFiles = "https://fonts.gstatic.com";
constexpr std::string_view kMakerDomains[] = {"https://*.tavrel.app", "https://*.tavrel.com"};

std::filesystem::path env_dir(const char* name, const std::filesystem::path& fallback) {
  if (const char* v = std::getenv(name); v != nullptr && v[0] == '/') return v;
  return fallback;
}

}  // namespace

shell::AppIdentity app_identity() {
  return {.name = "Tavrel",
          .version = "7.1.0",
          .authors = "Tavrel Team",
          .description = "Tavrel Pro - A powerful text expansion app",
          .package_name = "tavrel",
          .identifier = "com.tavrel.pro"};
}

shell::WindowConfig main_window() {
  return {.label = "main",
          .title = "Tavrel",
          .url = "index.html",
          .width = 1280,
          .height = 800,
          .min_width = 728,
          .min_height = 650,
          .visible = true,
          .center = true,
          .resizable = true,
          .decorations = true};
}

shell::RgbaImage default_window_icon() {
  constexpr int kSize = 32;
  constexpr int kRadius = 7;
  constexpr unsigned char kBrand[] = {79, 70, 229};
  shell::RgbaImage icon{kSize, kSize, std::vector<unsigned char>(kSize * kSize * 4, 0)};
  // Distance outside the rounded square's inner rectangle, per axis.
  const auto outside = [](int v) { return std::max({0, kRadius - v, v - (kSize - 1 - kRadius)}); };
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int dx = outside(x);
      const int dy = outside(y);
      if (dx * dx + dy * dy > kRadius * kRadius) continue;
      // A white "T" on the brand colour.
      const bool letter =
          (y >= 8 && y <= 11 && x >= 8 && x <= 23) || (y >= 8 && y <= 24 && x >= 14 && x <= 17);
      unsigned char* p = &icon.pixels[static_cast<std::size_t>((y * kSize + x) * 4)];
      for (int c = 0; c < 3; ++c) p[c] = letter ? 255 : kBrand[c];
      p[3] = 255;
    }
  }
  return icon;
}

std::string content_security_policy() {
  const std::string maker = std::string(kMakerDomains[0]) + " " + std::string(kMakerDomains[1]);
  const std::string directives[] = {
      "default-src 'self' 'unsafe-inline' 'unsafe-eval'",
      "script-src 'self' 'unsafe-inline' 'unsafe-eval'",
      "worker-src 'self' blob:",
      "style-src 'self' 'unsafe-inline' blob: data: " + std::string(kFontStyles),
      "img-src 'self' asset: https://asset.localhost http://asset.localhost blob: data: https: "
      "http:",
      "font-src 'self' " + std::string(kFontFiles) + " data:",
      "frame-src 'self' tavrel-plugin: https://tavrel-plugin.localhost",
      "connect-src 'self' ipc: http://ipc.localhost asset: https://asset.localhost "
      "http://asset.localhost http://127.0.0.1:* " +
          maker + " https: wss: blob:",
  };
  std::string policy;
  for (const auto& d : directives) {
    if (!policy.empty()) policy += "; ";
    policy += d;
  }
  return policy;
}

std::string_view update_endpoint() {
  return TVL_UPDATER_ENDPOINT;
}
std::string_view update_public_key() {
  return TVL_UPDATER_PUBKEY;
}

std::map<std::string, std::string> plugin_configuration() {
  nlohmann::json endpoints = nlohmann::json::array();
  if (!update_endpoint().empty()) endpoints.push_back(update_endpoint());
  const std::string updater = nlohmann::json{{"endpoints", endpoints},
                                             {"pubkey", update_public_key()},
                                             {"windows", {{"installMode", "passive"}}}}
                                  .dump();
  return {{"updater", updater}, {"deep-link", R"({"desktop":{"schemes":["tavrel"]}})"}};
}

shell::Context build_app_context() {
  shell::Context context;
  context.identity = app_identity();
  context.windows = {main_window()};
  context.default_icon = default_window_icon();
  context.content_security_policy = content_security_policy();
  context.assets = std::shared_ptr<const shell::AssetProvider>(&FrontendAssets::embedded(),
                                                               [](const shell::AssetProvider*) {});
  auto access = shell::AccessTable::build(permission_manifests(), capabilities());
  if (!access) {
    // The tables are fixed in the program; a failure is a build fault.
    orvane_utils::log::error("tavrel_context",
                             "[Setup] the generated application context failed: {}",
                             access.error().text());
    std::abort();
  }
  context.access = std::move(*access);
  // The asset scheme serves the application's own folders only: its data
  // (captures among it) and its temporary folder.
  context.asset_scope = shell::Scope{{"$APPDATA/**", "$TEMP/**"}, {}};
  context.deep_link_scheme = "tavrel";
  context.plugin_config = plugin_configuration();
#ifdef NDEBUG
  context.devtools = false;
#else
  // Development builds let their pages open the web inspector.
  context.devtools = true;
#endif
  return context;
}

std::string development_url(const char* setting) {
#ifdef NDEBUG
  (void)setting;
  return {};
#else
  if (setting == nullptr || setting[0] == '\0') return {};
  const std::string_view value = setting;
  if (value == "1") return std::string(kDevelopmentUrl);
  const auto origin = shell::url_origin(value);
  const auto is_port = [](std::string_view digits) {
    return !digits.empty() && digits.size() <= 5 &&
           std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  };
  for (const std::string_view host : {"http://localhost", "http://127.0.0.1", "http://[::1]"}) {
    if (origin == host) return std::string(value);
    if (origin.starts_with(host) && origin.size() > host.size() && origin[host.size()] == ':' &&
        is_port(std::string_view(origin).substr(host.size() + 1))) {
      return std::string(value);
    }
  }
  orvane_utils::log::warn(
      "tavrel_context", "[Setup] development server refused, it is not on this machine: {}", value);
  return {};
#endif
}

std::map<std::string, std::filesystem::path> path_variables(
    const std::filesystem::path& app_data_dir, const std::filesystem::path& temp_dir) {
  const std::filesystem::path home = env_dir("HOME", "/");
  return {{"APPDATA", app_data_dir},
          {"APPSUPPORT", env_dir("XDG_DATA_HOME", home / ".local/share")},
          {"HOME", home},
          {"TEMP", temp_dir},
          {"DESKTOP", home / "Desktop"},
          {"DOWNLOAD", home / "Downloads"}};
}

}  // namespace tavrel_lib::context
