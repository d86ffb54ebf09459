#pragma once

// Calls a dispatcher the way the main page does, with the arguments as a
// JSON object, and reads the answer; a test fails on the wrong outcome.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tavrel_lib/commands/dispatcher.h"

namespace tavrel_lib::commands::test {

class CommandCalls {
 public:
  explicit CommandCalls(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

  CommandResult call(const std::string& command,
                     const nlohmann::json& args = nlohmann::json::object()) {
    return dispatcher_.invoke_and_wait(
        {.command = command, .payload = args.dump(), .window = "main", .webviews = {"main"}});
  }

  // The answer as JSON; fails the test on a rejection.
  nlohmann::json ok(const std::string& command,
                    const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = call(command, args);
    EXPECT_TRUE(answer.has_value()) << command << ": " << answer.error();
    return answer ? nlohmann::json::parse(*answer) : nlohmann::json();
  }

  // The rejection's text; fails the test on an answer.
  std::string error(const std::string& command,
                    const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = call(command, args);
    EXPECT_FALSE(answer.has_value()) << command << " answered " << *answer;
    return answer ? "" : answer.error();
  }

 private:
  Dispatcher& dispatcher_;
};

}  // namespace tavrel_lib::commands::test
