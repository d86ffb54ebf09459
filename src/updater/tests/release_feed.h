#pragma once

// A signed update feed on a loopback server, for the updater's tests and
// its commands': nothing newer at "/none", the manifest at "/feed/...", the
// package with and without an announced length, and a package that is gone.

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tvl_testing/loopback_server.h"
#include "tvl_testing/temp_dir.h"
#include "tavrel_lib/updater/updater.h"

namespace tavrel_lib::updater::testing_feed {

inline std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct KeyPair {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  KeyPair() { crypto_sign_keypair(pk, sk); }
  std::string public_b64() const { return base64(pk, sizeof pk); }
  std::string sign(std::string_view data) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), sk);
    return base64(sig, sizeof sig);
  }
};

class ReleaseFeed : public testing::Test {
 protected:
  ReleaseFeed() {
    EXPECT_GE(sodium_init(), 0);
    auto& s = server_.server();
    s.Get("/none", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    s.Get("/feed/(.*)", [this](const httplib::Request& req, httplib::Response& r) {
      asked_ = req.path;
      r.set_content(manifest_text_.empty() ? manifest_.dump() : manifest_text_, "application/json");
    });
    s.Get("/pkg", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(package_, "application/octet-stream");
    });
    s.Get("/pkg-unannounced", [this](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("application/octet-stream",
                                     [this](size_t, httplib::DataSink& sink) {
                                       sink.write(package_.data(), package_.size());
                                       sink.done();
                                       return true;
                                     });
    });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& r) {
      r.status = 404;
      r.set_content("not here", "text/plain");
    });
    EXPECT_TRUE(server_.start());

    config_.endpoints = {server_.url("/feed/{{target}}/{{arch}}/{{current_version}}")};
    config_.public_key = key_.public_b64();
    config_.current_version = "7.1.0";
    config_.download_dir = dir_ / "tmp";
    config_.install_path = dir_ / "bin" / "tavrel";
    std::filesystem::create_directories(dir_ / "bin");
    std::ofstream(config_.install_path) << "old program";
    // A package large enough to arrive in several pieces.
    package_.assign(300'000, '\0');
    for (std::size_t i = 0; i < package_.size(); ++i) package_[i] = static_cast<char>(i * 7);
    release("7.2.0", key_.sign(package_), "/pkg");
  }

  void release(const std::string& version, const std::string& signature, const std::string& path) {
    manifest_ = {{"version", version},
                 {"notes", "Faster start"},
                 {"pub_date", "2026-12-01T10:00:00Z"},
                 {"url", server_.url(path)},
                 {"signature", signature}};
  }

  // How many files the installed program's folder holds: one, unless a
  // staged package was left behind.
  long files_beside_program() const {
    return std::distance(std::filesystem::directory_iterator(dir_ / "bin"), {});
  }

  tvl_testing::TempDir dir_;
  tvl_testing::LoopbackServer server_;
  KeyPair key_;
  Config config_;
  nlohmann::json manifest_;
  std::string manifest_text_;  // served instead of `manifest_` when set
  std::string package_;
  std::string asked_;
};

}  // namespace tavrel_lib::updater::testing_feed
