// "plugin:image|…": images pages hand to menus and tray icons, held by
// number. An image comes from raw pixels, from the bytes of an image file,
// or from a file on disk; reading a file this way is reading the file, so
// it is held to the scope the same window has for "plugin:fs|read_file".
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fstream>
#include <sstream>

#include "builtin_plugins.h"
#include "fs_scope.h"
#include "image_resource.h"
#include "plugin_args.h"

namespace shell {
namespace {

using nlohmann::json;

// Far above any icon or menu image; keeps a page from asking for gigabytes.
constexpr long long kMaxSide = 16384;

std::expected<std::string, std::string> bytes_of(const json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_array())
    return std::unexpected(std::string("missing or invalid argument ") + key);
  std::string out;
  out.reserve(it->size());
  for (const auto& b : *it) {
    if (!b.is_number_unsigned() || b.get<unsigned>() > 255) {
      return std::unexpected(std::string(key) + " holds a value that is no byte");
    }
    out.push_back(static_cast<char>(b.get<unsigned>()));
  }
  return out;
}

}  // namespace

std::expected<RgbaImage, std::string> decode_image(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool fed = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                     bytes.size(), &error);
  // The loader is closed in every case; a failed write leaves its own error.
  GError* close_error = nullptr;
  fed = gdk_pixbuf_loader_close(loader, fed ? &error : &close_error) && fed;
  if (close_error != nullptr) g_error_free(close_error);
  if (!fed) {
    const std::string why = error != nullptr ? error->message : "unknown format";
    if (error != nullptr) g_error_free(error);
    g_object_unref(loader);
    return std::unexpected("not a readable image: " + why);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) {
    g_object_unref(loader);
    return std::unexpected(std::string("not a readable image"));
  }
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.pixels.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < image.width; ++x) {
      const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      image.pixels.insert(image.pixels.end(),
                          {p[0], p[1], p[2], channels == 4 ? p[3] : guchar{255}});
    }
  }
  g_object_unref(loader);
  return image;
}

void install_image(App& app) {
  const auto keep = [&app](const PluginCall& call, RgbaImage image) {
    return plugin_args::ok(
        app.resources().add(page_label(call.origin), std::make_shared<ImageResource>(std::move(image))));
  };
  app.register_plugin_command(
      "plugin:image|new",
      plugin_args::reading_args([keep](const PluginCall& call, const json& args) -> CommandResult {
        auto rgba = bytes_of(args, "rgba");
        if (!rgba) return std::unexpected(rgba.error());
        const auto side = [&](const char* key) -> long long {
          const auto it = args.find(key);
          return it != args.end() && it->is_number_unsigned() ? it->get<long long>() : -1;
        };
        const long long width = side("width");
        const long long height = side("height");
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
          return plugin_args::missing("width/height");
        if (static_cast<long long>(rgba->size()) != width * height * 4) {
          return std::unexpected("rgba holds " + std::to_string(rgba->size()) + " bytes, not " +
                                 std::to_string(width * height * 4) + " for a " +
                                 std::to_string(width) + " x " + std::to_string(height) + " image");
        }
        return keep(call, RgbaImage{static_cast<int>(width), static_cast<int>(height),
                                    std::vector<unsigned char>(rgba->begin(), rgba->end())});
      }));
  app.register_plugin_command(
      "plugin:image|from_bytes",
      plugin_args::reading_args([keep](const PluginCall& call, const json& args) -> CommandResult {
        auto bytes = bytes_of(args, "bytes");
        if (!bytes) return std::unexpected(bytes.error());
        auto image = decode_image(*bytes);
        if (!image) return std::unexpected(image.error());
        return keep(call, std::move(*image));
      }));
  app.register_plugin_command(
      "plugin:image|from_path",
      plugin_args::reading_args(
          [&app, keep](const PluginCall& call, const json& args) -> CommandResult {
            const auto text = plugin_args::text(args, "path");
            if (!text) return plugin_args::missing("path");
            auto read_scope = app.access_scope("plugin:fs|read_file", call.origin);
            if (!read_scope) return std::unexpected("forbidden path: " + *text);
            auto path = detail::scoped_path(app, *read_scope, *text);
            if (!path) return std::unexpected(path.error());
            std::ifstream in(*path, std::ios::binary);
            if (!in) return std::unexpected("cannot open " + path->string());
            std::stringstream bytes;
            bytes << in.rdbuf();
            auto image = decode_image(bytes.str());
            if (!image) return std::unexpected(image.error());
            return keep(call, std::move(*image));
          }));
  const auto image_of =
      [&app](const PluginCall& call) -> std::expected<std::shared_ptr<ImageResource>, std::string> {
    const auto args = plugin_args::of(call);
    if (!args) return std::unexpected(args.error());
    const auto rid = plugin_args::rid(*args);
    if (!rid) return std::unexpected(std::string("missing or invalid argument rid"));
    return app.resources().get<ImageResource>(page_label(call.origin), *rid);
  };
  app.register_plugin_command("plugin:image|rgba",
                              [image_of](const PluginCall& call) -> CommandResult {
                                auto image = image_of(call);
                                if (!image) return std::unexpected(image.error());
                                return plugin_args::ok((*image)->image.pixels);
                              });
  app.register_plugin_command(
      "plugin:image|size", [image_of](const PluginCall& call) -> CommandResult {
        auto image = image_of(call);
        if (!image) return std::unexpected(image.error());
        return plugin_args::ok(
            {{"width", (*image)->image.width}, {"height", (*image)->image.height}});
      });
}

}  // namespace shell
