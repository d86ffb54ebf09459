// The update commands against a feed on a loopback server: the answers and
// events pages see for nothing newer (204), a signed release, a badly
// signed one, a package that announces no length, and a feed without a
// usable release; the same updater as the pages' plug-in.
#include "tavrel_lib/commands/updater_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "release_feed.h"
#include "shell/app.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tvl_testing/files.h"

namespace tavrel_lib::commands {
namespace {

using testing::HasSubstr;

using updater::testing_feed::KeyPair;

class UpdaterTest : public updater::testing_feed::ReleaseFeed {
 protected:
  UpdaterTest() {
    app_.listen("selfupdate-progress", [this](const shell::Event& e) {
      std::lock_guard lock(mutex_);
      progress_.push_back(nlohmann::json::parse(e.payload).at("data").get<double>());
    });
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

  shell::App app_{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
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
  EXPECT_EQ(files_beside_program(), 1);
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
  EXPECT_EQ(files_beside_program(), 1);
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

TEST_F(UpdaterTest, FeedsWithoutAUsableReleaseAnswerTheirShape) {
  // No notes: an empty third element.
  manifest_.erase("notes");
  EXPECT_EQ(call("check_for_update"), R"([true,"7.2.0",""])");
  // The same or an older version is nothing to update.
  manifest_["version"] = "7.1.0";
  EXPECT_EQ(call("check_for_update"), R"([false,"",""])");
  // The updater's errors reach the page as they are.
  config_.endpoints.clear();
  for (const char* command : {"check_for_update", "download_update", "download_and_install_update"}) {
    const auto answer = call(command);
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), "no update endpoint configured") << command;
  }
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

// A page's arguments that are not JSON, or nest deeper than any record,
// are refused with the reader's error before any release is looked up.
TEST_F(UpdaterPluginTest, HostileArgumentsGetTheReadersError) {
  install_updater_plugin(app_, config_);
  const std::string deep = std::string(30'000, '[') + std::string(30'000, ']');
  const struct {
    std::string args;
    std::string error;
  } cases[] = {
      {R"({"rid":1,"x":)" + deep + "}", "recursion limit exceeded at line 1 column 140"},
      {"rid=1", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"download", "install", "download_and_install"}) {
      EXPECT_EQ(refused(app_.call_from_page({"main", "main", true, "app://localhost/index.html"},
                                            std::string("plugin:updater|") + command, c.args)),
                c.error)
          << command << " " << c.args.substr(0, 20);
    }
  }
  EXPECT_EQ(tvl_testing::read_file(config_.install_path), "old program");
}

}  // namespace
}  // namespace tavrel_lib::commands
