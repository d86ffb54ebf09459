#pragma once

// A real npm registry on 127.0.0.1 for a test: verdaccio, pinned by
// tests/registry/package-lock.json (installed by scripts/install-deps.sh),
// with its own storage and users under the test's folder and no uplink, so
// that nothing is fetched from elsewhere. Packages are published to it
// with the real npm, its cache and configuration kept in the test's
// folder.

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "tavrel_lib/plugin/npm_program.h"
#include "tavrel_lib/plugin/npm_publish.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/ports.h"

namespace tavrel_lib::plugin::npm::testing {

class VerdaccioRegistry {
 public:
  explicit VerdaccioRegistry(const std::filesystem::path& dir)
      : dir_(dir), port_(tvl_testing::free_loopback_port()) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "config.yaml")
        << "storage: " << (dir_ / "storage").string() << "\n"
        << "auth:\n  htpasswd:\n    file: " << (dir_ / "htpasswd").string()
        << "\n    max_users: 10\n"
           "uplinks: {}\n"
           "packages:\n  '**':\n    access: $all\n    publish: $authenticated\n"
           "    unpublish: $authenticated\n"
           "max_body_size: 10mb\n"
           "log: { type: stdout, format: pretty, level: warn }\n";
    child_ = std::make_unique<tvl_testing::ChildProcess>(
        std::vector<std::string>{
            TVL_NODE, std::string(TVL_VERDACCIO_DIR) + "/node_modules/verdaccio/bin/verdaccio",
            "--config", (dir_ / "config.yaml").string(), "--listen",
            "127.0.0.1:" + std::to_string(port_)},
        tvl_testing::ChildProcess::Options{.output_file = (dir_ / "verdaccio.log").string(),
                                           .parent_death_signal = SIGKILL});
    httplib::Client client("127.0.0.1", port_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (const auto res = client.Get("/-/ping"); res && res->status == 200) {
        up_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  bool up() const { return up_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string log() const {
    std::ifstream in(dir_ / "verdaccio.log");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Makes a user and answers its token ("" when the registry refused).
  std::string add_user(const std::string& name, const std::string& password) {
    httplib::Client client("127.0.0.1", port_);
    const auto res = client.Put("/-/user/org.couchdb.user:" + name,
                                nlohmann::json{{"name", name}, {"password", password}}.dump(),
                                "application/json");
    if (!res || res->status / 100 != 2) return "";
    return nlohmann::json::parse(res->body).value("token", "");
  }

  // Publishes the package laid out in `package_dir` with the real npm and
  // `token`; npm's output when it fails.
  std::expected<void, std::string> publish(const std::filesystem::path& package_dir,
                                           const std::string& token) const {
    const auto npmrc = dir_ / ("publish-" + std::to_string(++published_) + ".npmrc");
    std::ofstream(npmrc) << token_line(url(), token).value() << "\n";
    auto ran = run_npm(NpmProgram::system(), package_dir,
                       {"publish", "--ignore-scripts", "--registry=" + url() + "/",
                        "--userconfig=" + npmrc.string()});
    if (!ran) return std::unexpected(ran.error());
    if (!ran->success) return std::unexpected(ran->err + ran->out);
    return {};
  }

  // The document the registry keeps for `name`, null when it has none.
  nlohmann::json document(const std::string& encoded_name) const {
    httplib::Client client("127.0.0.1", port_);
    const auto res = client.Get("/" + encoded_name);
    if (!res || res->status != 200) return nullptr;
    return nlohmann::json::parse(res->body, nullptr, false);
  }

 private:
  std::filesystem::path dir_;
  std::uint16_t port_;
  std::unique_ptr<tvl_testing::ChildProcess> child_;
  bool up_ = false;
  mutable int published_ = 0;
};

// A plug-in package: its package.json (with an install script that must
// never run), its manifest (naming `main` when given) and its page.
inline void lay_out_plugin_package(const std::filesystem::path& dir, const std::string& name,
                                   const std::string& version, const std::string& title,
                                   const std::optional<std::string>& main = "index.html") {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "package.json")
      << nlohmann::json{{"name", name},
                        {"version", version},
                        {"description", title + " - A plug-in for the tests"},
                        {"files", {"plugin.json", "index.html"}},
                        {"scripts", {{"postinstall", "touch SCRIPT_RAN"}}}}
             .dump(2);
  nlohmann::json manifest = {{"title", title}, {"version", version}};
  if (main) manifest["main"] = *main;
  std::ofstream(dir / "plugin.json") << manifest.dump(2);
  std::ofstream(dir / "index.html") << "<!doctype html><html><head></head><body><h1 id=\"hello\">"
                                    << title << "</h1></body></html>";
}

}  // namespace tavrel_lib::plugin::npm::testing
