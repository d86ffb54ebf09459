#pragma once

// Plug-in packages as the plug-in commands answer them: a search hit, and a
// package's details with the registry's own values passed on. Only written.
// The package details hold arbitrary JSON values, so this header needs the
// full JSON library.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvl_models/json/writer.h"

namespace tvl_models {

// One element of the reply of `plugin_npm_search`.
struct NpmSearchPackage {
  std::string name;                        // "name"
  std::optional<std::string> description;  // "description": null when none
  std::optional<std::string> version;      // "version": null when none

  bool operator==(const NpmSearchPackage&) const = default;
};

// The reply of `plugin_npm_package_meta`; every key null when none.
struct NpmPackageInfo {
  std::optional<std::string> description;                // "description"
  std::optional<std::string> readme;                     // "readme"
  std::optional<std::string> version;                    // "version"
  std::optional<std::map<std::string, std::string>> time;  // "time": as the registry gives it
  std::optional<std::vector<nlohmann::json>> maintainers;  // "maintainers": passed on unchanged
  std::optional<nlohmann::json> license;                 // "license": a string or an object

  bool operator==(const NpmPackageInfo&) const = default;
};

void write_json(json::Writer& w, const NpmSearchPackage& value);
void write_json(json::Writer& w, const NpmPackageInfo& value);

}  // namespace tvl_models
