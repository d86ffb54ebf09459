#include "tavrel_lib/voice/recorder.h"

#include <pthread.h>

#include <array>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"

namespace tavrel_lib::voice {
namespace {

namespace log = orvane_utils::log;
using namespace std::chrono_literals;

constexpr std::string_view kRecorderTarget = "tavrel_lib::voice::recorder";
constexpr auto kStartWait = 8s;
constexpr auto kDropWait = 2s;
constexpr auto kStopPoll = 50ms;
constexpr auto kWatchdogCycle = 1000ms;
constexpr std::uint64_t kNoBlockSeconds = 5;
constexpr std::uint64_t kSilentMillis = 3000;

// Linux keeps 15 bytes of a thread's name.
void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

using StartReport = std::optional<RecorderError>;  // nothing: started

}  // namespace

struct MicrophoneRecorder::Shared {
  std::atomic<bool> stop{false};

  void send(RecorderError error) {
    std::lock_guard lock(mutex);
    errors.push_back(std::move(error));
  }
  std::optional<RecorderError> receive() {
    std::lock_guard lock(mutex);
    if (errors.empty()) return std::nullopt;
    auto error = std::move(errors.front());
    errors.pop_front();
    return error;
  }

 private:
  std::mutex mutex;
  std::deque<RecorderError> errors;
};

namespace {

using Shared = MicrophoneRecorder::Shared;

// Sleeps `total` in slices, ending early once `stop` is set; false then.
bool sleep_unless_stopped(const std::atomic<bool>& stop, std::chrono::milliseconds total) {
  while (total.count() > 0) {
    if (stop.load()) return false;
    const auto slice = std::min<std::chrono::milliseconds>(total, kStopPoll);
    std::this_thread::sleep_for(slice);
    total -= slice;
  }
  return !stop.load();
}

void watchdog_loop(const std::shared_ptr<Shared>& shared, const std::shared_ptr<CallbackClock>& clock) {
  name_thread("tvl-voice-watch");
  const auto started = std::chrono::steady_clock::now();
  while (!shared->stop.load()) {
    if (!sleep_unless_stopped(shared->stop, kWatchdogCycle)) return;
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t last = clock->last_callback_ms.load();
    if (last == 0) {
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - started).count();
      if (waited > static_cast<std::int64_t>(kNoBlockSeconds)) {
        shared->send(RecorderError::other("no audio callback within 5s"));
        return;
      }
      continue;
    }
    const auto since_start = std::chrono::duration_cast<std::chrono::milliseconds>(now - clock->start).count();
    const std::uint64_t now_ms = since_start > 0 ? static_cast<std::uint64_t>(since_start) : 0;
    const std::uint64_t silence = now_ms > last ? now_ms - last : 0;
    if (silence > kSilentMillis) {
      shared->send(RecorderError::other("audio callback silent for " + std::to_string(silence) + "ms"));
      return;
    }
  }
}

void capture_thread_main(audio::AudioInput& input, std::shared_ptr<SharedPcmBuffer> buffer,
                         std::shared_ptr<const LevelCallback> on_level, std::shared_ptr<Shared> shared,
                         std::promise<StartReport> report) {
  name_thread("tvl-voice-rec");
  const auto fail = [&report](RecorderError error) { report.set_value(std::move(error)); };
  auto device = input.default_device();
  if (!device) return fail(RecorderError::no_input_device());
  auto config = device->default_config();
  if (!config) return fail(recorder::classify_device_error(config.error()));
  if (config->channels == 0) return fail(RecorderError::other("zero channels"));

  auto state = std::make_shared<CaptureState>(config->rate);
  auto clock = std::make_shared<CallbackClock>();
  if (!is_accepted_format(config->format)) {
    return fail(RecorderError::other("unsupported sample format: " + std::string(audio::to_string(config->format))));
  }
  const CaptureContext context{.state = state,
                               .clock = clock,
                               .buffer = std::move(buffer),
                               .on_level = std::move(on_level),
                               .channels = config->channels,
                               .rate = config->rate,
                               .format = config->format};
  auto stream = device->build_stream(
      *config, [context](std::span<const std::byte> bytes) { on_input_data(context, bytes); },
      [shared](std::string_view message) { shared->send(RecorderError::other("stream: " + std::string(message))); });
  if (!stream) return fail(recorder::classify_device_error(stream.error()));
  if (auto played = (*stream)->play(); !played) {
    stream->reset();
    return fail(RecorderError::other("play: " + played.error()));
  }
  report.set_value(std::nullopt);

  std::thread watchdog;
  try {
    watchdog = std::thread(watchdog_loop, shared, clock);
  } catch (const std::system_error& e) {
    log::error(kRecorderTarget, "[voice] watchdog spawn failed: {}", e.what());
    shared->send(RecorderError::other(std::string("watchdog spawn failed: ") + e.what()));
  }
  while (!shared->stop.load()) std::this_thread::sleep_for(kStopPoll);
  if (auto paused = (*stream)->pause(); !paused) {
    log::warn(kRecorderTarget, "[voice] stream pause before drop failed: {}", paused.error());
  }
  stream->reset();
  if (watchdog.joinable()) watchdog.join();
}

// Waits at most `limit` for `thread` to end; false when it had not, and it
// is then left to end by itself. A recorder's thread ends within 50 ms of
// its stop unless the sound library holds it, and it holds nothing its
// owner still uses.
bool join_within(std::thread thread, std::chrono::milliseconds limit) {
  auto running = std::make_shared<std::thread>(std::move(thread));
  auto joined = std::make_shared<std::promise<void>>();
  auto done = joined->get_future();
  std::thread joiner;
  try {
    joiner = std::thread([running, joined] {
      running->join();
      joined->set_value();
    });
  } catch (const std::system_error&) {
    running->detach();
    return false;
  }
  if (done.wait_for(limit) == std::future_status::ready) {
    joiner.join();
    return true;
  }
  // The joiner ends when the thread does.
  joiner.detach();
  return false;
}

}  // namespace

std::string RecorderError::text() const {
  switch (kind) {
    case Kind::NoInputDevice:
      return "no input device";
    case Kind::PermissionDenied:
      return "microphone permission denied: " + message;
    case Kind::Other:
      break;
  }
  return message;
}

namespace recorder {

bool is_no_device_message(std::string_view lowered) {
  static constexpr std::array<std::string_view, 9> kPhrases = {
      "no default input device", "no default input", "no input device", "no device",    "device not found",
      "device not available",    "not connected",    "unplugged",       "disconnected"};
  for (const auto phrase : kPhrases) {
    if (lowered.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

RecorderError classify_device_error(std::string_view text) {
  const std::string lowered = orvane_utils::text::ascii_lower(text);
  if (is_no_device_message(lowered)) return RecorderError::no_input_device();
  for (const std::string_view refusal : {"denied", "permission", "authoriz", "not trusted"}) {
    if (lowered.find(refusal) != std::string::npos) return {RecorderError::Kind::PermissionDenied, std::string(text)};
  }
  return RecorderError::other(std::string(text));
}

}  // namespace recorder

MicrophoneRecorder::MicrophoneRecorder(std::shared_ptr<Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

std::expected<std::unique_ptr<MicrophoneRecorder>, RecorderError> MicrophoneRecorder::start(
    audio::AudioInput& input, std::shared_ptr<SharedPcmBuffer> buffer, std::shared_ptr<const LevelCallback> on_level) {
  auto shared = std::make_shared<Shared>();
  std::promise<StartReport> report;
  auto reported = report.get_future();
  std::thread thread;
  try {
    thread = std::thread(capture_thread_main, std::ref(input), std::move(buffer), std::move(on_level), shared,
                         std::move(report));
  } catch (const std::system_error& e) {
    return std::unexpected(RecorderError::other(std::string("spawn recorder: ") + e.what()));
  }
  if (reported.wait_for(kStartWait) == std::future_status::ready) {
    try {
      auto outcome = reported.get();
      if (!outcome) return std::unique_ptr<MicrophoneRecorder>(new MicrophoneRecorder(shared, std::move(thread)));
      // The thread ends once it has reported, unless releasing what it
      // opened holds it in the library.
      if (!join_within(std::move(thread), kDropWait)) log::warn(kRecorderTarget, "[voice] recorder join timed out");
      return std::unexpected(std::move(*outcome));
    } catch (const std::future_error&) {
      // The thread ended without a word: as if it never answered.
    }
  }
  // The device did not answer in time. The thread stops within 50 ms of
  // being told once the library gives it back, which may be never: the
  // caller waits for it no longer than a drop would.
  shared->stop.store(true);
  if (!join_within(std::move(thread), kDropWait)) log::warn(kRecorderTarget, "[voice] recorder join timed out");
  return std::unexpected(RecorderError::other("recorder start timeout"));
}

MicrophoneRecorder::~MicrophoneRecorder() {
  shared_->stop.exchange(true);
  if (!thread_.joinable()) return;
  if (!join_within(std::move(thread_), kDropWait)) log::warn(kRecorderTarget, "[voice] recorder join timed out");
}

std::optional<RecorderError> MicrophoneRecorder::try_receive_error() { return shared_->receive(); }

std::optional<std::string> MicrophoneRecorder::take_failure() {
  auto error = try_receive_error();
  if (!error) return std::nullopt;
  return error->text();
}

tvl_models::MicrophonePermission MicrophoneAccess::permission() {
  const bool present = input_.default_device() != nullptr;
  std::call_once(logged_, [present] {
    log::info(kRecorderTarget, "[voice] microphone permission: {} (no per-application permission here)",
              present ? "granted, a capture source exists" : "noDevice, no capture source");
  });
  return present ? tvl_models::MicrophonePermission::kGranted : tvl_models::MicrophonePermission::kNoDevice;
}

}  // namespace tavrel_lib::voice
