#pragma once

// One place the application uploads images to. A single flat record serves
// every kind of host: it carries the union of the settings the eleven kinds
// need, and a host keeps the fields of other kinds (after its kind changed,
// say) unchanged. Which fields a kind needs is the upload's business; the
// record stores them all.

#include <cstdint>
#include <optional>
#include <string>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

// The kind of service, written as "smms", "github", "qiniu", "aliyun",
// "tencent", "upyun", "imgur", "s3", "webdav", "local", "sftp" (in this order).
enum class ImageHostType { kSmms, kGithub, kQiniu, kAliyun, kTencent, kUpyun, kImgur, kS3, kWebdav, kLocal, kSftp };

// Credential fields (never logged or shown; the remote back-up copy of the
// settings clears them): `token`, `access_key`, `secret_key`,
// `access_key_id`, `secret_access_key`, `access_key_secret`, `secret_id`,
// `password`, `client_id`.
struct ImageHostConfig {
  std::string id;                                  // "id": what `defaultImageHostId` names
  std::string name;                                // "name"
  ImageHostType type = ImageHostType::kGithub;     // "type"
  bool enabled = true;                             // "enabled"
  std::optional<std::string> base_path;            // "basePath": template of the object's path
  std::optional<std::string> public_base_url;      // "publicBaseUrl"
  std::optional<std::string> owner;                // "owner": GitHub
  std::optional<std::string> repo;                 // "repo": GitHub
  std::optional<std::string> branch;               // "branch": GitHub; none or empty means "main"
  std::optional<std::string> token;                // "token": credential (GitHub, SM.MS)
  std::optional<std::string> cdn_base_url;         // "cdnBaseUrl"
  std::optional<std::string> access_key;           // "accessKey": credential (Qiniu)
  std::optional<std::string> secret_key;           // "secretKey": credential (Qiniu, Tencent COS)
  std::optional<std::string> bucket;               // "bucket"
  std::optional<std::string> region;               // "region"
  std::optional<std::string> domain;               // "domain": Qiniu
  std::optional<std::string> endpoint;             // "endpoint"
  std::optional<std::string> access_key_id;        // "accessKeyId": credential (Aliyun OSS, S3)
  std::optional<std::string> secret_access_key;    // "secretAccessKey": credential (S3)
  std::optional<bool> force_path_style;            // "forcePathStyle": S3
  std::optional<std::string> access_key_secret;    // "accessKeySecret": credential (Aliyun OSS)
  std::optional<std::string> secret_id;            // "secretId": credential (Tencent COS)
  std::optional<std::string> app_id;               // "appId": Tencent COS
  std::optional<std::string> operator_name;        // "operator": UPYUN
  std::optional<std::string> password;             // "password": credential (UPYUN, WebDAV, SFTP)
  std::optional<std::string> username;             // "username": WebDAV, SFTP
  std::optional<std::string> local_dir;            // "localDir": local folder
  std::optional<std::string> host;                 // "host": SFTP
  std::optional<std::uint16_t> port;               // "port": SFTP; none means 22
  std::optional<std::string> remote_path;          // "remotePath": SFTP
  std::optional<std::string> client_id;            // "clientId": credential (Imgur)

  bool operator==(const ImageHostConfig&) const = default;

  // This host with every credential field set to none.
  ImageHostConfig without_credentials() const;
};

// Object form: `id` and `name` required, `type` "github" and `enabled` true
// when absent, every other key none. Array form: at least `id` and `name`, at
// most 31 values ("struct ImageHostConfig with 31 elements"). Written with
// all 31 keys, none as null.
json::Result<void> read_json(json::Reader& r, ImageHostConfig& out);
void write_json(json::Writer& w, const ImageHostConfig& value);
std::string describe_json(json::TypeScript& ts, const ImageHostConfig*);
// The exact variant string, letter case included; any other string fails
// with the unknown-variant error listing the eleven.
json::Result<void> read_json(json::Reader& r, ImageHostType& out);
void write_json(json::Writer& w, ImageHostType value);
std::string describe_json(json::TypeScript& ts, const ImageHostType*);

}  // namespace tvl_models
