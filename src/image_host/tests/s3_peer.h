#pragma once

// The S3 peer of s3_peer.py as a test starts it: an object store on
// 127.0.0.1 that signs every request again with botocore and keeps what it
// accepts, over TLS under a test authority's certificate or over plain
// http. The including target defines TVL_S3_PEER, the script's path.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tvl_testing/child_process.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/files.h"
#include "tvl_testing/test_authority.h"

namespace tvl_s3_testing {

// botocore is Debian's: its own Python, not the first on the PATH.
inline constexpr const char* kPython = "/usr/bin/python3";
// The one account the peer knows.
inline constexpr const char* kS3Bucket = "photos";
inline constexpr const char* kS3Region = "eu-test-1";
inline constexpr const char* kS3AccessKey = "AKIAIOSFODNN7EXAMPLE";
inline constexpr const char* kS3Secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

inline bool have_botocore() {
  return std::system("/usr/bin/python3 -c 'import botocore' 2>/dev/null") == 0;
}

// The peer, up once its port is written; its output in "peer.log" under
// `dir`. Without `authority` it speaks plain http.
class S3Peer {
 public:
  explicit S3Peer(const std::filesystem::path& dir,
                  const tvl_testing::TestAuthority* authority = nullptr)
      : dir_(dir),
        port_file_(dir / "port"),
        process_(arguments(port_file_, authority), options(dir)) {
    tvl_testing::eventually([this] { return std::filesystem::exists(port_file_); },
                            std::chrono::seconds(20));
  }
  // Empty when it did not come up.
  std::string port() const {
    return std::filesystem::exists(port_file_) ? tvl_testing::read_file(port_file_) : std::string();
  }
  std::string log() const { return tvl_testing::read_file(dir_ / "peer.log"); }

 private:
  static std::vector<std::string> arguments(const std::filesystem::path& port_file,
                                            const tvl_testing::TestAuthority* authority) {
    std::vector<std::string> args{kPython,   TVL_S3_PEER, "serve",      port_file.string(),
                                  kS3Bucket, kS3Region,   kS3AccessKey, kS3Secret};
    if (authority != nullptr) {
      args.push_back(authority->certificate.string());
      args.push_back(authority->key.string());
    }
    return args;
  }
  static tvl_testing::ChildProcess::Options options(const std::filesystem::path& dir) {
    tvl_testing::ChildProcess::Options o;
    o.output_file = (dir / "peer.log").string();
    o.parent_death_signal = SIGKILL;
    return o;
  }

  std::filesystem::path dir_;
  std::filesystem::path port_file_;
  tvl_testing::ChildProcess process_;
};

}  // namespace tvl_s3_testing
