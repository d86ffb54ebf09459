// The settings as they may leave the machine, and the rules the sync
// subsystems ask of the settings before cloud work.

#include "tvl_models/config.h"

namespace tvl_models {

Config Config::sanitized_for_remote_backup() const {
  Config copy = *this;
  copy.github_token.reset();
  copy.gitee_token.reset();
  copy.gitlab_token.reset();
  copy.webdav_password.reset();
  // The WebDAV baseline and the cloud cursors describe this machine's sync
  // state; a restore elsewhere must start its own.
  copy.webdav_last_sync_checksum.reset();
  copy.webdav_last_sync_timestamp.reset();
  copy.cloud_token.reset();
  copy.cloud_personal_gist_cursor.reset();
  copy.cloud_personal_group_cursor.reset();
  copy.cloud_personal_order_cursor.reset();
  copy.cloud_personal_sync_enabled = false;
  for (AiProviderConfig& provider : copy.ai_providers) provider.api_key.reset();
  // A speech service's key is plain text, not optional: it is emptied.
  for (VoiceAsrConfig& service : copy.voice_asr_providers) service.api_key.clear();
  for (ImageHostConfig& host : copy.image_hosts) host = host.without_credentials();
  return copy;
}

bool Config::cloud_token_present() const { return cloud_token.has_value() && !cloud_token->empty(); }

bool Config::cloud_personal_sync_active() const {
  return cloud_personal_sync_enabled && cloud_personal_sync_confirmed && cloud_token_present();
}

bool Config::personal_sync_conflicts_with_byo() const {
  return account_type != "local" || webdav_enabled;
}

}  // namespace tvl_models
