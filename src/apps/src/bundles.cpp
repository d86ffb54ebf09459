#include "tavrel_lib/apps/bundles.h"

#include <plist/plist.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "desktop/installed_apps.h"
#include "file_io.h"
#include "pasteboard/pasteboard.h"

namespace tavrel_lib::apps {
namespace {

namespace fs = std::filesystem;

std::uint32_t be32(std::string_view bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// The width the element's type stands for; 0 for elements that are no
// image (masks, the table of contents, the version).
std::uint32_t type_width(std::string_view type) {
  static constexpr std::pair<std::string_view, std::uint32_t> kWidths[] = {
      {"is32", 16},   {"il32", 32}, {"ih32", 48}, {"it32", 128}, {"icp4", 16},  {"icp5", 32},
      {"icp6", 64},   {"ic04", 16}, {"ic05", 32}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
      {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512}};
  for (const auto& [name, width] : kWidths) {
    if (name == type) return width;
  }
  return 0;
}

struct Element {
  std::string type;
  std::string_view data;
};

std::optional<std::vector<Element>> elements(std::string_view bytes) {
  if (bytes.size() < 8 || bytes.substr(0, 4) != "icns") return std::nullopt;
  const std::size_t total = std::min<std::size_t>(be32(bytes, 4), bytes.size());
  if (total < 8) return std::nullopt;
  std::vector<Element> out;
  std::size_t at = 8;
  while (at + 8 <= total) {
    const std::uint32_t length = be32(bytes, at + 4);
    if (length < 8 || length > total - at) return std::nullopt;
    out.push_back({std::string(bytes.substr(at, 4)), bytes.substr(at + 8, length - 8)});
    at += length;
  }
  return out;
}

// The pixel width of an element: a PNG's own, else its type's.
std::uint32_t element_width(const Element& element) {
  if (element.data.starts_with(kPngSignature) && element.data.size() >= 24)
    return be32(element.data, 16);
  return type_width(element.type);
}

// The RLE channels of a 24-bit element: red, green and blue planes one
// after another, each a run of "copy n+1 bytes" (n < 128) or "repeat the
// next byte n-125 times" packets.
std::optional<std::vector<std::uint8_t>> unpack_rgb(std::string_view data, std::size_t pixels) {
  std::vector<std::uint8_t> planes;
  planes.reserve(pixels * 3);
  std::size_t at = 0;
  while (planes.size() < pixels * 3 && at < data.size()) {
    const auto head = static_cast<unsigned char>(data[at++]);
    if (head < 0x80) {
      const std::size_t count = head + 1u;
      if (at + count > data.size()) return std::nullopt;
      planes.insert(planes.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                    data.begin() + static_cast<std::ptrdiff_t>(at + count));
      at += count;
    } else {
      if (at >= data.size()) return std::nullopt;
      planes.insert(planes.end(), head - 125u, static_cast<std::uint8_t>(data[at++]));
    }
  }
  if (planes.size() < pixels * 3) return std::nullopt;
  planes.resize(pixels * 3);
  return planes;
}

std::optional<IconImage> decode_element(const Element& element, const std::vector<Element>& all) {
  if (element.data.starts_with(kPngSignature)) {
    auto image = pasteboard::decode_png(element.data);
    if (!image) return std::nullopt;
    return IconImage{image->width, image->height, std::move(image->rgba)};
  }
  static constexpr std::pair<std::string_view, std::string_view> kMasks[] = {
      {"is32", "s8mk"}, {"il32", "l8mk"}, {"ih32", "h8mk"}, {"it32", "t8mk"}};
  const auto mask_type = std::ranges::find(kMasks, std::string_view(element.type),
                                           &std::pair<std::string_view, std::string_view>::first);
  if (mask_type == std::end(kMasks)) return std::nullopt;
  const std::uint32_t width = type_width(element.type);
  const std::size_t pixels = std::size_t{width} * width;
  // The largest one begins with four bytes of zeros.
  const std::string_view data =
      element.type == "it32" ? element.data.substr(std::min<std::size_t>(4, element.data.size()))
                             : element.data;
  const auto planes = unpack_rgb(data, pixels);
  if (!planes) return std::nullopt;
  std::string_view mask;
  for (const auto& other : all) {
    if (other.type == mask_type->second && other.data.size() >= pixels) mask = other.data;
  }
  IconImage image{width, width, std::vector<std::uint8_t>(pixels * 4)};
  for (std::size_t i = 0; i < pixels; ++i) {
    image.rgba[i * 4] = (*planes)[i];
    image.rgba[i * 4 + 1] = (*planes)[pixels + i];
    image.rgba[i * 4 + 2] = (*planes)[2 * pixels + i];
    image.rgba[i * 4 + 3] = mask.empty() ? 0xFF : static_cast<std::uint8_t>(mask[i]);
  }
  return image;
}

struct PlistFree {
  void operator()(plist_t plist) const { plist_free(plist); }
};

std::optional<std::string> plist_text(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (value == nullptr) return std::nullopt;
  std::string out(value);
  free(value);  // NOLINT: libplist hands out malloc'd text
  if (out.empty()) return std::nullopt;
  return out;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

class BundleLister final : public AppLister {
 public:
  explicit BundleLister(std::vector<fs::path> folders) : folders_(std::move(folders)) {}

  std::expected<std::vector<ListedApp>, std::string> scan() override {
    std::vector<ListedApp> out;
    for (const auto& folder : folders_) {
      std::error_code ec;
      std::vector<fs::path> bundles;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".app") bundles.push_back(it->path());
      }
      std::ranges::sort(bundles);
      for (const auto& bundle : bundles) {
        if (auto record = bundle_record(bundle)) out.push_back(std::move(*record));
      }
    }
    return out;
  }
  std::optional<ListedApp> record_from_path(const std::string& path) override {
    return bundle_record(path);
  }
  std::optional<IconImage> icon_from_path(const std::string& path) override {
    return apps::icon_from_path(path);
  }
  std::expected<void, std::string> launch(const ListedApp& app) override {
    if (!app.executable_path) return std::unexpected("the bundle names no executable: " + app.path);
    return desktop::launch_program(*app.executable_path);
  }

 private:
  std::vector<fs::path> folders_;
};

}  // namespace

std::optional<std::vector<IcnsImage>> icns_images(std::string_view bytes) {
  const auto all = elements(bytes);
  if (!all) return std::nullopt;
  std::vector<IcnsImage> out;
  for (const auto& element : *all) {
    if (const std::uint32_t width = element_width(element); width > 0)
      out.push_back({element.type, width});
  }
  return out;
}

std::optional<std::size_t> choose_icns_image(const std::vector<IcnsImage>& images) {
  std::optional<std::size_t> widest;
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (widest && images[i].width <= images[*widest].width) continue;
    widest = i;
    if (images[i].width >= 64) break;
  }
  return widest;
}

std::optional<IconImage> icns_icon(std::string_view bytes) {
  const auto all = elements(bytes);
  if (!all) return std::nullopt;
  std::vector<const Element*> shown;
  std::vector<IcnsImage> images;
  for (const auto& element : *all) {
    if (const std::uint32_t width = element_width(element); width > 0) {
      shown.push_back(&element);
      images.push_back({element.type, width});
    }
  }
  const auto chosen = choose_icns_image(images);
  if (!chosen) return std::nullopt;
  return decode_element(*shown[*chosen], *all);
}

std::optional<ListedApp> bundle_record(const fs::path& path) {
  const auto info = detail::read_file(path / "Contents" / "Info.plist");
  if (!info || info->size() > (1u << 20)) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(info->data(), static_cast<std::uint32_t>(info->size()), &root);
  const std::unique_ptr<void, PlistFree> held(root);
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  ListedApp record;
  record.path = path.string();
  std::string folder = path.filename().string();
  if (folder.empty()) folder = path.parent_path().filename().string();
  if (folder.ends_with(".app")) folder.resize(folder.size() - 4);
  record.name = plist_text(root, "CFBundleDisplayName")
                    .value_or(plist_text(root, "CFBundleName").value_or(folder));
  if (auto icon = plist_text(root, "CFBundleIconFile")) {
    if (!icon->ends_with(".icns")) *icon += ".icns";
    const auto file = path / "Contents" / "Resources" / *icon;
    if (is_file(file)) record.icon_path = file.string();
  }
  if (const auto exe = plist_text(root, "CFBundleExecutable")) {
    const auto file = path / "Contents" / "MacOS" / *exe;
    if (is_file(file)) record.executable_path = file.string();
  }
  return record;
}

std::optional<IconImage> icon_from_path(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    const auto record = bundle_record(path);
    if (!record || !record->icon_path) return std::nullopt;
    return icon_from_path(*record->icon_path);
  }
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  if (fs::path(path).extension() == ".icns") {
    const auto bytes = detail::read_file(path);
    if (!bytes) return std::nullopt;
    return icns_icon(*bytes);
  }
  auto pixels = desktop::load_image_file(path);
  if (!pixels) return std::nullopt;
  return IconImage{pixels->width, pixels->height, std::move(pixels->rgba)};
}

std::shared_ptr<AppLister> make_bundle_lister(std::vector<fs::path> folders) {
  return std::make_shared<BundleLister>(std::move(folders));
}

}  // namespace tavrel_lib::apps
