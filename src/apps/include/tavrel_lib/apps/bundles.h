#pragma once

// Application bundles laid out as macOS lays them out ("Name.app" folders
// with Contents/Info.plist, Contents/MacOS/<executable> and
// Contents/Resources/<icon>.icns), and their icon families (ICNS). The
// listing of such folders is a lister of its own; the program's lister
// builds a record from a bundle it is asked about.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/apps/app_list.h"

namespace tavrel_lib::apps {

// One image of an icon family: where its data lies and how wide it is.
struct IcnsImage {
  std::string type;  // the element's four letters ("ic07")
  std::uint32_t width = 0;
};

// The images of an ICNS file in stored order; none when the text is not
// one (a bad header, an element running past the end).
std::optional<std::vector<IcnsImage>> icns_images(std::string_view bytes);

// Which image of `images` to show: the first wider than every one before
// it and at least 64 pixels wide, else the widest (the first of equals).
std::optional<std::size_t> choose_icns_image(const std::vector<IcnsImage>& images);

// The chosen image's pixels: PNG elements and the 24-bit run-length
// elements with their masks; none for other kinds (JPEG 2000).
std::optional<IconImage> icns_icon(std::string_view bytes);

// The record of the bundle at `path`: its display name (CFBundleDisplayName,
// CFBundleName, else the folder's name without ".app"), its icon file
// (CFBundleIconFile in Contents/Resources, ".icns" added when missing)
// and executable (CFBundleExecutable in Contents/MacOS), each only when
// the file is there. None when `path` is not a folder with an Info.plist.
std::optional<ListedApp> bundle_record(const std::filesystem::path& path);

// The icon of an image file or bundle at `path`: a folder's bundle icon,
// an ".icns" family's chosen image, else the file read as an image.
std::optional<IconImage> icon_from_path(const std::string& path);

// Lists the "*.app" bundles directly inside `folders`, each folder's by
// name; launches a bundle's executable.
std::shared_ptr<AppLister> make_bundle_lister(std::vector<std::filesystem::path> folders);

}  // namespace tavrel_lib::apps
