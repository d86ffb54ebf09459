#pragma once

// What runs on the sound library's thread for every block the microphone
// delivers: the block's samples turned into floats, brought to 16 kHz mono,
// appended to the recording, its time noted for the watchdog and its level
// reported. Nothing here grows a buffer on that thread: the float and
// output buffers are reserved once, and a larger block loses its tail.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/audio_input.h"
#include "tavrel_lib/voice/pcm_buffer.h"
#include "tavrel_lib/voice/pcm_normalizer.h"

namespace tavrel_lib::voice {

// The level of a delivered block, 0..1; called on the library's thread.
using LevelCallback = std::function<void(float level)>;

// The callback's own state; only it touches the fields, under `mutex`.
struct CaptureState {
  static constexpr std::size_t kBlockCapacity = 65'536;

  explicit CaptureState(std::uint32_t rate);

  std::mutex mutex;
  PcmNormalizer normalizer;
  std::vector<float> device_samples;
  std::vector<std::int16_t> out_samples;
};

// When the last block came, for the watchdog. 0 means none yet, so a
// block is stamped at least 1 ms.
struct CallbackClock {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> last_callback_ms{0};
};

// Everything one stream's data callback holds for the stream's life.
struct CaptureContext {
  std::shared_ptr<CaptureState> state;
  std::shared_ptr<CallbackClock> clock;
  std::shared_ptr<SharedPcmBuffer> buffer;
  std::shared_ptr<const LevelCallback> on_level;
  unsigned channels = 1;
  std::uint32_t rate = 16000;
  audio::SampleFormat format = audio::SampleFormat::F32;
};

// The formats the microphone is read in: signed 8, 16 and 32 bits,
// unsigned 8 and 16 bits, and 32-bit floats.
bool is_accepted_format(audio::SampleFormat format);

// Appends the samples of `bytes` (whole samples of `format`) to `out` as
// floats: signed 8 and 16 bits over 127 and 32767, signed 32 bits × 2^-31,
// unsigned 8 and 16 bits around their middle, floats as they are. At most
// `limit` samples; a format not accepted appends nothing.
void convert_samples(audio::SampleFormat format, std::span<const std::byte> bytes, std::size_t limit,
                     std::vector<float>& out);

// One block, as the library hands it over. Takes the capture lock for the
// whole block and, inside it, the buffer's lock only to append; calls
// `on_level` with the capture lock still held.
void on_input_data(const CaptureContext& context, std::span<const std::byte> bytes);

}  // namespace tavrel_lib::voice
