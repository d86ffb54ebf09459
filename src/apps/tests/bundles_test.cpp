// Bundles laid out as macOS lays them out and their icon families: which
// image of a family shows, its pixels, a bundle's record from its
// Info.plist, and its icon through the list.
#include "tavrel_lib/apps/bundles.h"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane_utils/base64_strict.h"
#include "pasteboard/pasteboard.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::apps {
namespace {

namespace fs = std::filesystem;

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string element(std::string_view type, const std::string& data) {
  return std::string(type) + be32(static_cast<std::uint32_t>(data.size() + 8)) + data;
}

std::string png_of(std::uint32_t width) {
  pasteboard::Image image{width, width,
                          std::vector<std::uint8_t>(std::size_t{width} * width * 4, 0x80)};
  return *pasteboard::encode_png(image);
}

// An icon family of PNG images of these widths, in this order (each under
// the element type of its width).
std::string family(std::initializer_list<std::pair<const char*, std::uint32_t>> images) {
  std::string body;
  for (const auto& [type, width] : images) body += element(type, png_of(width));
  return "icns" + be32(static_cast<std::uint32_t>(body.size() + 8)) + body;
}

TEST(Icns, TheFirstWideEnoughImageElseTheWidest) {
  const struct {
    std::vector<std::uint32_t> widths;
    std::size_t chosen;
  } rows[] = {{{16, 32, 128, 256}, 2},
              {{16, 32}, 1},
              {{256, 64}, 0},
              {{32, 32, 16}, 0},
              {{16, 64, 512}, 1}};
  for (const auto& row : rows) {
    std::vector<IcnsImage> images;
    for (const auto w : row.widths) images.push_back({"ic07", w});
    EXPECT_EQ(choose_icns_image(images), row.chosen);
  }
  EXPECT_EQ(choose_icns_image({}), std::nullopt);
}

TEST(Icns, AFamilyOf16To256GivesThe128PixelImage) {
  const std::string bytes = family({{"icp4", 16}, {"icp5", 32}, {"ic07", 128}, {"ic08", 256}});
  const auto images = icns_images(bytes);
  ASSERT_TRUE(images.has_value());
  ASSERT_EQ(images->size(), 4u);
  const auto icon = icns_icon(bytes);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 128u);
  EXPECT_EQ(icon->height, 128u);
  // A width told by the PNG itself, whatever its element says.
  EXPECT_EQ(icns_icon(family({{"ic08", 64}}))->width, 64u);
  // Broken families: a bad tag, an element past the end.
  EXPECT_EQ(icns_images("icnx" + be32(8)), std::nullopt);
  EXPECT_EQ(icns_images("icns" + be32(40) + "ic07" + be32(90) + std::string(24, '\0')),
            std::nullopt);
}

TEST(Icns, RunLengthImagesWithTheirMask) {
  // 16 x 16: red all 0x10 (repeat packets), green and blue copied, mask 0x7f.
  std::string rgb;
  rgb += std::string("\xff\x10", 2) + std::string("\xfb\x10", 2);  // 130 + 126 = 256 red
  for (int c = 0; c < 2; ++c) {
    for (int run = 0; run < 2; ++run)
      rgb += std::string(1, '\x7f') + std::string(128, static_cast<char>(0x20 + c));
  }
  const std::string body = element("is32", rgb) + element("s8mk", std::string(256, '\x7f'));
  const auto icon = icns_icon("icns" + be32(static_cast<std::uint32_t>(body.size() + 8)) + body);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 16u);
  EXPECT_EQ((std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.begin() + 4)),
            (std::vector<std::uint8_t>{0x10, 0x20, 0x21, 0x7f}));
  EXPECT_EQ(icon->rgba[255 * 4], 0x10);
}

class BundleTest : public testing::Test {
 protected:
  fs::path bundle(const std::string& name, const std::string& dict) {
    const fs::path root = dir_.path() / (name + ".app");
    fs::create_directories(root / "Contents" / "MacOS");
    fs::create_directories(root / "Contents" / "Resources");
    std::ofstream(root / "Contents" / "Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" )"
        << R"("http://www.apple.com/DTDs/PropertyList-1.0.dtd"><plist version="1.0"><dict>)" << dict
        << "</dict></plist>";
    return root;
  }
  tvl_testing::TempDir dir_;
};

TEST_F(BundleTest, TheRecordNamesTheFilesThatAreThere) {
  const auto full = bundle("Notes",
                           "<key>CFBundleName</key><string>Notes</string>"
                           "<key>CFBundleDisplayName</key><string>My Notes</string>"
                           "<key>CFBundleIconFile</key><string>AppIcon</string>"
                           "<key>CFBundleExecutable</key><string>notes</string>");
  std::ofstream(full / "Contents" / "Resources" / "AppIcon.icns", std::ios::binary)
      << family({{"icp4", 16}, {"icp5", 32}, {"ic07", 128}, {"ic08", 256}});
  std::ofstream(full / "Contents" / "MacOS" / "notes") << "#!/bin/sh\n";
  const auto record = bundle_record(full);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->name, "My Notes");
  EXPECT_EQ(record->icon_path, (full / "Contents" / "Resources" / "AppIcon.icns").string());
  EXPECT_EQ(record->executable_path, (full / "Contents" / "MacOS" / "notes").string());

  // Named files that are not there are left out; no name falls back to
  // the folder's.
  const auto bare = bundle("Bare",
                           "<key>CFBundleIconFile</key><string>Missing.icns</string>"
                           "<key>CFBundleExecutable</key><string>gone</string>");
  const auto empty = bundle_record(bare);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->name, "Bare");
  EXPECT_EQ(empty->icon_path, std::nullopt);
  EXPECT_EQ(empty->executable_path, std::nullopt);
  EXPECT_EQ(bundle_record(dir_.path()), std::nullopt);

  // Listed by the bundle lister, in name order, and its icon through the
  // list: the family's 128-pixel image as PNG.
  const auto lister = make_bundle_lister({dir_.path()});
  const auto scanned = lister->scan();
  ASSERT_TRUE(scanned.has_value());
  ASSERT_EQ(scanned->size(), 2u);
  EXPECT_EQ((*scanned)[0].name, "Bare");
  AppList list({.lister = lister, .cache_file = dir_.path() / "cache.json"});
  list.schedule_background_refresh();
  ASSERT_TRUE(list.wait_idle(std::chrono::seconds(10)));
  const auto icon = list.get_app_icon(full.string());
  ASSERT_TRUE(icon && icon->image_data && icon->image_data->starts_with("data:image/png;base64,"));
  const auto png = orvane_utils::decode_base64_strict(icon->image_data->substr(22));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(pasteboard::decode_png(*png)->width, 128u);
}

}  // namespace
}  // namespace tavrel_lib::apps
