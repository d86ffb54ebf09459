#pragma once

// The tray's icon: a monochrome PNG of the program's own, built into it.
// Status-area panels read icons from files, by name and folder, so the
// icon is written out before the tray shows it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrel_lib::tray {

// The icon's PNG bytes as built into the program.
std::string_view tray_icon_png();

// Writes the icon as "tavrel-tray.png" in `folder` (made when missing),
// replacing any earlier copy whole, so a panel never reads half a file;
// its path, or what failed.
std::expected<std::filesystem::path, std::string> write_tray_icon(const std::filesystem::path& folder);

// Where the program writes its icon: a folder in its own per-user
// temporary folder; empty (and logged) when that cannot be made.
std::filesystem::path program_icon_folder();

}  // namespace tavrel_lib::tray
