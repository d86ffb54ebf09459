#include "keyhook/headless_input.h"

namespace keyhook {

class HeadlessListener : public Listener {
 public:
  explicit HeadlessListener(std::shared_ptr<HeadlessInput> input) : input_(std::move(input)) {}
  ~HeadlessListener() override { stop(); }

  std::expected<void, std::string> listen(EventCallback callback) override {
    std::lock_guard lock(input_->mutex_);
    if (input_->callback_) return std::unexpected(std::string("already listening"));
    input_->callback_ = std::move(callback);
    return {};
  }

  void stop() override {
    std::lock_guard lock(input_->mutex_);
    input_->callback_ = nullptr;
  }

 private:
  std::shared_ptr<HeadlessInput> input_;
};

class HeadlessSimulator : public Simulator {
 public:
  explicit HeadlessSimulator(std::shared_ptr<HeadlessInput> input) : input_(std::move(input)) {}
  std::expected<void, std::string> post(const Event& event) override {
    input_->post(event);
    return {};
  }

 private:
  std::shared_ptr<HeadlessInput> input_;
};

std::shared_ptr<HeadlessInput> HeadlessInput::create() {
  return std::shared_ptr<HeadlessInput>(new HeadlessInput());
}

void HeadlessInput::feed(const Event& event) {
  EventCallback callback;
  {
    std::lock_guard lock(mutex_);
    callback = callback_;
  }
  if (callback) callback(event);
}

void HeadlessInput::post(const Event& event) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(event);
  }
  Event echoed = event;
  echoed.synthetic = true;
  feed(echoed);
}

std::vector<Event> HeadlessInput::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

void HeadlessInput::clear_posted() {
  std::lock_guard lock(mutex_);
  posted_.clear();
}

std::unique_ptr<Listener> HeadlessInput::make_listener() {
  return std::make_unique<HeadlessListener>(shared_from_this());
}

std::unique_ptr<Simulator> HeadlessInput::make_simulator() {
  return std::make_unique<HeadlessSimulator>(shared_from_this());
}

}  // namespace keyhook
