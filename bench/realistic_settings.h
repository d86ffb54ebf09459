#pragma once

// A realistic stored settings record for the benchmarks that read or write
// the settings: 7 skills, 5 AI providers, 11 image hosts with their
// credentials, 3 MCP servers; about 12 KB as stored.

#include "tvl_models/config.h"

namespace bench_settings {

using tvl_models::Config;
using tvl_models::ImageHostConfig;
using tvl_models::ImageHostType;

inline ImageHostConfig host(const char* id, const char* name, ImageHostType type) {
  ImageHostConfig h{id, name, type};
  h.base_path = "tavrel/{{yyyy}}/{{mm}}/{{filename}}.{{ext}}";
  return h;
}

inline Config realistic_settings() {
  Config c = Config::default_with_machine_id("3f9c2b7e8a1d4c6f9e0b5a2d7c8e1f4a6b9d0c3e5f7a8b1c2d4e6f8a0b1c3d5e");
  c.name = "Ada Lovelace";
  c.user_email = "ada@example.org";
  c.user_avatar = "https://avatars.example.org/u/1815?v=4";
  c.account_type = "github";
  c.github_token = "ghp_0123456789abcdefghijklmnopqrstuvwxyzAB";
  c.webdav_enabled = true;
  c.webdav_url = "https://dav.example.org/remote.php/dav/files/ada";
  c.webdav_username = "ada";
  c.webdav_password = "correct horse battery staple";
  c.webdav_backup_path = "/Backups/Tavrel";
  c.webdav_last_sync_checksum = "9b74c9897bac770ffc029102a200c5de";
  c.webdav_last_sync_timestamp = 1'718'000'000;
  c.search_pinned_keys = {"snippet_id_6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f",
                          "snippet_id_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"};
  c.custom_runtimes = {{"deno", "Deno", "deno", {"eval", "{code}"}, std::nullopt, "inline", std::nullopt, true}};
  const char* kinds[] = {"openai", "anthropic", "google", "azure", "custom"};
  for (const char* kind : kinds) {
    c.ai_providers.push_back({std::string("ai_") + kind + "_1718000000000", std::string(kind) + " (work)", kind,
                              "sk-proj-0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEF",
                              std::string("https://api.") + kind + ".example.com/v1", "model-large-2024-08-06"});
  }
  c.ai_default_provider_id = c.ai_providers.front().id;
  c.mcp_servers = {{"mcp-files", "Files", "stdio", "npx -y @example/mcp-files /home/ada", true},
                   {"mcp-git", "Git", "stdio", "uvx mcp-git --repository /home/ada/src", true},
                   {"mcp-web", "Web search", "sse", "http://127.0.0.1:8931/sse", false}};

  auto github = host("host-github", "GitHub pictures", ImageHostType::kGithub);
  github.owner = "ada";
  github.repo = "pictures";
  github.branch = "main";
  github.token = "ghp_abcdefghijklmnopqrstuvwxyz0123456789";
  github.cdn_base_url = "https://cdn.jsdelivr.example/gh/ada/pictures@main";
  auto smms = host("host-smms", "SM.MS", ImageHostType::kSmms);
  smms.token = "smms0123456789abcdef";
  auto qiniu = host("host-qiniu", "Qiniu", ImageHostType::kQiniu);
  qiniu.access_key = "qiniu-access-0123456789";
  qiniu.secret_key = "qiniu-secret-0123456789";
  qiniu.bucket = "pictures";
  qiniu.region = "z2";
  qiniu.domain = "img.example.org";
  auto aliyun = host("host-aliyun", "Aliyun OSS", ImageHostType::kAliyun);
  aliyun.endpoint = "oss-cn-hangzhou.aliyuncs.example.com";
  aliyun.bucket = "pictures";
  aliyun.access_key_id = "LTAI0123456789";
  aliyun.access_key_secret = "aliyun-secret-0123456789";
  auto tencent = host("host-tencent", "Tencent COS", ImageHostType::kTencent);
  tencent.bucket = "pictures-1250000000";
  tencent.app_id = "1250000000";
  tencent.region = "ap-guangzhou";
  tencent.secret_id = "AKID0123456789";
  tencent.secret_key = "tencent-secret-0123456789";
  auto upyun = host("host-upyun", "UPYUN", ImageHostType::kUpyun);
  upyun.bucket = "pictures";
  upyun.operator_name = "ada";
  upyun.password = "upyun-password";
  auto imgur = host("host-imgur", "Imgur", ImageHostType::kImgur);
  imgur.client_id = "imgur-client-0123456789";
  auto s3 = host("host-s3", "S3", ImageHostType::kS3);
  s3.endpoint = "https://s3.eu-west-1.example.com";
  s3.region = "eu-west-1";
  s3.bucket = "pictures";
  s3.access_key_id = "AKIA0123456789ABCDEF";
  s3.secret_access_key = "s3-secret-0123456789abcdefghijklmnopqrstuv";
  s3.force_path_style = true;
  s3.public_base_url = "https://pictures.example.org";
  auto webdav = host("host-webdav", "WebDAV", ImageHostType::kWebdav);
  webdav.endpoint = "https://dav.example.org/remote.php/dav/files/ada/Pictures";
  webdav.username = "ada";
  webdav.password = "webdav-password";
  auto local = host("host-local", "Local folder", ImageHostType::kLocal);
  local.local_dir = "/home/ada/Pictures/Uploads";
  auto sftp = host("host-sftp", "SFTP", ImageHostType::kSftp);
  sftp.host = "files.example.org";
  sftp.port = 2222;
  sftp.username = "ada";
  sftp.password = "sftp-password";
  sftp.remote_path = "/var/www/pictures";
  c.image_hosts = {github, smms, qiniu, aliyun, tencent, upyun, imgur, s3, webdav, local, sftp};
  c.default_image_host_id = "host-github";
  c.voice_asr_providers = {{"asr-groq", "Groq", "groq", "https://api.groq.example.com/openai/v1",
                            "gsk_0123456789abcdefghijklmnopqrstuvwxyz", "whisper-large-v3-turbo", "en"}};
  c.voice_default_asr_provider = "asr-groq";
  return c;
}

}  // namespace bench_settings
