#pragma once

// Debian's Apache serving WebDAV (mod_dav) on 127.0.0.1 and a free port,
// for the tests of the WebDAV back-up against the real thing: Basic
// authentication through a password file, "Dav On" over a folder of its
// own, its lock database beside it. Started by `start` with a
// configuration of its own (nothing of the system's Apache is read or
// touched), stopped by its pid file when the object goes. Runs as the
// Debian user www-data, to whom the folders are given: the tests run as
// root, which Apache refuses to serve as.
// Its folder "limited" takes no request body over 1 MiB (answered 413).

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tvl_testing/child_process.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_testing {

class ApacheDav {
 public:
  ApacheDav();
  ~ApacheDav();
  ApacheDav(const ApacheDav&) = delete;
  ApacheDav& operator=(const ApacheDav&) = delete;

  // Starts the server; false, with what went wrong in `error`, when it
  // cannot (no apache2 installed, no port after a few tries).
  bool start(std::string& error);

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The folder the server serves, to look at what it stored.
  std::filesystem::path root() const { return dir_.path() / "root"; }
  // Apache's own error log, for a failing test to show.
  std::string error_log() const;

 private:
  void stop();

  TempDir dir_;
  std::string username_ = "tavrel-user";
  std::string password_ = "pass:word with space";
  int port_ = 0;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace tvl_testing
