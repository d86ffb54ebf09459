#include "tvl_models/npm_package.h"

#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr auto kSearchSchema = json::schema<NpmSearchPackage>(
    "NpmSearchPackage",
    json::required("name", &NpmSearchPackage::name),
    json::optional("description", &NpmSearchPackage::description),
    json::optional("version", &NpmSearchPackage::version));

using I = NpmPackageInfo;
constexpr auto kInfoSchema = json::schema<I>(
    "NpmPackageInfo",
    json::optional("description", &I::description),
    json::optional("readme", &I::readme),
    json::optional("version", &I::version),
    json::optional("time", &I::time),
    json::optional("maintainers", &I::maintainers),
    json::optional("license", &I::license));

}  // namespace

void write_json(json::Writer& w, const NpmSearchPackage& value) {
  json::write_record(w, value, kSearchSchema);
}

void write_json(json::Writer& w, const NpmPackageInfo& value) {
  json::write_record(w, value, kInfoSchema);
}

}  // namespace tvl_models
