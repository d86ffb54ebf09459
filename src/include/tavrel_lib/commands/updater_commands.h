#pragma once

// The update commands over the signed update feed. A feed endpoint answers
// 204 when there is nothing newer, or a release manifest: "version",
// optional "notes" and "pub_date", and "url" plus "signature" either at the
// top level or under "platforms"."linux-<arch>". The signature is the
// base64 form of an Ed25519 detached signature of the package, checked
// with the configured public key before any byte is handed out or
// installed. Endpoints must use https; plain http is accepted only for the
// loopback address (local test feeds).
//
// `download_update` leaves the verified package in the temporary folder and
// answers its path; `download_and_install_update` puts it in place of the
// installed program file with one rename, so a failed install leaves the
// old program whole. Both send "selfupdate-progress" with the fraction
// received when the answer announced its length.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class App;
}

namespace tavrel_lib::commands {

class Dispatcher;

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // may hold {{current_version}}, {{target}}, {{arch}}
  std::string public_key;              // base64 of the 32-byte Ed25519 key
  std::string current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  std::filesystem::path download_dir;  // where `download_update` leaves packages
  std::filesystem::path install_path;  // the program file `download_and_install_update` replaces
};

// The build's configuration: endpoint and key from the build settings,
// the running version, the temporary folder and this executable.
UpdaterConfig default_updater_config(std::string current_version);

struct Release {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;
};

// Called with bytes received so far and the announced total (0: unknown).
using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Asks the endpoints in order; none when no newer release exists.
std::expected<std::optional<Release>, std::string> check_for_update(const UpdaterConfig& config);

// True when `signature_b64` is a valid signature of `data` under `public_key_b64`.
bool verify_signature(std::string_view data, std::string_view signature_b64, std::string_view public_key_b64);

// Downloads the release package and verifies it; `on_finished` runs when
// the transfer ended, before the check. The verified bytes, or the error
// (no key configured, an insecure address, a failed transfer or status, a
// bad signature).
std::expected<std::string, std::string> download_release(const UpdaterConfig& config, const Release& release,
                                                         const Progress& progress,
                                                         const std::function<void()>& on_finished);

// Writes verified bytes to a new file beside `target` and renames it over
// `target`, so the program file is either the old one or the whole new one.
std::expected<void, std::string> install_package(const std::string& bytes, const std::filesystem::path& target);

void bind_updater_commands(Dispatcher& dispatcher, UpdaterConfig config);

// The same updater for pages, as "plugin:updater|check", "download",
// "install" and "download_and_install", each granted through the access
// table. `check` answers null, or {"rid", "currentVersion", "version",
// "body"}: the release held by number for the calling window. `download`
// verifies and keeps the package of that release (sending the calling
// window "updater://progress" with {"rid", "received", "total"} when the
// length is known), `install` puts a kept package in place of the program
// ("the update has not been downloaded" before that), and
// `download_and_install` does both. Errors are the updater's texts.
void install_updater_plugin(shell::App& app, UpdaterConfig config);

}  // namespace tavrel_lib::commands
