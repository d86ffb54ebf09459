#pragma once

// The updater over the signed update feed. A feed endpoint answers 204 when
// there is nothing newer, or a release manifest: "version", optional
// "notes" and "pub_date", and "url" plus "signature" either at the top
// level or under "platforms"."linux-<arch>". The signature is the base64
// form of an Ed25519 detached signature of the package, checked with the
// configured public key before any byte is handed out or installed.
// Endpoints must use https; plain http is accepted only for the loopback
// address (local test feeds).
//
// Thread safety: an Updater may be used from several threads at once. Every
// operation waits on the network or the disk: call it from a worker or the
// blocking pool, never from the main loop.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl_http {
class Client;
}

namespace tavrel_lib::updater {

struct Config {
  std::vector<std::string> endpoints;  // may hold {{current_version}}, {{target}}, {{arch}}
  std::string public_key;              // base64 of the 32-byte Ed25519 key
  std::string current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  std::filesystem::path download_dir;  // where `save` leaves packages
  std::filesystem::path install_path;  // the program file `install` replaces
};

// The build's configuration: endpoint and key from the build settings,
// the running version, the temporary folder and this executable.
Config default_config(std::string current_version);

struct Release {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;
};

// Called with bytes received so far and the announced total (0: unknown).
using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// True when `signature_b64` is a valid signature of `data` under `public_key_b64`.
bool verify_signature(std::string_view data, std::string_view signature_b64,
                      std::string_view public_key_b64);

class Updater {
 public:
  explicit Updater(Config config);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  const Config& config() const { return config_; }

  // Asks the endpoints in order; none when no newer release exists. Fails
  // with "no update endpoint configured", "update endpoint is not secure: "
  // and the address, "the update feed gave no valid release", "the release
  // has no package for <target>-<arch>", or the last endpoint's transfer
  // error or status.
  std::expected<std::optional<Release>, std::string> check() const;

  // Downloads the release package and verifies it; `on_finished` runs when
  // the transfer ended, before the check. The verified bytes, or the error
  // (no key configured, an insecure address, a failed transfer or status, a
  // bad signature).
  std::expected<std::string, std::string> download(const Release& release, const Progress& progress,
                                                   const std::function<void()>& on_finished) const;

  // Writes verified bytes to a new file beside the installed program and
  // renames it over the program, so the program file is either the old one
  // or the whole new one. Fails when the program could not be found or the
  // file could not be written or renamed.
  std::expected<void, std::string> install(const std::string& bytes) const;

  // Leaves verified bytes of `release` in the download folder, readable by
  // this user only, under a name made of its version; returns the path.
  std::expected<std::filesystem::path, std::string> save(const Release& release,
                                                         const std::string& bytes) const;

 private:
  const Config config_;
  const std::unique_ptr<const tvl_http::Client> client_;
};

}  // namespace tavrel_lib::updater
