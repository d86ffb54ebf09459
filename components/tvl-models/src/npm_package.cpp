#include "tvl_models/npm_package.h"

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

}  // namespace

void write_json(json::Writer& w, const NpmSearchPackage& value) {
  json::write_record(w, value, kSearchSchema);
}

void write_json(json::Writer& w, const NpmPackageInfo& value) {
  json::write_record(w, value, kInfoSchema);
}

}  // namespace tvl_models
