#include "gif_files.h"

#include <gif_lib.h>

#include <cstring>

namespace capture_test {
namespace {

ColorMapObject* make_map(const std::vector<std::uint8_t>& colors) {
  const int entries = static_cast<int>(colors.size() / 3);
  int bits = 1;
  while ((1 << bits) < entries) ++bits;
  std::vector<GifColorType> table(std::size_t{1} << bits, GifColorType{0, 0, 0});
  for (int i = 0; i < entries; ++i) table[i] = {colors[3 * i], colors[3 * i + 1], colors[3 * i + 2]};
  return GifMakeMapObject(1 << bits, table.data());
}

}  // namespace

std::optional<GifFile> inspect_gif(const std::filesystem::path& path, std::string* error) {
  int code = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
  if (gif == nullptr) {
    if (error) *error = GifErrorString(code);
    return std::nullopt;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    if (error) *error = GifErrorString(gif->Error);
    DGifCloseFile(gif, &code);
    return std::nullopt;
  }
  GifFile file;
  file.width = gif->SWidth;
  file.height = gif->SHeight;
  if (gif->SColorMap != nullptr) {
    for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
      const GifColorType& c = gif->SColorMap->Colors[i];
      file.global_colors.insert(file.global_colors.end(), {c.Red, c.Green, c.Blue});
    }
  }
  // The loop extension sits before the first image in giflib's record.
  const auto find_loop = [&](int count, ExtensionBlock* blocks) {
    for (int i = 0; i + 1 < count; ++i) {
      if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE && blocks[i].ByteCount == 11 &&
          std::memcmp(blocks[i].Bytes, "NETSCAPE2.0", 11) == 0 && blocks[i + 1].ByteCount >= 3) {
        file.loop_count = blocks[i + 1].Bytes[1] | (blocks[i + 1].Bytes[2] << 8);
      }
    }
  };
  find_loop(gif->ExtensionBlockCount, gif->ExtensionBlocks);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& saved = gif->SavedImages[i];
    find_loop(saved.ExtensionBlockCount, saved.ExtensionBlocks);
    GifImage image;
    image.left = saved.ImageDesc.Left;
    image.top = saved.ImageDesc.Top;
    image.width = saved.ImageDesc.Width;
    image.height = saved.ImageDesc.Height;
    image.interlaced = saved.ImageDesc.Interlace;
    image.local_colors = saved.ImageDesc.ColorMap != nullptr;
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
      bool has_block = false;
      for (int e = 0; e < saved.ExtensionBlockCount; ++e) {
        has_block = has_block || saved.ExtensionBlocks[e].Function == GRAPHICS_EXT_FUNC_CODE;
      }
      if (has_block) {
        image.disposal = gcb.DisposalMode;
        image.delay_cs = gcb.DelayTime;
        image.transparent = gcb.TransparentColor;
        image.user_input = gcb.UserInputFlag;
      }
    }
    const std::size_t area = std::size_t(image.width) * std::size_t(image.height);
    if (saved.RasterBits != nullptr) image.indices.assign(saved.RasterBits, saved.RasterBits + area);
    file.images.push_back(std::move(image));
  }
  DGifCloseFile(gif, &code);
  return file;
}

bool write_hand_gif(const std::filesystem::path& path, int width, int height,
                    const std::vector<std::uint8_t>& global_colors, const std::vector<HandImage>& images) {
  int code = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &code);
  if (gif == nullptr) return false;
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = global_colors.empty() ? nullptr : make_map(global_colors);
  bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, global) == GIF_OK;
  if (global != nullptr) GifFreeMapObject(global);
  for (const HandImage& image : images) {
    if (!ok) break;
    if (image.control_block) {
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = image.disposal;
      gcb.DelayTime = image.delay_cs;
      gcb.TransparentColor = image.transparent;
      GifByteType ext[4];
      EGifGCBToExtension(&gcb, ext);
      ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
    }
    ColorMapObject* local = image.local_colors.empty() ? nullptr : make_map(image.local_colors);
    // giflib keeps its copy of the previous image's own table, and drops
    // it without freeing when the next image has none.
    if (local == nullptr && gif->Image.ColorMap != nullptr) {
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
    ok = ok && EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, image.interlaced, local) ==
                   GIF_OK;
    if (local != nullptr) GifFreeMapObject(local);
    std::vector<std::uint8_t> rows = image.indices;
    if (image.interlaced) {
      // giflib takes the rows in the order they are stored.
      rows.clear();
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < image.height; y += kStep[pass]) {
          rows.insert(rows.end(), image.indices.begin() + y * image.width,
                      image.indices.begin() + (y + 1) * image.width);
        }
      }
    }
    for (int y = 0; ok && y < image.height; ++y) {
      ok = EGifPutLine(gif, rows.data() + std::size_t(y) * image.width, image.width) == GIF_OK;
    }
  }
  return EGifCloseFile(gif, &code) == GIF_OK && ok;
}

}  // namespace capture_test
