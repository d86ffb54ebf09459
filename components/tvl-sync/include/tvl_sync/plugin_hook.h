#pragma once

// How gist sync learns whether a plug-in snippet keeps its files outside
// the snippet (an npm package, a development folder), so that only its
// manifest travels, without the sync core depending on the plug-in code:
// start-up installs the answer once, and gist sync asks this hook.
//
// A cell written once: the first function installed stays, later ones are
// ignored, concurrent first installs keep exactly one. Asking and
// installing are safe from any thread; the function installed must be
// callable from several threads at once.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvl_sync {

// The manifest's `url` (none when absent) and the settings'
// `devPluginBaseDirs`; true when the files live outside the snippet.
using PluginUsesExternalFiles =
    std::function<bool(const std::optional<std::string>& url, const std::vector<std::string>& dev_plugin_base_dirs)>;

class PluginHook {
 public:
  PluginHook();
  ~PluginHook();
  PluginHook(const PluginHook&) = delete;
  PluginHook& operator=(const PluginHook&) = delete;

  // Installs `hook` when none is installed yet; otherwise does nothing.
  void set_plugin_uses_external_files(PluginUsesExternalFiles hook);

  // The installed function's answer; none while nothing is installed (all
  // of a snippet's files then travel).
  std::optional<bool> plugin_uses_external_files(const std::optional<std::string>& url,
                                                 const std::vector<std::string>& dev_plugin_base_dirs) const;

 private:
  struct Cell;
  std::unique_ptr<Cell> cell_;
};

}  // namespace tvl_sync
