#include "tavrel_lib/voice/capture.h"

#include <algorithm>
#include <cstring>

namespace tavrel_lib::voice {
namespace {

using audio::SampleFormat;

template <class T, class F>
void convert(std::span<const std::byte> bytes, std::size_t count, std::vector<float>& out, F to_float) {
  for (std::size_t i = 0; i < count; ++i) {
    T value;
    std::memcpy(&value, bytes.data() + i * sizeof(T), sizeof(T));
    out.push_back(to_float(value));
  }
}

}  // namespace

CaptureState::CaptureState(std::uint32_t rate) : normalizer(PcmNormalizer::for_input_rate(rate)) {
  device_samples.reserve(kBlockCapacity);
  out_samples.reserve(kBlockCapacity);
}

bool is_accepted_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::I16:
    case SampleFormat::I32:
    case SampleFormat::U8:
    case SampleFormat::U16:
    case SampleFormat::F32:
      return true;
    default:
      return false;
  }
}

void convert_samples(SampleFormat format, std::span<const std::byte> bytes, std::size_t limit,
                     std::vector<float>& out) {
  const std::size_t count = std::min(limit, bytes.size() / audio::sample_size(format));
  switch (format) {
    case SampleFormat::I8:
      convert<std::int8_t>(bytes, count, out, [](std::int8_t x) { return static_cast<float>(x) / 127.0F; });
      break;
    case SampleFormat::I16:
      convert<std::int16_t>(bytes, count, out, [](std::int16_t x) { return static_cast<float>(x) / 32767.0F; });
      break;
    case SampleFormat::I32:
      convert<std::int32_t>(bytes, count, out,
                            [](std::int32_t x) { return static_cast<float>(x) * (1.0F / 2147483648.0F); });
      break;
    case SampleFormat::U8:
      convert<std::uint8_t>(bytes, count, out,
                            [](std::uint8_t x) { return (static_cast<float>(x) - 128.0F) * 0.0078125F; });
      break;
    case SampleFormat::U16:
      convert<std::uint16_t>(bytes, count, out,
                             [](std::uint16_t x) { return (static_cast<float>(x) - 32768.0F) * (1.0F / 32768.0F); });
      break;
    case SampleFormat::F32:
      convert<float>(bytes, count, out, [](float x) { return x; });
      break;
    default:
      break;
  }
}

void on_input_data(const CaptureContext& context, std::span<const std::byte> bytes) {
  CaptureState& state = *context.state;
  std::lock_guard lock(state.mutex);
  state.device_samples.clear();
  const std::size_t capacity = state.device_samples.capacity();
  const std::size_t channels = std::max(1U, context.channels);
  // Whole frames only, and never more than the room reserved.
  convert_samples(context.format, bytes, capacity - capacity % channels, state.device_samples);
  state.out_samples.clear();
  const auto level =
      state.normalizer.process_into(state.device_samples, context.channels, context.rate, state.out_samples);
  if (!level) return;
  {
    std::lock_guard buffer(context.buffer->mutex);
    context.buffer->buffer.extend(state.out_samples);
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - context.clock->start);
  context.clock->last_callback_ms.store(std::max<std::uint64_t>(1, static_cast<std::uint64_t>(elapsed.count())));
  if (context.on_level && *context.on_level) (*context.on_level)(*level);
}

}  // namespace tavrel_lib::voice
