// The update commands against a feed on a loopback server: nothing newer
// (204), a signed release, a badly signed one, a package that announces no
// length, and feeds that give no usable release.
#include "tavrel_lib/commands/updater_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tvl_testing/files.h"
#include "tvl_testing/loopback_server.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

using testing::HasSubstr;

std::string base64(const unsigned char* data, std::size_t size) {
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
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    return base64(sig, sizeof sig);
  }
};

class UpdaterTest : public testing::Test {
 protected:
  UpdaterTest() {
    EXPECT_GE(sodium_init(), 0);
    auto& s = server_.server();
    s.Get("/none", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    s.Get("/feed/(.*)", [this](const httplib::Request& req, httplib::Response& r) {
      asked_ = req.path;
      r.set_content(manifest_.dump(), "application/json");
    });
    s.Get("/pkg", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(package_, "application/octet-stream");
    });
    s.Get("/pkg-unannounced", [this](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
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

    app_.listen("selfupdate-progress", [this](const shell::Event& e) {
      std::lock_guard lock(mutex_);
      progress_.push_back(nlohmann::json::parse(e.payload).at("data").get<double>());
    });
  }

  void release(const std::string& version, const std::string& signature, const std::string& path) {
    manifest_ = {{"version", version},
                 {"notes", "Faster start"},
                 {"pub_date", "2026-12-01T10:00:00Z"},
                 {"url", server_.url(path)},
                 {"signature", signature}};
  }

  // Binds the commands with the current configuration and calls one.
  CommandResult call(const std::string& command) {
    Dispatcher dispatcher(app_);
    bind_updater_commands(dispatcher, config_);
    return dispatcher.invoke_and_wait({.command = command, .payload = "{}"});
  }

  std::vector<double> progress() {
    std::lock_guard lock(mutex_);
    return progress_;
  }

  tvl_testing::TempDir dir_;
  tvl_testing::LoopbackServer server_;
  shell::App app_{shell::create_backend(shell::BackendKind::Headless)};
  KeyPair key_;
  UpdaterConfig config_;
  nlohmann::json manifest_;
  std::string package_;
  std::string asked_;
  std::mutex mutex_;
  std::vector<double> progress_;
};

TEST_F(UpdaterTest, NoContentMeansNothingToUpdate) {
  config_.endpoints = {server_.url("/none")};
  EXPECT_EQ(call("check_for_update"), R"([false,"",""])");
  for (const char* command : {"download_update", "download_and_install_update"}) {
    const auto answer = call(command);
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), "NO_UPDATE_AVAILABLE");
  }
  EXPECT_EQ(tvl_testing::read_file(config_.install_path), "old program");
}

TEST_F(UpdaterTest, SignedReleaseIsReportedDownloadedAndInstalled) {
  EXPECT_EQ(call("check_for_update"), R"([true,"7.2.0","Faster start"])");
  EXPECT_EQ(asked_, "/feed/linux/" + config_.arch + "/7.1.0");

  const auto downloaded = call("download_update");
  ASSERT_TRUE(downloaded) << downloaded.error();
  const auto path = nlohmann::json::parse(*downloaded).get<std::string>();
  EXPECT_EQ(std::filesystem::path(path).parent_path(), config_.download_dir);
  EXPECT_EQ(tvl_testing::read_file(path), package_);
  // Progress rises with every piece and ends at the whole.
  auto fractions = progress();
  ASSERT_GE(fractions.size(), 2u);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_GT(fractions.front(), 0.0);
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

  ASSERT_EQ(call("download_and_install_update"), "null");
  EXPECT_EQ(tvl_testing::read_file(config_.install_path), package_);
  struct stat st {};
  ASSERT_EQ(::stat(config_.install_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "bin"), {}), 1);
}

TEST_F(UpdaterTest, BadSignatureIsRefusedAndNothingIsWritten) {
  KeyPair other;
  std::string tampered = package_;
  tampered[10] ^= 1;
  for (const auto& signature : {other.sign(package_), key_.sign(tampered), std::string("not base64!"),
                                std::string()}) {
    release("7.2.0", signature, "/pkg");
    for (const char* command : {"download_update", "download_and_install_update"}) {
      const auto answer = call(command);
      ASSERT_FALSE(answer) << command;
      EXPECT_THAT(answer.error(), HasSubstr("signature is not valid")) << command;
    }
  }
  EXPECT_EQ(tvl_testing::read_file(config_.install_path), "old program");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "bin"), {}), 1);
  EXPECT_FALSE(std::filesystem::exists(config_.download_dir) &&
               std::distance(std::filesystem::directory_iterator(config_.download_dir), {}) > 0);
}

TEST_F(UpdaterTest, UnannouncedLengthSendsNoProgress) {
  release("7.2.0", key_.sign(package_), "/pkg-unannounced");
  const auto downloaded = call("download_update");
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(tvl_testing::read_file(nlohmann::json::parse(*downloaded).get<std::string>()), package_);
  EXPECT_TRUE(progress().empty());
}

TEST_F(UpdaterTest, FeedsWithoutAUsableReleaseAnswerErrors) {
  // No notes: an empty third element.
  manifest_.erase("notes");
  EXPECT_EQ(call("check_for_update"), R"([true,"7.2.0",""])");
  // The same or an older version is nothing to update.
  manifest_["version"] = "7.1.0";
  EXPECT_EQ(call("check_for_update"), R"([false,"",""])");

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"platform missing",
       [&] {
         release("7.2.0", key_.sign(package_), "/pkg");
         manifest_.erase("url");
         manifest_["platforms"] = {{"windows-x86_64", {{"url", server_.url("/pkg")}, {"signature", "x"}}}};
       },
       "no package for linux-"},
      {"no version", [&] { manifest_ = {{"notes", "x"}}; }, "no valid release"},
      {"package gone", [&] { release("7.2.0", key_.sign(package_), "/gone"); }, "status 404"},
      {"insecure endpoint", [&] { config_.endpoints = {"http://example.com/feed.json"}; }, "not secure"},
      {"no endpoint", [&] { config_.endpoints.clear(); }, "no update endpoint configured"},
      {"no key", [&] { config_.public_key.clear(); }, "no update public key configured"},
  };
  for (const auto& c : cases) {
    const auto saved = config_;
    c.arrange();
    const auto answer = call(c.name == "package gone" || c.name == "no key" ? "download_update" : "check_for_update");
    ASSERT_FALSE(answer) << c.name;
    EXPECT_THAT(answer.error(), HasSubstr(c.error)) << c.name;
    config_ = saved;
    release("7.2.0", key_.sign(package_), "/pkg");
  }

  // A platforms map serves the running platform's entry.
  manifest_.erase("url");
  manifest_.erase("signature");
  manifest_["platforms"] = {{"linux-" + config_.arch, {{"url", server_.url("/pkg")}, {"signature", key_.sign(package_)}}}};
  EXPECT_EQ(call("check_for_update"), R"([true,"7.2.0","Faster start"])");
  EXPECT_TRUE(call("download_update"));
}

TEST(UpdateSignature, VerifiesOnlyTheSignedBytesUnderTheKey) {
  ASSERT_GE(sodium_init(), 0);
  KeyPair key;
  EXPECT_TRUE(verify_signature("abc", key.sign("abc"), key.public_b64()));
  EXPECT_FALSE(verify_signature("abd", key.sign("abc"), key.public_b64()));
  EXPECT_FALSE(verify_signature("abc", key.sign("abc"), KeyPair().public_b64()));
  EXPECT_FALSE(verify_signature("abc", key.sign("abc"), "short"));
}

// The same updater as pages reach it, through an access table that grants
// "main" the updater's commands.
class UpdaterPluginTest : public UpdaterTest {
 protected:
  UpdaterPluginTest() {
    std::map<std::string, shell::Manifest> manifests;
    std::vector<shell::Grant> grants;
    for (const char* command : {"check", "download", "install", "download_and_install"}) {
      manifests["updater"].permissions.push_back({std::string("allow-") + command, {command}, {}, {}});
      grants.push_back({std::string("updater:allow-") + command, {}});
    }
    auto access = shell::AccessTable::build(manifests, {{"main", {"main", "other"}, {}, true, {}, grants}});
    EXPECT_TRUE(access.has_value());
    shell::Context context;
    context.access = std::move(*access);
    app_.configure(std::move(context));
    EXPECT_TRUE(app_.create_window({.label = "main"}).has_value());
    app_.listen("updater://progress", [this](const shell::Event& e) {
      std::lock_guard lock(mutex_);
      const auto p = nlohmann::json::parse(e.payload);
      progress_.push_back(p["received"].get<double>() / p["total"].get<double>());
    });
  }

  static std::string refused(const CommandResult& r) { return r ? "answered " + *r : r.error(); }

  CommandResult page(const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
                     const char* window = "main") {
    install_updater_plugin(app_, config_);
    return app_.call_from_page({window, window, true, "app://localhost/index.html"}, "plugin:updater|" + command,
                               args.dump());
  }
};

TEST_F(UpdaterPluginTest, NoEndpointIsAClearError) {
  config_.endpoints.clear();
  const auto answer = page("check");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "no update endpoint configured");
}

TEST_F(UpdaterPluginTest, SignedReleaseIsCheckedDownloadedAndInstalled) {
  const auto found = page("check");
  ASSERT_TRUE(found.has_value()) << found.error();
  const auto update = nlohmann::json::parse(*found);
  EXPECT_EQ(update["version"], "7.2.0");
  EXPECT_EQ(update["currentVersion"], "7.1.0");
  EXPECT_EQ(update["body"], "Faster start");
  const auto rid = update["rid"];
  // Installing before the package is here installs nothing.
  EXPECT_EQ(refused(page("install", {{"rid", rid}})), "the update has not been downloaded");
  EXPECT_EQ(tvl_testing::read_file(config_.install_path), "old program");
  ASSERT_EQ(page("download", {{"rid", rid}}).value_or("?"), "null");
  EXPECT_FALSE(progress().empty());
  EXPECT_DOUBLE_EQ(progress().back(), 1.0);
  // The release is the calling window's.
  EXPECT_THAT(refused(page("install", {{"rid", rid}}, "other")), HasSubstr("is invalid"));
  ASSERT_EQ(page("install", {{"rid", rid}}).value_or("?"), "null");
  EXPECT_EQ(tvl_testing::read_file(config_.install_path), package_);

  config_.endpoints = {server_.url("/none")};
  EXPECT_EQ(page("check").value_or("?"), "null");
}

TEST_F(UpdaterPluginTest, WrongSignatureIsRefusedBeforeAnythingIsKeptOrInstalled) {
  KeyPair other;
  release("7.2.0", other.sign(package_), "/pkg");
  for (const char* command : {"download", "download_and_install"}) {
    const auto found = page("check");
    ASSERT_TRUE(found.has_value()) << found.error();
    const auto rid = nlohmann::json::parse(*found)["rid"];
    const auto answer = page(command, {{"rid", rid}});
    ASSERT_FALSE(answer.has_value()) << command;
    EXPECT_THAT(answer.error(), HasSubstr("signature is not valid")) << command;
    // Nothing was kept to install later, and the program is untouched.
    EXPECT_EQ(refused(page("install", {{"rid", rid}})), "the update has not been downloaded") << command;
    EXPECT_EQ(tvl_testing::read_file(config_.install_path), "old program") << command;
  }
}

}  // namespace
}  // namespace tavrel_lib::commands
