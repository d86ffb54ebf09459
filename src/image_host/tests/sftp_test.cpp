// The SFTP host against a real SFTP server on 127.0.0.1: rclone's, which
// keeps a password login of its own (an OpenSSH server would need an
// account of this machine), with host keys made by ssh-keygen.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include "../src/sftp_connect.h"
#include "tavrel_lib/image_host/upload.h"
#include "tvl_image_testing/pictures.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/ports.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::image_host {
namespace {

namespace fs = std::filesystem;
using tvl_models::ImageHostType;

bool run(const std::vector<std::string>& argv) {
  tvl_testing::ChildProcess child(argv, {.output_file = "/dev/null"});
  const auto code = child.wait_for(std::chrono::seconds(30));
  return code && *code == 0;
}

class SftpTest : public testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(png_, std::ios::binary) << tvl_image_testing::png_bytes();
    fs::create_directories(served_);
    for (const char* name : {"key1", "key2"}) {
      ASSERT_TRUE(
          run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir_ / name).string()}));
    }
    start("key1");
  }

  // rclone's server with the given host key, on the same port each time.
  void start(const std::string& key) {
    server_.reset();
    server_ = std::make_unique<tvl_testing::ChildProcess>(
        std::vector<std::string>{"rclone", "serve", "sftp", served_.string(), "--addr",
                                 "127.0.0.1:" + std::to_string(port_), "--user", "me", "--pass",
                                 password_, "--key", (dir_ / key).string(), "--config",
                                 "/dev/null"},
        tvl_testing::ChildProcess::Options{.output_file = (dir_ / "rclone.log").string()});
    for (int i = 0; i < 400; ++i) {
      const auto socket = detail::connect_sftp_socket("127.0.0.1", port_, std::chrono::seconds(1));
      if (socket) {
        ::close(*socket);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    FAIL() << "rclone did not listen: " << tvl_testing::read_file(dir_ / "rclone.log");
  }

  tvl_models::ImageHostConfig host(std::optional<std::string> remote_path) const {
    tvl_models::ImageHostConfig record{.id = "s", .name = "SFTP", .type = ImageHostType::kSftp};
    record.host = "127.0.0.1";
    record.port = port_;
    record.username = "me";
    record.password = password_;
    record.remote_path = std::move(remote_path);
    return record;
  }

  tvl_testing::TempDir dir_;
  fs::path png_ = dir_ / "shot.png";
  fs::path served_ = dir_ / "served";
  fs::path known_hosts_ = dir_ / "data" / "image-host-known-hosts";
  std::uint16_t port_ = tvl_testing::free_loopback_port();
  std::string password_ = "pass word:1";
  std::unique_ptr<tvl_testing::ChildProcess> server_;
};

TEST_F(SftpTest, TheFileLandsInItsFoldersAndTheFirstKeyIsRecorded) {
  const auto result = upload_to_sftp(host("  /srv/img/ "), png_, known_hosts_);
  ASSERT_TRUE(result) << result.error() << "\n" << tvl_testing::read_file(dir_ / "rclone.log");
  EXPECT_EQ(tvl_testing::read_file(served_ / "srv/img" / result->key),
            tvl_image_testing::png_bytes());
  EXPECT_EQ(result->url, "sftp://127.0.0.1:" + std::to_string(port_) + "/srv/img/" + result->key);
  EXPECT_EQ(result->provider, "sftp");

  // The server's key, and nothing of the user's own ~/.ssh.
  const std::string recorded = tvl_testing::read_file(known_hosts_);
  EXPECT_TRUE(recorded.starts_with("[127.0.0.1]:" + std::to_string(port_) + " ssh-ed25519 "))
      << recorded;
  EXPECT_EQ(fs::status(known_hosts_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Again, the key now known: the file is replaced. Without a remote
  // folder the key lies in the login folder; a public base names it.
  std::ofstream(png_, std::ios::binary) << "\x89PNG\r\n\x1a\nsecond";
  auto again = host(std::nullopt);
  again.base_path = "/";
  again.public_base_url = "https://img.example/";
  const auto second = upload_to_sftp(again, png_, known_hosts_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(tvl_testing::read_file(served_ / second->key), "\x89PNG\r\n\x1a\nsecond");
  EXPECT_EQ(second->url, "https://img.example/" + second->key);
  EXPECT_EQ(tvl_testing::read_file(known_hosts_), recorded);
}

TEST_F(SftpTest, AChangedServerKeyStopsTheUploadBeforeThePasswordAndAWrongOneIsRefused) {
  ASSERT_TRUE(upload_to_sftp(host("/first"), png_, known_hosts_));
  auto wrong = host("/first");
  wrong.password = "not it";
  const auto refused = upload_to_sftp(wrong, png_, known_hosts_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("SFTP auth failed: [Session(-18)] ")) << refused.error();

  // The same address now answers with another key: the upload stops at the
  // key, before any login (a wrong password would say so otherwise).
  start("key2");
  const std::string changed_text = "SFTP host key of [127.0.0.1]:" + std::to_string(port_) +
                                   " has changed since it was first seen; nothing was sent.";
  const auto changed = upload_to_sftp(wrong, png_, known_hosts_);
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().starts_with(changed_text)) << changed.error();
  const auto with_password = upload_to_sftp(host("/second"), png_, known_hosts_);
  ASSERT_FALSE(with_password);
  EXPECT_TRUE(with_password.error().starts_with(changed_text)) << with_password.error();
  EXPECT_FALSE(fs::exists(served_ / "second"));
}

TEST_F(SftpTest, SettingsAndConnectionFaultsAreNamed) {
  auto no_host = host(std::nullopt);
  no_host.host = "";
  auto no_user = host(std::nullopt);
  no_user.username = "";
  auto no_password = host(std::nullopt);
  no_password.password.reset();
  auto blank_host = host(std::nullopt);
  blank_host.host = "   ";
  auto closed = host(std::nullopt);
  closed.port = tvl_testing::free_loopback_port();
  auto dotted = host("/a/../b");
  const struct {
    const char* name;
    tvl_models::ImageHostConfig record;
    fs::path path;
    std::string error;  // the start of it
  } cases[] = {
      {"no host, before the file", no_host, dir_.path(), "SFTP host is required"},
      {"no user", no_user, dir_.path(), "SFTP username is required"},
      {"no password", no_password, dir_.path(), "SFTP password is required"},
      {"the folder is refused by the preparation", host(std::nullopt), dir_.path(),
       "Image path is not a file"},
      {"a host of blanks", blank_host, png_, "Resolve SFTP host failed: "},
      {"nothing listens", closed, png_, "Connect SFTP failed: Connection refused (os error 111)"},
      {"a parent step in the remote folder", dotted, png_,
       "Remote path cannot contain parent directories"},
  };
  for (const auto& c : cases) {
    const auto result = upload_to_sftp(c.record, c.path, known_hosts_);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.error)) << c.name << ": " << result.error();
  }
}

// A name whose first address has no server (::1, or nothing at all) still
// reaches the one listening on the next.
TEST_F(SftpTest, EveryAddressOfTheNameIsTriedInTurn) {
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(tvl_testing::free_loopback_port());
  v6.sin6_addr = in6addr_loopback;
  sockaddr_in v4 = tvl_testing::loopback_address(port_);
  addrinfo second{.ai_flags = 0,
                  .ai_family = AF_INET,
                  .ai_socktype = SOCK_STREAM,
                  .ai_protocol = 0,
                  .ai_addrlen = sizeof v4,
                  .ai_addr = reinterpret_cast<sockaddr*>(&v4),
                  .ai_canonname = nullptr,
                  .ai_next = nullptr};
  addrinfo first{.ai_flags = 0,
                 .ai_family = AF_INET6,
                 .ai_socktype = SOCK_STREAM,
                 .ai_protocol = 0,
                 .ai_addrlen = sizeof v6,
                 .ai_addr = reinterpret_cast<sockaddr*>(&v6),
                 .ai_canonname = nullptr,
                 .ai_next = &second};
  const auto socket = detail::connect_any(&first, std::chrono::seconds(5));
  ASSERT_TRUE(socket) << socket.error();
  ::close(*socket);
  second.ai_next = nullptr;
  first.ai_next = nullptr;
  const auto none = detail::connect_any(&first, std::chrono::seconds(5));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("Connect SFTP failed: ")) << none.error();
}

}  // namespace
}  // namespace tavrel_lib::image_host
