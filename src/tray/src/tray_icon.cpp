#include "tavrel_lib/tray/tray_icon.h"

#include <unistd.h>

#include <fstream>
#include <system_error>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"

namespace tavrel_lib::tray {

std::expected<std::filesystem::path, std::string> write_tray_icon(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot make " + folder.string() + ": " + ec.message());
  const fs::path path = folder / "tavrel-tray.png";
  // Another copy of the program may write the same folder at once: each
  // writes a file of its own and renames it into place.
  const fs::path partial = folder / (".tavrel-tray." + std::to_string(::getpid()) + ".png");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    const auto png = tray_icon_png();
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    out.close();
    if (!out) {
      fs::remove(partial, ec);
      return std::unexpected("cannot write " + partial.string());
    }
  }
  fs::rename(partial, path, ec);
  if (ec) {
    const std::string why = "cannot write " + path.string() + ": " + ec.message();
    fs::remove(partial, ec);
    return std::unexpected(why);
  }
  return path;
}

std::filesystem::path program_icon_folder() {
  auto temp = app_paths_core::ensure_app_temp_dir(app_paths_core::AppPathsConfig{});
  if (!temp) {
    orvane_utils::log::warn("tavrel_lib::tray", "[Tray] no folder for the icon: {}", temp.error());
    return {};
  }
  return *temp / "tray";
}

}  // namespace tavrel_lib::tray
