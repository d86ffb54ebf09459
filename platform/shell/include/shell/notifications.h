#pragma once

// Desktop notifications. Safe from any thread.

#include <expected>
#include <string>

#include "shell/error.h"

namespace shell {

struct Notification {
  std::string title;
  std::string body;
  std::string icon;  // icon theme name or file path; empty for the application's
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Fails when no notification service answers.
  virtual std::expected<void, ShellError> notify(const Notification& notification) = 0;
};

}  // namespace shell
