#pragma once

// What the library data commands ask of the parts of the program that live
// outside the store: the npm plug-in bookkeeping, the per-snippet global hot
// keys, the desktop clipboard's file list and the data-change clock of
// auto-sync. The commands call these only after the store change they follow
// has succeeded (the npm removal comes before the delete it replaces).
//
// The program starts with `make_logging_data_effects`, which registers the
// snippet hot keys, puts file lists on the expansion engine's clipboard,
// stamps the data-change clock and keeps the npm plug-in folder; each
// owner replaces its part when it lands. Every method may be called from
// any thread.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class App;
}
namespace tvl_db {
class Library;
}
namespace tvl_sync::debounce {
class DataChangeClock;
}
namespace tavrel_lib::plugin::npm {
struct NpmPlugins;
}

namespace tavrel_lib::commands {

class DataEffects {
 public:
  virtual ~DataEffects() = default;

  // The npm package that was installed as the snippet `snippet_key`; none
  // when the snippet did not come from a package; an error text when the
  // package map cannot be read (the caller then treats the snippet as a
  // plain one).
  virtual std::expected<std::optional<std::string>, std::string> find_npm_package(
      std::string_view snippet_key) = 0;

  // Uninstalls `package` and deletes the snippet recorded for it from
  // `library`.
  // The error text is answered to the page unchanged (it begins "npm
  // uninstall failed: " when npm itself failed).
  virtual std::expected<void, std::string> uninstall_npm_package(tvl_db::Library& library,
                                                                 std::string_view package) = 0;

  // Replaces the desktop clipboard's contents with the files `paths`, in
  // order, as a file list. Failures are logged, not reported.
  virtual void set_clipboard_file_list(shell::App& app,
                                       const std::vector<std::filesystem::path>& paths) = 0;

  // Records "the library changed now" for the auto-sync debounce.
  virtual void notify_data_change() = 0;

  // The folder the npm plug-in packages are installed in (it need not
  // exist), or the error text of finding it.
  virtual std::expected<std::filesystem::path, std::string> npm_plugin_dir() = 0;
};

// The program's effects: the snippet hot keys registered and file lists
// put on the clipboard for real; npm packages found in and removed from
// the folder of `npm` (the system's, "plugins-npm" in the data directory,
// when none), without npm by removing the package's folder. The pages'
// notices stamp `clock`, the program's one data-change clock; without one
// (a listing of the bindings, a test of other commands) they are only
// logged.
std::shared_ptr<DataEffects> make_logging_data_effects(
    std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock = nullptr,
    std::shared_ptr<const plugin::npm::NpmPlugins> npm = nullptr);

}  // namespace tavrel_lib::commands
