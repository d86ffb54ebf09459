// The settings record and the capture settings in the store, with the
// credentials of the settings encrypted at rest.

#include "database_state.h"
#include "database_steps.h"
#include "library_settings.h"
#include "orvane_utils/log.h"
#include "records.h"
#include "tvl_db/database.h"
#include "tvl_db/unicode_text.h"
#include "tvl_models/hotkey_defaults.h"
#include "tvl_models/json/padded_text.h"

namespace tvl_db {
namespace {

constexpr std::string_view kConfigTarget = "tvl_db::config";
// The older per-account record, always under the local account's name; read
// for the move to the shared key, never written or removed.
constexpr std::string_view kLegacyConfigKey = "config_id_local";
constexpr std::string_view kIntervalMigratedKey = "config_auto_sync_legacy_migrated";

// Calls `fn(value, name)` for every credential text of the record that is
// set; `fn` returns false to have the credential read as unset.
template <class Fn>
void for_each_credential(Config& config, Fn&& fn) {
  auto optional = [&](std::optional<std::string>& value, std::string_view name) {
    if (value && !fn(*value, name)) value.reset();
  };
  optional(config.github_token, "githubToken");
  optional(config.gitee_token, "giteeToken");
  optional(config.gitlab_token, "gitlabToken");
  optional(config.webdav_password, "webdavPassword");
  optional(config.cloud_token, "cloudToken");
  for (auto& provider : config.ai_providers) optional(provider.api_key, "aiProviders.apiKey");
  for (auto& service : config.voice_asr_providers) {
    // An empty key means none.
    if (!service.api_key.empty() && !fn(service.api_key, "voiceAsrProviders.apiKey")) {
      service.api_key.clear();
    }
  }
  for (auto& host : config.image_hosts) {
    optional(host.token, "imageHosts.token");
    optional(host.access_key, "imageHosts.accessKey");
    optional(host.secret_key, "imageHosts.secretKey");
    optional(host.access_key_id, "imageHosts.accessKeyId");
    optional(host.secret_access_key, "imageHosts.secretAccessKey");
    optional(host.access_key_secret, "imageHosts.accessKeySecret");
    optional(host.secret_id, "imageHosts.secretId");
    optional(host.password, "imageHosts.password");
    optional(host.client_id, "imageHosts.clientId");
  }
}

bool has_credentials(Config config, bool encrypted_only) {
  bool found = false;
  for_each_credential(config, [&](std::string& value, std::string_view) {
    found = found || !encrypted_only || CredentialVault::is_encrypted(value);
    return true;
  });
  return found;
}

// The record as stored: every credential encrypted.
DbResult<Config> seal_credentials(Config config, const CredentialVault& vault) {
  for_each_credential(config, [&](std::string& value, std::string_view) {
    value = vault.encrypt(value);
    return true;
  });
  return config;
}

// The record as handed out: every credential plain. One that this key
// cannot open is lost for good; it reads as unset so that the user can
// enter it again instead of every settings read failing.
Config open_credentials(Config config, const CredentialVault& vault) {
  for_each_credential(config, [&](std::string& value, std::string_view name) {
    auto plain = vault.decrypt(value);
    if (!plain) {
      orvane_utils::log::warn(kConfigTarget, "[Config] Stored credential {} cannot be opened: {}",
                              name, plain.error().text());
      return false;
    }
    value = std::move(*plain);
    return true;
  });
  return config;
}

LibrarySettings library_settings_of(const Config& config) {
  return {config.account_type, config.trigger_keys, config.enable_need_trigger_key,
          config.mcp_plugins_group_key};
}

}  // namespace

LibrarySettings default_library_settings() { return library_settings_of(Config::defaults()); }

namespace {

DbResult<const CredentialVault*> vault_locked(Database& db) {
  if (!detail_state(db).vault) {
    CredentialVault::Options options = detail_state(db).vault_options;
    if (options.key_file.empty())
      options.key_file = std::filesystem::path(detail_state(db).path) / "credentials.key";
    if (options.keyring_label.empty()) options.keyring_label = detail_state(db).path;
    auto opened = CredentialVault::open(options);
    if (!opened) return std::unexpected(std::move(opened.error()));
    detail_state(db).vault = std::move(*opened);
  }
  return detail_state(db).vault.get();
}

using Snapshot = std::shared_ptr<const Config>;

Snapshot publish_locked(Database& db, Config config) {
  auto snapshot = std::make_shared<const Config>(std::move(config));
  detail_state(db).config_snapshot.store(snapshot);
  return snapshot;
}

// Writes the record and, once the store holds it, makes it the snapshot:
// a write that fails before that leaves the snapshot as it was; one whose
// flush fails leaves the record the store now holds.
DbResult<void> store_config_locked(Database& db, const Config& config) {
  std::string text;
  if (has_credentials(config, false)) {
    auto vault = vault_locked(db);
    if (!vault) return std::unexpected(std::move(vault.error()));
    auto sealed = seal_credentials(config, **vault);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    text = sealed->serialize();
  } else {
    text = config.serialize();
  }
  if (auto done = put_unchecked(db, kSettingsKey, text); !done) return done;
  publish_locked(db, config);
  return db.flush();
}

// The record under `key` laid out for the settings reader, copied once from
// where it lies in the store; bytes that are not UTF-8 read as U+FFFD, as
// `Database::get` gives them. None when the key is absent.
DbResult<std::optional<tvl_models::json::PaddedText>> get_laid_out(Database& db, std::string_view key) {
  std::optional<tvl_models::json::PaddedText> text;
  auto found = detail_state(db).store->visit(key, [&](std::string_view value) {
    std::string repaired;
    text.emplace(valid_utf8_view(value, repaired));
  });
  if (!found) return std::unexpected(DbError::store(found.error()));
  return text;
}

DbResult<Config> load_config_locked(Database& db) {
  // Reads a stored record, moves the hot keys still at their older defaults
  // and corrects the interval once per store; says whether the record
  // changed.
  auto read_stored = [&](const tvl_models::json::PaddedText& text) -> DbResult<std::pair<Config, bool>> {
    auto config = Config::from_json(text);
    if (!config) return std::unexpected(DbError::serialization(config.error().text()));
    if (has_credentials(*config, true)) {
      auto vault = vault_locked(db);
      if (!vault) return std::unexpected(std::move(vault.error()));
      *config = open_credentials(std::move(*config), **vault);
    }
    const bool hotkeys_moved = tvl_models::migrate_hotkey_defaults(*config);
    if (hotkeys_moved) {
      orvane_utils::log::info(
          kConfigTarget,
          "[Config] Migrated the hot keys still at their older defaults to Ctrl+Alt");
    }
    if (config->auto_sync_second != 15) return std::pair{std::move(*config), hotkeys_moved};
    auto migrated = db.get(kIntervalMigratedKey);
    if (!migrated) return std::unexpected(std::move(migrated.error()));
    // A user who sets 15 again after the correction keeps it.
    if (*migrated) return std::pair{std::move(*config), hotkeys_moved};
    config->auto_sync_second = 600;
    if (auto done = db.put(kIntervalMigratedKey, "1"); !done)
      return std::unexpected(std::move(done.error()));
    orvane_utils::log::info(kConfigTarget,
                            "[Config] Migrated auto_sync_second from legacy default 15 to 600");
    return std::pair{std::move(*config), true};
  };

  auto shared = get_laid_out(db, kSettingsKey);
  if (!shared) return std::unexpected(std::move(shared.error()));
  if (*shared) {
    auto stored = read_stored(**shared);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (stored->second) {
      if (auto done = store_config_locked(db, stored->first); !done) {
        orvane_utils::log::error(kConfigTarget,
                                 "[Config] Failed to persist the settings migration: {}",
                                 done.error().text());
      }
    }
    return std::move(stored->first);
  }

  auto legacy = get_laid_out(db, kLegacyConfigKey);
  if (!legacy) return std::unexpected(std::move(legacy.error()));
  if (*legacy) {
    auto stored = read_stored(**legacy);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (auto done = store_config_locked(db, stored->first); !done)
      return std::unexpected(std::move(done.error()));
    return std::move(stored->first);
  }

  const auto& machine_id = detail_state(db).machine_id;
  Config fresh = Config::default_with_machine_id(machine_id ? machine_id() : std::string());
  if (auto done = store_config_locked(db, fresh); !done)
    return std::unexpected(std::move(done.error()));
  return fresh;
}

}  // namespace

DbResult<std::shared_ptr<const Config>> Settings::config_snapshot() {
  auto& state = db_state(this);
  if (auto snapshot = state.config_snapshot.load()) return snapshot;
  std::lock_guard lock(state.config_mutex);
  // Another reader may have made it while this one waited.
  if (auto snapshot = state.config_snapshot.load()) return snapshot;
  auto loaded = load_config_locked(whole(this));
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return publish_locked(whole(this), std::move(*loaded));
}

DbResult<Config> Settings::get_config() {
  auto snapshot = config_snapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return **snapshot;
}

DbResult<void> Settings::set_config(const Config& config) {
  std::lock_guard lock(db_state(this).config_mutex);
  return store_config_locked(whole(this), config);
}

DbResult<Config> Settings::update_config(const std::function<void(Config&)>& change) {
  auto& state = db_state(this);
  std::lock_guard lock(state.config_mutex);
  DbResult<Config> config = [&]() -> DbResult<Config> {
    if (auto snapshot = state.config_snapshot.load()) return *snapshot;
    return load_config_locked(whole(this));
  }();
  if (!config) return config;
  const Config before = *config;
  change(*config);
  // A change that leaves the record as it was writes nothing: every page
  // sets its theme as it starts, and a write would flush the store, count
  // as a write for the caches that follow the write count (the local API's
  // answers, the inline search candidates) and signal a change of data.
  if (*config == before) {
    if (!state.config_snapshot.load()) publish_locked(whole(this), *config);
    return config;
  }
  if (auto done = store_config_locked(whole(this), *config); !done)
    return std::unexpected(std::move(done.error()));
  return config;
}

DbResult<void> Settings::set_github_token(const std::optional<std::string>& token) {
  auto done = update_config([&](Config& c) { c.github_token = token; });
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

DbResult<void> Settings::set_gitee_token(const std::optional<std::string>& token) {
  auto done = update_config([&](Config& c) { c.gitee_token = token; });
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

DbResult<std::string> Settings::seal_secret(std::string_view plain) {
  auto& state = db_state(this);
  std::lock_guard lock(state.config_mutex);
  auto vault = vault_locked(whole(this));
  if (!vault) return std::unexpected(std::move(vault.error()));
  return (*vault)->encrypt(plain);
}

DbResult<std::string> Settings::open_secret(std::string_view text) {
  if (!CredentialVault::is_encrypted(text)) return std::string(text);
  auto& state = db_state(this);
  std::lock_guard lock(state.config_mutex);
  auto vault = vault_locked(whole(this));
  if (!vault) return std::unexpected(std::move(vault.error()));
  return (*vault)->decrypt(text);
}

DbResult<CaptureConfig> Settings::get_capture_config() const {
  auto text = whole(this).get(tvl_models::kCaptureConfigKey);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return CaptureConfig{};
  auto config = CaptureConfig::from_json(**text);
  if (!config) return std::unexpected(DbError::serialization(config.error().text()));
  return std::move(*config);
}

DbResult<void> Settings::set_capture_config(const CaptureConfig& config) {
  if (auto done = whole(this).put(tvl_models::kCaptureConfigKey, config.serialize()); !done)
    return done;
  return whole(this).flush();
}

DbResult<LibrarySettings> library_settings(Database& db) {
  auto config = db.config_snapshot();
  if (!config) return std::unexpected(std::move(config.error()));
  return library_settings_of(**config);
}

DbResult<void> remember_mcp_group(Database& db, std::string_view key) {
  auto done = db.update_config([&](Config& c) { c.mcp_plugins_group_key = std::string(key); });
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

}  // namespace tvl_db
