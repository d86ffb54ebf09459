#pragma once

// The web engine's own WebDriver (WebKitWebDriver), started on a free port
// of 127.0.0.1, and one session of the engine's browser driven through it:
// a page opened, scripts run in it. The browser is the one the engine ships,
// on the same library the program's windows are made of, so a page behaves
// there as it does in them. The display is the process's (DISPLAY).
//
// Not safe from several threads; each call blocks until the driver answers.

#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace tvl_testing {

class ChildProcess;

class WebDriverSession {
 public:
  struct Options {
    std::string driver = "WebKitWebDriver";  // the driver program
    std::string browser;                     // the browser it starts, in automation mode
    std::string log_file;                    // the driver's and browser's output; empty: inherit
  };

  // Starts the driver, waits until it is ready and opens a session; why not
  // when it cannot.
  static std::expected<std::unique_ptr<WebDriverSession>, std::string> start(const Options& options);
  // Ends the session (the browser closes) and stops the driver.
  ~WebDriverSession();
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  // Opens `url` and waits until it has loaded.
  std::expected<void, std::string> open(const std::string& url);
  // Runs `script` in the page as the body of a function called with `args`;
  // the value it returns, or the driver's error (a script that throws).
  std::expected<nlohmann::json, std::string> execute(const std::string& script,
                                                     const nlohmann::json& args = nlohmann::json::array());

 private:
  struct Driver;
  explicit WebDriverSession(std::unique_ptr<Driver> driver);
  std::unique_ptr<Driver> driver_;
};

}  // namespace tvl_testing
