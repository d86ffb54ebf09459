#include "desktop/installed_apps.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <memory>

namespace desktop {
namespace {

template <typename T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref<T>>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

std::string error_text(GError* error, const char* otherwise) {
  std::unique_ptr<GError, ErrorFree> held(error);
  return error != nullptr && error->message != nullptr ? error->message : otherwise;
}

std::optional<InstalledApp> describe(GDesktopAppInfo* info) {
  const char* file = g_desktop_app_info_get_filename(info);
  if (file == nullptr) return std::nullopt;
  InstalledApp app;
  app.path = file;
  const char* name = g_app_info_get_display_name(G_APP_INFO(info));
  app.name = name != nullptr ? name : "";
  if (GIcon* icon = g_app_info_get_icon(G_APP_INFO(info)); icon != nullptr) {
    if (G_IS_FILE_ICON(icon)) {
      if (char* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon))); path != nullptr) {
        app.icon = path;
        g_free(path);
      }
    } else if (G_IS_THEMED_ICON(icon)) {
      const char* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
      if (names != nullptr && names[0] != nullptr) {
        app.icon = names[0];
        app.icon_is_name = true;
      }
    }
  }
  if (const char* exe = g_app_info_get_executable(G_APP_INFO(info));
      exe != nullptr && *exe != '\0') {
    if (char* found = g_find_program_in_path(exe); found != nullptr) {
      app.executable = found;
      g_free(found);
    }
  }
  return app;
}

}  // namespace

std::vector<InstalledApp> installed_apps() {
  std::vector<InstalledApp> out;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item != nullptr; item = item->next) {
    auto* info = static_cast<GAppInfo*>(item->data);
    if (G_IS_DESKTOP_APP_INFO(info) && g_app_info_should_show(info)) {
      if (auto app = describe(G_DESKTOP_APP_INFO(info))) out.push_back(std::move(*app));
    }
  }
  g_list_free_full(all, g_object_unref);
  return out;
}

std::optional<InstalledApp> installed_app_at(const std::string& desktop_file) {
  Ref<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(desktop_file.c_str()));
  if (!info) return std::nullopt;
  return describe(info.get());
}

std::expected<void, std::string> launch_installed_app(const std::string& desktop_file) {
  Ref<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(desktop_file.c_str()));
  if (!info) return std::unexpected("not a desktop entry: " + desktop_file);
  GError* error = nullptr;
  if (!g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &error)) {
    return std::unexpected(error_text(error, "the entry did not start"));
  }
  return {};
}

std::expected<void, std::string> launch_program(const std::string& program) {
  char* quoted = g_shell_quote(program.c_str());
  GError* error = nullptr;
  Ref<GAppInfo> info(
      g_app_info_create_from_commandline(quoted, nullptr, G_APP_INFO_CREATE_NONE, &error));
  g_free(quoted);
  if (!info) return std::unexpected(error_text(error, "the program cannot be started"));
  if (!g_app_info_launch(info.get(), nullptr, nullptr, &error)) {
    return std::unexpected(error_text(error, "the program did not start"));
  }
  return {};
}

std::optional<Pixels> load_image_file(const std::string& path) {
  GError* error = nullptr;
  Ref<GdkPixbuf> loaded(gdk_pixbuf_new_from_file(path.c_str(), &error));
  if (!loaded) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  Ref<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(loaded.get())
                          ? GDK_PIXBUF(g_object_ref(loaded.get()))
                          : gdk_pixbuf_add_alpha(loaded.get(), FALSE, 0, 0, 0));
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 ||
      gdk_pixbuf_get_n_channels(rgba.get()) != 4) {
    return std::nullopt;
  }
  const int width = gdk_pixbuf_get_width(rgba.get());
  const int height = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* bits = gdk_pixbuf_read_pixels(rgba.get());
  if (width <= 0 || height <= 0 || bits == nullptr) return std::nullopt;
  Pixels out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (int row = 0; row < height; ++row) {
    std::copy_n(bits + static_cast<std::ptrdiff_t>(row) * stride, width * 4,
                out.rgba.begin() + static_cast<std::ptrdiff_t>(row) * width * 4);
  }
  return out;
}

}  // namespace desktop
