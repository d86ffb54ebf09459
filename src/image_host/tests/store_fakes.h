#pragma once

// What the object stores' tests share: a store's stand-in served over TLS
// on 127.0.0.1 under a certificate from the test's authority, the requests
// it was sent, and MACs and digests computed by the openssl program, apart
// from the code under test.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavrel_lib/image_host/upload.h"
#include "tvl_image_testing/pictures.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/test_authority.h"

namespace tavrel_lib::image_host::testing {

// Every PUT goes to `handler`, which judges it as the store would.
class TlsStore {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  TlsStore(const tvl_testing::TestAuthority& authority, Handler handler)
      : server_(authority.certificate.c_str(), authority.key.c_str()) {
    server_.Put(".*", [this, handler = std::move(handler)](const httplib::Request& request,
                                                           httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      handler(request, response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    tvl_testing::eventually([this] { return server_.is_running(); }, std::chrono::seconds(5));
  }
  ~TlsStore() {
    server_.stop();
    thread_.join();
  }
  TlsStore(const TlsStore&) = delete;
  TlsStore& operator=(const TlsStore&) = delete;

  int port() const { return port_; }
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::SSLServer server_;
  std::mutex mutex_;
  std::vector<httplib::Request> requests_;
  int port_ = 0;
  std::thread thread_;
};

// An image on disk, and a test authority for a store's host name.
class StoreTest : public ::testing::Test {
 protected:
  void make_authority(const std::string& host) {
    std::ofstream(png_, std::ios::binary) << tvl_image_testing::png_bytes();
    std::string error;
    ASSERT_TRUE(authority_.make(dir_ / "ca", host, error)) << error;
  }
  // `host` on `port` reached on 127.0.0.1, its certificate trusted.
  HostNetwork network(const std::string& host, const std::string& port) const {
    return {.resolve = {host + ":" + port + ":127.0.0.1"}, .ca_file = authority_.ca.string()};
  }

  tvl_testing::TempDir dir_;
  std::filesystem::path png_ = dir_ / "shot.png";
  tvl_testing::TestAuthority authority_;
};

// What `pipeline` (a shell command reading the message on its standard
// input, the key as "$0") prints, without its line feed.
inline std::string openssl_says(const std::string& pipeline, const std::string& key,
                                const std::string& message) {
  const tvl_testing::TempDir dir;
  { std::ofstream(dir / "message", std::ios::binary) << message; }
  tvl_testing::ChildProcess openssl(
      {"sh", "-c", "exec < \"$1\"; " + pipeline, key, (dir / "message").string()},
      {.output_file = (dir / "out").string()});
  EXPECT_EQ(openssl.wait_for(std::chrono::seconds(30)), 0) << tvl_testing::read_file(dir / "out");
  std::string out = tvl_testing::read_file(dir / "out");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The base64 HMAC-SHA1 and the hexadecimal one, as openssl computes them.
inline std::string openssl_hmac_sha1_base64(const std::string& key, const std::string& message) {
  return openssl_says("openssl dgst -sha1 -hmac \"$0\" -binary | openssl base64 -A", key, message);
}
inline std::string openssl_hmac_sha1_hex(const std::string& key, const std::string& message) {
  return openssl_says("openssl dgst -sha1 -hmac \"$0\" -r | cut -d' ' -f1", key, message);
}
inline std::string openssl_sha1_hex(const std::string& message) {
  return openssl_says("openssl dgst -sha1 -r | cut -d' ' -f1", "", message);
}

// The stores' own check of a MAC, through libcrypto: HMAC-SHA1's raw bytes.
inline std::string store_hmac_sha1(const std::string& key, const std::string& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &size);
  return {reinterpret_cast<const char*>(out), size};
}

// Lower-case hexadecimal, and SHA-1 in it, as the stores write them.
inline std::string store_hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}
inline std::string store_sha1_hex(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_sha1(), nullptr);
  return store_hex({reinterpret_cast<const char*>(out), size});
}

// Within the quarter of an hour either side of now that the stores allow.
inline bool store_time_fits(std::time_t at) {
  return std::abs(std::time(nullptr) - at) <= 900;
}

// How many times `c` stands in `text`.
inline long count_of(std::string_view text, char c) {
  return std::ranges::count(text, c);
}

}  // namespace tavrel_lib::image_host::testing
