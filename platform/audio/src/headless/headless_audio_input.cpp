#include "audio/headless_audio_input.h"

#include <mutex>
#include <thread>

namespace audio {

struct HeadlessStream;

struct HeadlessAudioInput::State {
  mutable std::mutex mutex;
  Script script;
  // The one stream a test talks to: the latest built and not released.
  HeadlessStream* stream = nullptr;
  std::size_t open = 0;
};

struct HeadlessStream final : InputStream {
  HeadlessStream(std::shared_ptr<HeadlessAudioInput::State> shared, InputDataCallback data, InputErrorCallback error)
      : state(std::move(shared)), on_data(std::move(data)), on_error(std::move(error)) {}
  ~HeadlessStream() override {
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(state->mutex);
      delay = state->script.release_delay;
    }
    std::this_thread::sleep_for(delay);
    std::lock_guard lock(state->mutex);
    if (state->stream == this) state->stream = nullptr;
    --state->open;
  }
  std::expected<void, std::string> play() override {
    std::lock_guard lock(state->mutex);
    if (state->script.play_error) return std::unexpected(*state->script.play_error);
    playing = true;
    return {};
  }
  std::expected<void, std::string> pause() override {
    std::lock_guard lock(state->mutex);
    playing = false;
    if (state->script.pause_error) return std::unexpected(*state->script.pause_error);
    return {};
  }

  std::shared_ptr<HeadlessAudioInput::State> state;
  InputDataCallback on_data;
  InputErrorCallback on_error;
  bool playing = false;  // under the state's lock
};

namespace {

class Device final : public InputDevice {
 public:
  explicit Device(std::shared_ptr<HeadlessAudioInput::State> state) : state_(std::move(state)) {}

  std::expected<InputConfig, std::string> default_config() override {
    std::lock_guard lock(state_->mutex);
    if (state_->script.config_error) return std::unexpected(*state_->script.config_error);
    return *state_->script.device;
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_stream(const InputConfig&, InputDataCallback on_data,
                                                                       InputErrorCallback on_error) override {
    std::lock_guard lock(state_->mutex);
    if (state_->script.build_error) return std::unexpected(*state_->script.build_error);
    auto stream = std::make_unique<HeadlessStream>(state_, std::move(on_data), std::move(on_error));
    state_->stream = stream.get();
    ++state_->open;
    return stream;
  }

 private:
  std::shared_ptr<HeadlessAudioInput::State> state_;
};

}  // namespace

HeadlessAudioInput::HeadlessAudioInput() : state_(std::make_shared<State>()) {}
HeadlessAudioInput::~HeadlessAudioInput() = default;

void HeadlessAudioInput::set_script(Script script) {
  std::lock_guard lock(state_->mutex);
  state_->script = std::move(script);
}

std::unique_ptr<InputDevice> HeadlessAudioInput::default_device() {
  // A caller stuck here may outlive this input, as one stuck in a library
  // outlives its owner: only the shared state is touched after the wait.
  const auto state = state_;
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(state->mutex);
    delay = state->script.device_delay;
  }
  std::this_thread::sleep_for(delay);
  std::lock_guard lock(state->mutex);
  if (!state->script.device) return nullptr;
  return std::make_unique<Device>(state);
}

// The callbacks run under the lock, as a library runs them on its thread
// while the stream lives: a release waits for a block being delivered.
bool HeadlessAudioInput::deliver(std::span<const std::byte> samples) {
  std::lock_guard lock(state_->mutex);
  if (state_->stream == nullptr || !state_->stream->playing) return false;
  state_->stream->on_data(samples);
  return true;
}

bool HeadlessAudioInput::fail(std::string_view message) {
  std::lock_guard lock(state_->mutex);
  if (state_->stream == nullptr) return false;
  state_->stream->on_error(message);
  return true;
}

bool HeadlessAudioInput::playing() const {
  std::lock_guard lock(state_->mutex);
  return state_->stream != nullptr && state_->stream->playing;
}

std::size_t HeadlessAudioInput::open_streams() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

}  // namespace audio
