#include "tavrel_lib/apps/desktop_lister.h"

#include <filesystem>

#include "desktop/installed_apps.h"
#include "shell/app.h"
#include "tavrel_lib/apps/bundles.h"

namespace tavrel_lib::apps {
namespace {

bool is_desktop_entry(const std::string& path) {
  return path.ends_with(".desktop");
}

class DesktopLister final : public AppLister {
 public:
  explicit DesktopLister(shell::App& app) : app_(app) {}

  std::expected<std::vector<ListedApp>, std::string> scan() override {
    std::vector<ListedApp> out;
    for (auto& installed : desktop::installed_apps())
      out.push_back(record_of(std::move(installed)));
    return out;
  }

  std::optional<ListedApp> record_from_path(const std::string& path) override {
    if (is_desktop_entry(path)) {
      auto installed = desktop::installed_app_at(path);
      if (!installed) return std::nullopt;
      return record_of(std::move(*installed));
    }
    return bundle_record(path);
  }

  std::optional<IconImage> icon_from_path(const std::string& path) override {
    return apps::icon_from_path(path);
  }

  std::expected<void, std::string> launch(const ListedApp& app) override {
    if (is_desktop_entry(app.path)) return desktop::launch_installed_app(app.path);
    if (app.executable_path) return desktop::launch_program(*app.executable_path);
    return std::unexpected("not a desktop entry or bundle: " + app.path);
  }

 private:
  ListedApp record_of(desktop::InstalledApp installed) {
    ListedApp record{.name = std::move(installed.name), .path = std::move(installed.path)};
    if (installed.icon) {
      if (installed.icon_is_name) {
        record.icon_path = app_.backend().icon_file(*installed.icon, kThemeIconSize);
      } else {
        record.icon_path = std::move(installed.icon);
      }
    }
    record.executable_path = std::move(installed.executable);
    return record;
  }

  shell::App& app_;
};

}  // namespace

std::shared_ptr<AppLister> make_desktop_lister(shell::App& app) {
  return std::make_shared<DesktopLister>(app);
}

}  // namespace tavrel_lib::apps
