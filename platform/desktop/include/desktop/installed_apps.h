#pragma once

// The applications installed on the desktop: its desktop entries (XDG
// ".desktop" files in the data folders), read through GIO, and starting
// one as the desktop does. Also the pixels of an image file (PNG, SVG, the
// icon theme's formats). Safe from any thread; nothing here needs a
// display.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

struct InstalledApp {
  std::string name;
  // The desktop entry's file.
  std::string path;
  // An icon file's path, or an icon theme's name (`icon_is_name`).
  std::optional<std::string> icon;
  bool icon_is_name = false;
  // The program its Exec line runs, when it names one.
  std::optional<std::string> executable;
};

// The entries a menu shows (not hidden, not "NoDisplay", for this
// desktop), in GIO's order.
std::vector<InstalledApp> installed_apps();

// The entry in `desktop_file`, shown or not; none when it is not one.
std::optional<InstalledApp> installed_app_at(const std::string& desktop_file);

// Starts the entry in `desktop_file` as the desktop does (its Exec line,
// split without a shell); GIO's error text when it did not start.
std::expected<void, std::string> launch_installed_app(const std::string& desktop_file);

// Starts `program` with no arguments, never through a shell.
std::expected<void, std::string> launch_program(const std::string& program);

struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top down
};

// The image in the file at `path` at its own size (an SVG at the size it
// declares); none when it is not an image the desktop reads.
std::optional<Pixels> load_image_file(const std::string& path);

}  // namespace desktop
