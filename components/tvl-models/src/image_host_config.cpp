#include "tvl_models/image_host_config.h"

#include <array>
#include <string_view>

#include "settings_indexed_record.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr std::array<std::string_view, 11> kHostTypeNames = {
    "smms", "github", "qiniu", "aliyun", "tencent", "upyun", "imgur", "s3", "webdav", "local", "sftp"};

using ImageHost = ImageHostConfig;

constexpr auto kImageHostSchema = json::schema<ImageHost>(
    "ImageHostConfig",
    json::required("id", &ImageHost::id),
    json::required("name", &ImageHost::name),
    json::defaulted("type", &ImageHost::type, [] { return ImageHostType::kGithub; }),
    json::defaulted("enabled", &ImageHost::enabled, [] { return true; }),
    json::defaulted("basePath", &ImageHost::base_path),
    json::defaulted("publicBaseUrl", &ImageHost::public_base_url),
    json::defaulted("owner", &ImageHost::owner),
    json::defaulted("repo", &ImageHost::repo),
    json::defaulted("branch", &ImageHost::branch),
    json::defaulted("token", &ImageHost::token),
    json::defaulted("cdnBaseUrl", &ImageHost::cdn_base_url),
    json::defaulted("accessKey", &ImageHost::access_key),
    json::defaulted("secretKey", &ImageHost::secret_key),
    json::defaulted("bucket", &ImageHost::bucket),
    json::defaulted("region", &ImageHost::region),
    json::defaulted("domain", &ImageHost::domain),
    json::defaulted("endpoint", &ImageHost::endpoint),
    json::defaulted("accessKeyId", &ImageHost::access_key_id),
    json::defaulted("secretAccessKey", &ImageHost::secret_access_key),
    json::defaulted("forcePathStyle", &ImageHost::force_path_style),
    json::defaulted("accessKeySecret", &ImageHost::access_key_secret),
    json::defaulted("secretId", &ImageHost::secret_id),
    json::defaulted("appId", &ImageHost::app_id),
    json::defaulted("operator", &ImageHost::operator_name),
    json::defaulted("password", &ImageHost::password),
    json::defaulted("username", &ImageHost::username),
    json::defaulted("localDir", &ImageHost::local_dir),
    json::defaulted("host", &ImageHost::host),
    json::defaulted("port", &ImageHost::port),
    json::defaulted("remotePath", &ImageHost::remote_path),
    json::defaulted("clientId", &ImageHost::client_id));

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
  return settings_detail::IndexedRecord<kImageHostSchema>::read(r, out);
}

void write_json(json::Writer& w, const ImageHostConfig& value) {
  json::write_record(w, value, kImageHostSchema);
}
std::string describe_json(json::TypeScript& ts, const ImageHostConfig*) {
  return json::describe_record(ts, kImageHostSchema);
}

json::Result<void> read_json(json::Reader& r, ImageHostType& out) {
  return json::read_enum(r, out, kHostTypeNames);
}

void write_json(json::Writer& w, ImageHostType value) {
  json::write_enum(w, value, kHostTypeNames);
}
std::string describe_json(json::TypeScript&, const ImageHostType*) {
  return json::describe_enum(kHostTypeNames);
}

}  // namespace tvl_models
