#pragma once

// In-memory desktop ports; tests set the foreground application, the
// clipboard and the trust answer, and read back what the program wrote.

#include <atomic>
#include <mutex>

#include "desktop/desktop.h"

namespace desktop {

class HeadlessPasteboard : public Pasteboard {
 public:
  std::expected<std::optional<std::string>, std::string> text() override;
  std::expected<void, std::string> set_text(const std::string& text) override;
  std::uint64_t change_count() override;

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
  std::uint64_t changes_ = 0;
};

class HeadlessWorkspace : public Workspace {
 public:
  void set_foreground(std::optional<Application> app);
  std::optional<Application> foreground() override;

 private:
  std::mutex mutex_;
  std::optional<Application> foreground_;
};

class HeadlessAccessibility : public Accessibility {
 public:
  void set_trusted(bool trusted) { trusted_ = trusted; }
  bool trusted() override { return trusted_; }

 private:
  std::atomic<bool> trusted_{true};
};

}  // namespace desktop
