#include "tavrel_lib/setup/plugin_external_files.h"

#include "tavrel_lib/plugin/plugin_source.h"

namespace tavrel_lib::setup {

bool plugin_uses_external_files(const std::optional<std::string>& url,
                                const std::vector<std::filesystem::path>& roots) {
  return plugin::classify_plugin_url(url, roots).kind != plugin::PluginSource::Kind::Inline;
}

}  // namespace tavrel_lib::setup
