#pragma once

// A hosted storage service as the uploads reach it: its own host name
// resolved to 127.0.0.1 and served over TLS with a certificate from the
// test's authority. It records every request and gives the answer the test
// set; and known answers of the signatures, computed by the openssl and
// md5sum tools rather than by the code under test.

#include <gtest/gtest.h>
#include <httplib.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <span>
#include <thread>
#include <vector>

#include "tavrel_lib/image_host/upload.h"
#include "tvl_image_testing/pictures.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/test_authority.h"

namespace tavrel_lib::image_host::fakes {

struct StoredAnswer {
  int status = 200;
  std::string body;
  std::string location;  // a Location header when set
};

class StorageService {
 public:
  explicit StorageService(const tvl_testing::TestAuthority& authority)
      : server_(authority.certificate.c_str(), authority.key.c_str()) {
    const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      response.status = answer_.status;
      if (!answer_.location.empty()) response.set_header("Location", answer_.location);
      response.set_content(answer_.body, "application/json");
    };
    server_.Put(".*", handle);
    server_.Post(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    tvl_testing::eventually([this] { return server_.is_running(); }, std::chrono::seconds(5));
  }
  ~StorageService() {
    server_.stop();
    thread_.join();
  }
  StorageService(const StorageService&) = delete;
  StorageService& operator=(const StorageService&) = delete;

  int port() const { return port_; }
  // "host:port:127.0.0.1", for the client's resolve list.
  std::string resolves(const std::string& host) const { return host + ":" + std::to_string(port_) + ":127.0.0.1"; }
  void answer(StoredAnswer a) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(a);
  }
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  httplib::Request last() {
    std::lock_guard lock(mutex_);
    return requests_.empty() ? httplib::Request{} : requests_.back();
  }

 private:
  httplib::SSLServer server_;
  std::mutex mutex_;
  StoredAnswer answer_;
  std::vector<httplib::Request> requests_;
  int port_ = 0;
  std::thread thread_;
};

// The authority and certificate for `host`, made once for the whole test
// program.
inline const tvl_testing::TestAuthority& authority_for(const std::string& host) {
  struct Made {
    tvl_testing::TempDir dir;
    tvl_testing::TestAuthority authority;
  };
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Made>> made;
  std::lock_guard lock(mutex);
  auto& slot = made[host];
  if (!slot) {
    slot = std::make_unique<Made>();
    std::string error;
    EXPECT_TRUE(slot->authority.make(slot->dir.path(), host, error)) << error;
  }
  return slot->authority;
}

// What `command` (run by /bin/sh) writes, without its last line feed.
inline std::string tool_output(const std::filesystem::path& dir, const std::string& command) {
  const auto out = dir / "tool.out";
  tvl_testing::ChildProcess tool({"/bin/sh", "-c", command}, {.output_file = out.string()});
  EXPECT_EQ(tool.wait_for(std::chrono::seconds(30)).value_or(-1), 0) << command;
  std::string text = tvl_testing::read_file(out);
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// One upload of a table of them: the record, the service's answer, and
// what comes of it.
struct UploadCase {
  const char* name;
  tvl_models::ImageHostConfig host;
  int status;
  std::string expected;  // the start of the address, or the whole error
  bool sent;             // whether a request reached the service
  bool folder = false;   // a folder for the image: refused once the file is read
};

using Upload = std::expected<UploadResult, std::string> (*)(const tvl_models::ImageHostConfig&,
                                                           const std::filesystem::path&, const HostNetwork&);

// A test of one hosted service: a PNG on disk, and the service's stand-in
// under its own host name (the test sets `network_` to reach it).
class HostedServiceTest : public ::testing::Test {
 protected:
  HostedServiceTest(const std::string& host, const std::string& file_name)
      : png_(dir_ / file_name), authority_(authority_for(host)), service_(authority_) {
    std::ofstream(png_, std::ios::binary) << tvl_image_testing::png_bytes();
    network_.ca_file = authority_.ca.string();
  }

  // `name` on port 443's stand-in, the service's port; its address.
  std::string reach(const std::string& name) {
    network_.resolve.push_back(service_.resolves(name));
    return name + ":" + std::to_string(service_.port());
  }

  // Each case uploaded with `upload`, the service answering its status and
  // `body`.
  void check_cases(Upload upload, std::span<const UploadCase> cases, const std::string& body) {
    for (const auto& c : cases) {
      service_.answer({c.status, body});
      const auto before = service_.requests().size();
      const auto result = upload(c.host, c.folder ? dir_.path() : png_, network_);
      EXPECT_EQ(result ? result->url.substr(0, c.expected.size()) : result.error(), c.expected) << c.name;
      EXPECT_EQ(service_.requests().size(), before + (c.sent ? 1 : 0)) << c.name;
    }
  }

  tvl_testing::TempDir dir_;
  std::filesystem::path png_;
  const tvl_testing::TestAuthority& authority_;
  StorageService service_;
  HostNetwork network_;
};

}  // namespace tavrel_lib::image_host::fakes
