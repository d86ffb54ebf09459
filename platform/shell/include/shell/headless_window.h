#pragma once

// The headless back end's window: it keeps in memory whether it is shown
// and every event delivered to it, so tests can read what a page would have
// received.

#include <mutex>
#include <string>
#include <vector>

#include "shell/window.h"

namespace shell {

struct DeliveredEvent {
  std::string event;
  std::string payload;
};

class HeadlessWindow : public Window {
 public:
  explicit HeadlessWindow(WindowConfig config) : config_(std::move(config)), visible_(config_.visible) {}

  const WindowConfig& config() const override { return config_; }
  void show() override;
  void hide() override;
  bool is_visible() const override;
  void set_focus() override;
  void deliver_event(std::string_view event, std::string_view payload) override;

  std::vector<DeliveredEvent> events() const;
  int focus_count() const;

 private:
  const WindowConfig config_;
  mutable std::mutex mutex_;
  bool visible_;
  int focus_count_ = 0;
  std::vector<DeliveredEvent> events_;
};

}  // namespace shell
