#include "tvl_models/npm_package.h"

#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr auto kSearchSchema = json::schema<NpmSearchPackage>(
    "NpmSearchPackage",
    json::required("name", &NpmSearchPackage::name),
    json::optional("description", &NpmSearchPackage::description),
    json::optional("version", &NpmSearchPackage::version));

using Package = NpmPackageInfo;
constexpr auto kInfoSchema = json::schema<Package>(
    "NpmPackageInfo",
    json::optional("description", &Package::description),
    json::optional("readme", &Package::readme),
    json::optional("version", &Package::version),
    json::optional("time", &Package::time),
    json::optional("maintainers", &Package::maintainers),
    json::optional("license", &Package::license));

constexpr auto kRegistryPackageSchema = json::schema<NpmRegistryPackage>(
    "NpmRegistryPackage",
    json::optional("name", &NpmRegistryPackage::name),
    json::optional("description", &NpmRegistryPackage::description),
    json::optional("version", &NpmRegistryPackage::version));

constexpr auto kSearchObjectSchema =
    json::schema<NpmSearchObject>("NpmSearchObject", json::optional("package", &NpmSearchObject::package));

constexpr auto kSearchResponseSchema =
    json::schema<NpmSearchResponse>("NpmSearchResponse", json::optional("objects", &NpmSearchResponse::objects));

constexpr auto kPackageDocSchema = json::schema<NpmPackageDoc>(
    "NpmPackageDoc",
    json::optional("description", &NpmPackageDoc::description),
    json::optional("readme", &NpmPackageDoc::readme),
    json::optional("dist-tags", &NpmPackageDoc::dist_tags),
    json::optional("time", &NpmPackageDoc::time),
    json::optional("maintainers", &NpmPackageDoc::maintainers),
    json::optional("license", &NpmPackageDoc::license));

constexpr auto kDownloadsSchema = json::schema<NpmDownloadsResponse>(
    "NpmDownloadsResponse", json::optional("downloads", &NpmDownloadsResponse::downloads));

}  // namespace

json::Result<void> read_json(json::Reader& r, NpmRegistryPackage& out) {
  return json::read_record(r, out, kRegistryPackageSchema);
}
json::Result<void> read_json(json::Reader& r, NpmSearchObject& out) {
  return json::read_record(r, out, kSearchObjectSchema);
}
json::Result<void> read_json(json::Reader& r, NpmSearchResponse& out) {
  return json::read_record(r, out, kSearchResponseSchema);
}
json::Result<void> read_json(json::Reader& r, NpmPackageDoc& out) {
  return json::read_record(r, out, kPackageDocSchema);
}
json::Result<void> read_json(json::Reader& r, NpmDownloadsResponse& out) {
  return json::read_record(r, out, kDownloadsSchema);
}
void write_json(json::Writer& w, const NpmRegistryPackage& value) {
  json::write_record(w, value, kRegistryPackageSchema);
}
void write_json(json::Writer& w, const NpmSearchObject& value) {
  json::write_record(w, value, kSearchObjectSchema);
}
void write_json(json::Writer& w, const NpmSearchResponse& value) {
  json::write_record(w, value, kSearchResponseSchema);
}
void write_json(json::Writer& w, const NpmPackageDoc& value) { json::write_record(w, value, kPackageDocSchema); }
void write_json(json::Writer& w, const NpmDownloadsResponse& value) {
  json::write_record(w, value, kDownloadsSchema);
}

std::vector<NpmSearchPackage> collect_search_items(std::optional<std::vector<NpmSearchObject>> objects) {
  std::vector<NpmSearchPackage> items;
  if (!objects) return items;
  items.reserve(objects->size());
  for (auto& object : *objects) {
    if (!object.package || !object.package->name || object.package->name->empty()) continue;
    auto& package = *object.package;
    items.push_back({std::move(*package.name), std::move(package.description), std::move(package.version)});
  }
  return items;
}

NpmPackageInfo package_info_of(NpmPackageDoc doc) {
  NpmPackageInfo info;
  info.description = std::move(doc.description);
  info.readme = std::move(doc.readme);
  if (doc.dist_tags) {
    if (const auto latest = doc.dist_tags->find("latest"); latest != doc.dist_tags->end()) {
      info.version = std::move(latest->second);
    }
  }
  info.time = std::move(doc.time);
  info.maintainers = std::move(doc.maintainers);
  info.license = std::move(doc.license);
  return info;
}

void write_json(json::Writer& w, const NpmSearchPackage& value) {
  json::write_record(w, value, kSearchSchema);
}

std::string describe_json(json::TypeScript& ts, const NpmSearchPackage*) {
  return json::describe_record(ts, kSearchSchema);
}

std::string describe_json(json::TypeScript& ts, const NpmPackageInfo*) {
  return json::describe_record(ts, kInfoSchema);
}

void write_json(json::Writer& w, const NpmPackageInfo& value) {
  json::write_record(w, value, kInfoSchema);
}

}  // namespace tvl_models
