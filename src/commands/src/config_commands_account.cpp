// Where the library is kept and synchronised: the account, the code hosts
// of gist sync, the WebDAV back-up target and automatic sync.

#include "config_commands_internal.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/sync/auto_sync.h"
#include "tvl_db/library.h"
#include "tvl_runtime/runtime.h"

namespace tavrel_lib::commands::config {
namespace {

// Personal cloud sync and a code-host or WebDAV sync would both push the
// same library; the user turns one off before using the other.
constexpr std::string_view kCloudBlocksGist = "Turn off TVL Cloud personal snippet sync before using Gist";
constexpr std::string_view kCloudBlocksWebdav =
    "Turn off TVL Cloud personal snippet sync before enabling WebDAV";

std::optional<std::string> trimmed_or_none(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The account type is also the store's current user: switching it
// switches the library every command, the trigger list and the expansion
// engine see.
Done set_account_type(Settings& settings, tvl_db::Library& library, const std::string& account_type) {
  auto changed = change_config(settings, [&](Config& c) -> Done {
    if (account_type != "local" && c.cloud_personal_sync_enabled) {
      return std::unexpected(std::string(kCloudBlocksGist));
    }
    c.account_type = account_type;
    return {};
  });
  if (!changed) return std::unexpected(std::move(changed.error()));
  library.set_user_id(account_type);
  if (auto root = library.create_root_group(); !root) return std::unexpected(root.error().text());
  if (auto rebuilt = library.reset_triggers(); !rebuilt) return std::unexpected(rebuilt.error().text());
  orvane_utils::log::info(kTarget, "[Command] set_account_type: switched to '{}'", account_type);
  return {};
}

struct WebdavTarget {
  std::string url;
  std::string username;
  std::string password;
  bool enabled;
  std::string backup_path;
  bool include_clipboard;
  bool clipboard_favorites_only;
};

// A lane given while auto-sync is switched on starts a task that found
// none at start-up; a running task reads the lane at its next pass. Off
// the calling thread: a restart in progress holds the start for a moment.
void follow_lane(shell::App& app, const Done& written) {
  if (!written) return;
  if (auto sync = app.state<sync::auto_sync::AutoSync>()) {
    (void)app.runtime().spawn_blocking([sync = *sync] { sync->follow_settings(); });
  }
}

Done set_webdav_config(Settings& db, WebdavTarget target) {
  auto changed = change_config(db, [&](Config& c) -> Done {
    if (target.enabled && c.cloud_personal_sync_enabled) {
      return std::unexpected(std::string(kCloudBlocksWebdav));
    }
    // The last-sync baseline belongs to one file on one server: another
    // server, path or account must start without it. A new password alone
    // still reaches the same file.
    const auto differs = [](const std::optional<std::string>& stored, const std::string& given) {
      return stored.value_or("") != given;
    };
    if (differs(c.webdav_url, target.url) || differs(c.webdav_backup_path, target.backup_path) ||
        differs(c.webdav_username, target.username)) {
      orvane_utils::log::info(kTarget, "[set_webdav_config] WebDAV target changed, resetting last sync state");
      c.webdav_last_sync_checksum.reset();
      c.webdav_last_sync_timestamp.reset();
    }
    c.webdav_url = std::move(target.url);
    c.webdav_username = std::move(target.username);
    c.webdav_password = std::move(target.password);
    c.webdav_enabled = target.enabled;
    c.webdav_backup_path = std::move(target.backup_path);
    c.webdav_include_clipboard = target.include_clipboard;
    c.webdav_clipboard_favorites_only = target.clipboard_favorites_only;
    return {};
  });
  if (!changed) return std::unexpected(std::move(changed.error()));
  return {};
}

}  // namespace

void bind_account_commands(Dispatcher& d, const Effects&) {
  must(bind_command(
      d, "set_account_type", CommandKind::Sync,
      [](shell::App* app, const SettingsState& settings, const LibraryState& library,
         const std::string& account_type) {
        auto done = set_account_type(*settings, *library, account_type);
        follow_lane(*app, done);
        return done;
      },
      AppHandle{}, kSettings, kStoreLibrary, Arg<std::string>{"accountType"}));

  // Tokens are kept as typed; only the GitLab token treats a blank text as
  // none, and only the addresses are trimmed.
  for (const auto& [command, field] : {std::pair{"set_github_token", &Config::github_token},
                                       std::pair{"set_gitee_token", &Config::gitee_token}}) {
    must(bind_command(
        d, command, CommandKind::Sync,
        [field](shell::App* app, const SettingsState& db, std::string token) {
          auto done = write_setting(*db, [&](Config& c) { c.*field = std::move(token); });
          follow_lane(*app, done);
          return done;
        },
        AppHandle{}, kSettings, Arg<std::string>{"token"}));
  }
  must(bind_command(
      d, "set_gitlab_token", CommandKind::Sync,
      [](shell::App* app, const SettingsState& db, std::string token) {
        auto done = write_setting(*db, [&](Config& c) {
          c.gitlab_token = is_blank(token) ? std::nullopt : std::optional(std::move(token));
        });
        follow_lane(*app, done);
        return done;
      },
      AppHandle{}, kSettings, Arg<std::string>{"token"}));
  must(bind_command(
      d, "set_gitlab_url", CommandKind::Sync,
      [](const SettingsState& db, const std::string& url) {
        return write_setting(*db, [&](Config& c) { c.gitlab_url = trimmed_or_none(url); });
      },
      kSettings, Arg<std::string>{"url"}));
  must(bind_command(
      d, "set_github_api_base", CommandKind::Sync,
      [](const SettingsState& db, const std::string& base) {
        return write_setting(*db, [&](Config& c) { c.github_api_base = trimmed_or_none(base); });
      },
      kSettings, Arg<std::string>{"base"}));

  must(bind_command(
      d, "set_webdav_config", CommandKind::Sync,
      [](shell::App* app, const SettingsState& db, std::string url, std::string username,
         std::string password, bool enabled, std::string backup_path, bool include_clipboard,
         bool clipboard_favorites_only) -> Done {
        auto done = set_webdav_config(*db, {std::move(url), std::move(username), std::move(password), enabled,
                                            std::move(backup_path), include_clipboard, clipboard_favorites_only});
        // The other windows (the Home bar's sync lane) follow the new target.
        if (done) emit_config_changed(*app, "webdav", "webdavEnabled");
        follow_lane(*app, done);
        return done;
      },
      AppHandle{}, kSettings, Arg<std::string>{"url"}, Arg<std::string>{"username"}, Arg<std::string>{"password"},
      Arg<bool>{"enabled"}, Arg<std::string>{"backupPath"}, Arg<bool>{"includeClipboard"},
      Arg<bool>{"clipboardFavoritesOnly"}));

  // The auto-sync task reads these when it next wakes; the page restarts it.
  bind_plain_setting(d, "set_auto_sync", "autoSync", &Config::auto_sync);
  bind_plain_setting(d, "set_auto_sync_second", "seconds", &Config::auto_sync_second);
}

}  // namespace tavrel_lib::commands::config
