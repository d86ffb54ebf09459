#pragma once

// Plug-in packages as the plug-in commands answer them (a search hit, and a
// package's details with the registry's own values passed on; only
// written), and the registry's documents they are made from (only read).
// The package details hold arbitrary JSON values, so this header needs the
// full JSON library.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvl_models/json/codec.h"
#include "tvl_models/json/describe_fwd.h"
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
std::string describe_json(json::TypeScript& ts, const NpmSearchPackage*);
std::string describe_json(json::TypeScript& ts, const NpmPackageInfo*);

// The registry's replies. Every field is optional (absent and null alike
// leave it unset); unlisted keys are stepped over without being built; a
// listed key given twice, or holding another JSON type, refuses the whole
// reply. Read with `json::read_text`, whose top level must be an object
// (or the array of the fields, which no registry sends).

// The package of one search hit.
struct NpmRegistryPackage {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> version;
};

// One search hit.
struct NpmSearchObject {
  std::optional<NpmRegistryPackage> package;
};

// The reply of "/-/v1/search".
struct NpmSearchResponse {
  std::optional<std::vector<NpmSearchObject>> objects;
};

// A package document ("/<name>"), of which only these keys are kept.
struct NpmPackageDoc {
  std::optional<std::string> description;
  std::optional<std::string> readme;
  std::optional<std::map<std::string, std::string>> dist_tags;  // "dist-tags"
  std::optional<std::map<std::string, std::string>> time;
  std::optional<std::vector<nlohmann::json>> maintainers;  // in the order sent
  std::optional<nlohmann::json> license;
};

// The download-count service's reply: a whole number from 0 to 2^64 - 1
// (12.0, -1 and "12" are refused).
struct NpmDownloadsResponse {
  std::optional<std::uint64_t> downloads;
};

json::Result<void> read_json(json::Reader& r, NpmRegistryPackage& out);
json::Result<void> read_json(json::Reader& r, NpmSearchObject& out);
json::Result<void> read_json(json::Reader& r, NpmSearchResponse& out);
json::Result<void> read_json(json::Reader& r, NpmPackageDoc& out);
json::Result<void> read_json(json::Reader& r, NpmDownloadsResponse& out);
void write_json(json::Writer& w, const NpmRegistryPackage& value);
void write_json(json::Writer& w, const NpmSearchObject& value);
void write_json(json::Writer& w, const NpmSearchResponse& value);
void write_json(json::Writer& w, const NpmPackageDoc& value);
void write_json(json::Writer& w, const NpmDownloadsResponse& value);

// The hits a search answers, in the reply's order: a hit without a package,
// or whose package has no name or an empty one, is dropped; nothing else is
// filtered, merged or sorted.
std::vector<NpmSearchPackage> collect_search_items(std::optional<std::vector<NpmSearchObject>> objects);

// The details a page is shown of a document: its version is the
// "latest" dist-tag, none without one.
NpmPackageInfo package_info_of(NpmPackageDoc doc);

}  // namespace tvl_models
