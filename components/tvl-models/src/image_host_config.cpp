#include "tvl_models/image_host_config.h"

#include <array>
#include <string_view>

#include "settings_indexed_record.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr std::array<std::string_view, 11> kTypeNames = {
    "smms", "github", "qiniu", "aliyun", "tencent", "upyun", "imgur", "s3", "webdav", "local", "sftp"};

using H = ImageHostConfig;

constexpr auto kSchema = json::schema<H>(
    "ImageHostConfig",
    json::required("id", &H::id),
    json::required("name", &H::name),
    json::defaulted("type", &H::type, [] { return ImageHostType::kGithub; }),
    json::defaulted("enabled", &H::enabled, [] { return true; }),
    json::defaulted("basePath", &H::base_path),
    json::defaulted("publicBaseUrl", &H::public_base_url),
    json::defaulted("owner", &H::owner),
    json::defaulted("repo", &H::repo),
    json::defaulted("branch", &H::branch),
    json::defaulted("token", &H::token),
    json::defaulted("cdnBaseUrl", &H::cdn_base_url),
    json::defaulted("accessKey", &H::access_key),
    json::defaulted("secretKey", &H::secret_key),
    json::defaulted("bucket", &H::bucket),
    json::defaulted("region", &H::region),
    json::defaulted("domain", &H::domain),
    json::defaulted("endpoint", &H::endpoint),
    json::defaulted("accessKeyId", &H::access_key_id),
    json::defaulted("secretAccessKey", &H::secret_access_key),
    json::defaulted("forcePathStyle", &H::force_path_style),
    json::defaulted("accessKeySecret", &H::access_key_secret),
    json::defaulted("secretId", &H::secret_id),
    json::defaulted("appId", &H::app_id),
    json::defaulted("operator", &H::operator_name),
    json::defaulted("password", &H::password),
    json::defaulted("username", &H::username),
    json::defaulted("localDir", &H::local_dir),
    json::defaulted("host", &H::host),
    json::defaulted("port", &H::port),
    json::defaulted("remotePath", &H::remote_path),
    json::defaulted("clientId", &H::client_id));

}  // namespace

ImageHostConfig ImageHostConfig::without_credentials() const {
  ImageHostConfig copy = *this;
  copy.token.reset();
  copy.access_key.reset();
  copy.secret_key.reset();
  copy.access_key_id.reset();
  copy.secret_access_key.reset();
  copy.access_key_secret.reset();
  copy.secret_id.reset();
  copy.password.reset();
  copy.client_id.reset();
  return copy;
}

json::Result<void> read_json(json::Reader& r, ImageHostConfig& out) {
  return settings_detail::IndexedRecord<kSchema>::read(r, out);
}

void write_json(json::Writer& w, const ImageHostConfig& value) {
  json::write_record(w, value, kSchema);
}
std::string describe_json(json::TypeScript& ts, const ImageHostConfig*) {
  return json::describe_record(ts, kSchema);
}

json::Result<void> read_json(json::Reader& r, ImageHostType& out) {
  return json::read_enum(r, out, kTypeNames);
}

void write_json(json::Writer& w, ImageHostType value) { json::write_enum(w, value, kTypeNames); }
std::string describe_json(json::TypeScript&, const ImageHostType*) {
  return json::describe_enum(kTypeNames);
}

}  // namespace tvl_models
