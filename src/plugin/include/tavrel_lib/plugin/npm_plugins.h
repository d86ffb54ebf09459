#pragma once

// Where the npm plug-ins live and what they are reached through: the npm
// plug-in folder, the npm program and the public services. The program
// makes one from the system (`NpmPlugins::system`); tests make their own
// with a folder, an npm and servers of theirs.

#include <expected>
#include <filesystem>
#include <string>

#include "tavrel_lib/plugin/npm_program.h"
#include "tavrel_lib/plugin/npm_registry_setting.h"

namespace tavrel_lib::plugin::npm {

struct NpmPlugins {
  // The npm plug-in folder, or why there is none ("App data dir not
  // available").
  std::expected<std::filesystem::path, std::string> folder;
  NpmProgram npm;
  Endpoints endpoints;

  // "plugins-npm" in the data directory, npm along the extended path, the
  // public services.
  static NpmPlugins system();
};

}  // namespace tavrel_lib::plugin::npm
