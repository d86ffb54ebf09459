#include "tvl_testing/test_authority.h"

#include <chrono>
#include <vector>

#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"

namespace tvl_testing {

bool TestAuthority::make(const std::filesystem::path& dir, const std::string& host,
                         std::string& error) {
  ca = dir / "ca.pem";
  certificate = dir / "server.pem";
  key = dir / "server.key";
  std::filesystem::create_directories(dir);
  const auto log = dir / "openssl.log";
  const auto openssl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    ChildProcess tool(args, {.output_file = log.string()});
    return tool.wait_for(std::chrono::seconds(60)).value_or(-1) == 0;
  };
  // P-256 keys: made in a tenth of the time RSA keys take, for every test
  // that serves TLS.
  constexpr const char* kCurve = "ec_paramgen_curve:prime256v1";
  const bool made = openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", kCurve, "-nodes", "-keyout",
                             (dir / "ca.key").string(), "-out", ca.string(), "-days", "1", "-subj",
                             "/CN=Tavrel Test Authority"}) &&
                    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", kCurve, "-nodes", "-keyout",
                             key.string(), "-out", certificate.string(), "-days", "1", "-subj",
                             "/CN=" + host, "-addext", "subjectAltName=DNS:" + host, "-CA",
                             ca.string(), "-CAkey", (dir / "ca.key").string()});
  if (!made) error = read_file(log);
  return made;
}

}  // namespace tvl_testing
