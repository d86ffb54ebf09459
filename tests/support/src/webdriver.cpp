#include "tvl_testing/webdriver.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "tvl_http/client.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/ports.h"

namespace tvl_testing {

using nlohmann::json;

struct WebDriverSession::Driver {
  std::unique_ptr<ChildProcess> process;
  std::string base;  // http://127.0.0.1:<port>
  std::string session;
  // The driver is on this machine: no proxy of the environment stands between.
  tvl_http::Client client{tvl_http::ClientOptions{.no_proxy = true}};

  // One command: its answer's "value", or the driver's error and message.
  std::expected<json, std::string> command(const std::string& method, const std::string& path, const json& body,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
    tvl_http::Request request;
    request.method = method;
    request.url = base + path;
    request.timeout = timeout;
    if (method == "POST") {
      request.headers = {{"Content-Type", "application/json"}};
      request.body = body.dump();
    }
    const auto answer = client.send(request);
    if (!answer) return std::unexpected(method + " " + path + ": " + answer.error().text());
    json parsed = json::parse(answer->body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("value")) {
      return std::unexpected(method + " " + path + ": answered " + std::to_string(answer->status) + " " + answer->body);
    }
    if (!answer->ok()) {
      const json& value = parsed["value"];
      return std::unexpected(method + " " + path + ": " + value.value("error", std::string("error")) + ": " +
                             value.value("message", std::string()));
    }
    return std::move(parsed["value"]);
  }
};

WebDriverSession::WebDriverSession(std::unique_ptr<Driver> driver) : driver_(std::move(driver)) {}

std::expected<std::unique_ptr<WebDriverSession>, std::string> WebDriverSession::start(const Options& options) {
  auto driver = std::make_unique<Driver>();
  const auto port = free_loopback_port();
  driver->base = "http://127.0.0.1:" + std::to_string(port);
  ChildProcess::Options child;
  child.output_file = options.log_file;
  // A test that dies leaves no driver, and with it no browser, behind.
  child.parent_death_signal = SIGTERM;
  driver->process = std::make_unique<ChildProcess>(
      std::vector<std::string>{options.driver, "--host=127.0.0.1", "--port=" + std::to_string(port)}, child);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto status = driver->command("GET", "/status", nullptr, std::chrono::seconds(5));
    if (status && status->value("ready", false)) break;
    if (!driver->process->running()) return std::unexpected(options.driver + " ended before it was ready");
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(options.driver + " not ready within 30 s" + (status ? "" : ": " + status.error()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  const json capabilities = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", options.browser}, {"args", {"--automation"}}}}}}}}};
  auto opened = driver->command("POST", "/session", capabilities);
  if (!opened) return std::unexpected(opened.error());
  driver->session = opened->value("sessionId", std::string());
  if (driver->session.empty()) return std::unexpected("no session id in " + opened->dump());
  return std::unique_ptr<WebDriverSession>(new WebDriverSession(std::move(driver)));
}

WebDriverSession::~WebDriverSession() {
  (void)driver_->command("DELETE", "/session/" + driver_->session, nullptr, std::chrono::seconds(10));
  driver_->process->signal(SIGTERM);
  if (!driver_->process->wait_for(std::chrono::seconds(10))) driver_->process->signal(SIGKILL);
}

std::expected<void, std::string> WebDriverSession::open(const std::string& url) {
  auto done = driver_->command("POST", "/session/" + driver_->session + "/url", {{"url", url}});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<json, std::string> WebDriverSession::execute(const std::string& script, const json& args) {
  return driver_->command("POST", "/session/" + driver_->session + "/execute/sync", {{"script", script}, {"args", args}});
}

}  // namespace tvl_testing
