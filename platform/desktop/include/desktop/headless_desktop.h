#pragma once

// In-memory desktop ports; tests set the foreground application, the
// windows, the selection's owner and the trust answer, and read back what the program asked for.

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "desktop/desktop.h"

namespace desktop {

// Activation brings a running application to the front at once; tests may
// hold that back (`set_activation_moves_focus(false)`) to see a time-out.
class HeadlessWorkspace : public Workspace {
 public:
  HeadlessWorkspace();
  ~HeadlessWorkspace() override;
  HeadlessWorkspace(const HeadlessWorkspace&) = delete;
  HeadlessWorkspace& operator=(const HeadlessWorkspace&) = delete;

  void set_foreground(std::optional<Application> app);
  void set_running(std::vector<Application> apps);
  void set_activation_moves_focus(bool moves);
  void set_windows(std::vector<WindowFrame> windows);
  void set_selection_owner(std::optional<Application> owner);
  std::optional<Application> foreground() override;
  std::expected<void, std::string> activate(std::int32_t pid) override;
  std::vector<Application> running() override;
  std::vector<WindowFrame> windows() override;
  std::optional<Application> selection_owner() override;
  // The process ids asked for, in order.
  std::vector<std::int32_t> activations();
  // How many times the application in front was asked for.
  std::size_t foreground_asked() const { return foreground_asked_.load(); }

 private:
  struct State;
  const std::unique_ptr<State> state_;
  std::atomic<std::size_t> foreground_asked_{0};
};

class HeadlessAccessibility : public Accessibility {
 public:
  void set_trusted(bool trusted) { trusted_ = trusted; }
  bool trusted() override { return trusted_; }

 private:
  std::atomic<bool> trusted_{true};
};

}  // namespace desktop
