// The dictation audio path on the real code: the conversion of device
// blocks to 16 kHz mono (its real-time factor, and that it allocates
// nothing once running) beside ffmpeg's resampler, libswresample at the
// defaults `ffmpeg -ar 16000 -ac 1` takes, converting the same stereo
// 48 kHz float blocks to 16 kHz mono 16-bit (target: at least its
// real-time factor), the conditioning of a longest clip and its WAV form.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "tavrel_lib/voice/clip.h"
#include "tavrel_lib/voice/pcm_normalizer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Every allocation of the process counted, so a benchmark can tell how many
// its steady state makes.
// None inlined: the compiler, seeing `malloc` or `free` where `new` or
// `delete` was called, would take the pair for a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using tavrel_lib::voice::PcmNormalizer;

// Something like speech: a few tones that wander, and noise.
std::vector<float> voice_like(std::size_t frames, unsigned channels, std::uint32_t rate) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0F, 0.01F);
  std::vector<float> out;
  out.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(rate);
    const float x = 0.2F * std::sin(2.0F * 3.14159265F * (180.0F + 40.0F * std::sin(3.0F * t)) * t) +
                    0.1F * std::sin(2.0F * 3.14159265F * 2400.0F * t) + noise(random);
    for (unsigned c = 0; c < channels; ++c) out.push_back(x);
  }
  return out;
}

// A second of stereo audio at the benchmark's rate, cut into blocks of its
// frame count and handed to `convert` round and round, once over for a warm
// up (the first blocks fill the resampler's history) and then timed.
// Reports seconds of audio converted per second of work, and the
// allocations the timed blocks made.
template <class Convert>
void play_blocks(benchmark::State& state, Convert&& convert) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto frames = static_cast<std::size_t>(state.range(1));
  constexpr unsigned kChannels = 2;
  const auto audio = voice_like(rate, kChannels, rate);
  const std::size_t block = frames * kChannels;
  const std::size_t blocks = audio.size() / block;
  for (std::size_t b = 0; b < blocks; ++b) convert(std::span(audio).subspan(b * block, block), kChannels, rate);
  const std::uint64_t allocations_before = g_allocations.load();
  std::size_t b = 0;
  for (auto _ : state) {
    convert(std::span(audio).subspan(b * block, block), kChannels, rate);
    b = b + 1 == blocks ? 0 : b + 1;
  }
  const std::uint64_t allocations = g_allocations.load() - allocations_before;
  const double audio_seconds = static_cast<double>(state.iterations()) * static_cast<double>(frames) / rate;
  state.counters["realtime_x"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
  state.counters["allocs"] = static_cast<double>(allocations);
}

void BM_NormalizerProcessInto(benchmark::State& state) {
  auto normalizer = PcmNormalizer::for_input_rate(static_cast<std::uint32_t>(state.range(0)));
  std::vector<std::int16_t> out;
  out.reserve(65'536);
  play_blocks(state, [&](std::span<const float> block, unsigned channels, std::uint32_t rate) {
    out.clear();
    auto level = normalizer.process_into(block, channels, rate, out);
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_NormalizerProcessInto)
    ->ArgNames({"rate", "frames"})
    ->ArgsProduct({{48000, 44100}, {480, 1024, 2048, 4096}});

// ffmpeg's resampler on the same blocks: stereo float in, the channels
// mixed down and brought to 16 kHz mono 16-bit in one call a block.
void BM_FfmpegResampler(benchmark::State& state) {
  SwrContext* swr = nullptr;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, 16000, &stereo, AV_SAMPLE_FMT_FLT,
                          static_cast<int>(state.range(0)), 0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
    state.SkipWithError("libswresample refused the conversion");
    return;
  }
  std::vector<std::int16_t> out(65'536);
  play_blocks(state, [&](std::span<const float> block, unsigned channels, std::uint32_t) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(block.data());
    auto* to = reinterpret_cast<std::uint8_t*>(out.data());
    benchmark::DoNotOptimize(
        swr_convert(swr, &to, static_cast<int>(out.size()), &in, static_cast<int>(block.size() / channels)));
    benchmark::DoNotOptimize(out.data());
  });
  swr_free(&swr);
}
BENCHMARK(BM_FfmpegResampler)
    ->ArgNames({"rate", "frames"})
    ->ArgsProduct({{48000, 44100}, {480, 1024, 2048, 4096}});

std::vector<std::int16_t> longest_clip() {
  constexpr std::size_t kSamples = 1'920'000;
  std::vector<std::int16_t> clip(kSamples);
  std::mt19937 random(3);
  std::uniform_int_distribution<int> jitter(-200, 200);
  for (std::size_t i = 0; i < kSamples; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    clip[i] = static_cast<std::int16_t>(120 + 3000 * std::sin(2 * 3.14159265 * 220 * t) + jitter(random));
  }
  return clip;
}

void BM_ConditionClip(benchmark::State& state) {
  const auto original = longest_clip();
  std::vector<std::int16_t> clip(original.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(original.begin(), original.end(), clip.begin());
    state.ResumeTiming();
    auto report = tavrel_lib::voice::condition_clip(clip);
    benchmark::DoNotOptimize(report);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(original.size()));
}
BENCHMARK(BM_ConditionClip)->Unit(benchmark::kMillisecond);

void BM_EncodeWav16kMono(benchmark::State& state) {
  const auto clip = longest_clip();
  for (auto _ : state) {
    auto wav = tavrel_lib::voice::encode_wav_16k_mono(clip);
    benchmark::DoNotOptimize(wav.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(44 + clip.size() * 2));
}
BENCHMARK(BM_EncodeWav16kMono)->Unit(benchmark::kMillisecond);

}  // namespace
