#pragma once

// A certificate authority of the test's own, made by openssl in a folder,
// and one server certificate it signed for a host name: a service's real
// name (resolved to 127.0.0.1 by the client under test) served over TLS
// that the client verifies as it would the real one.

#include <filesystem>
#include <string>

namespace tvl_testing {

struct TestAuthority {
  std::filesystem::path ca;           // the authority's certificate, for the client's `ca_file`
  std::filesystem::path certificate;  // the server's, for `host`
  std::filesystem::path key;          // the server's private key

  // Made under `dir`; false, with openssl's output in `error`, when not.
  bool make(const std::filesystem::path& dir, const std::string& host, std::string& error);
};

}  // namespace tvl_testing
