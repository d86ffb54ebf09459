#include "pixgrab/pixels.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace pixgrab {

struct ConversionPool::State {
  void work();

  std::mutex job_mutex;  // one job at a time
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished;
  const std::function<void(std::size_t)>* part = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::size_t busy = 0;
  std::uint64_t generation = 0;
  bool stopping = false;
  std::vector<std::jthread> threads;
};

namespace {

void drain(const std::function<void(std::size_t)>& part, std::atomic<std::size_t>& next, std::size_t count) {
  for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) part(i);
}

}  // namespace

void ConversionPool::State::work() {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [&] { return stopping || generation != seen; });
    if (stopping) return;
    seen = generation;
    // Woken after the job's caller had finished it alone.
    if (part == nullptr) continue;
    const auto* job = part;
    const std::size_t total = count;
    ++busy;
    lock.unlock();
    drain(*job, next, total);
    lock.lock();
    if (--busy == 0) finished.notify_all();
  }
}

ConversionPool::ConversionPool(unsigned threads) : state_(std::make_unique<State>()) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency()) - 1;
  for (unsigned i = 0; i < threads; ++i) state_->threads.emplace_back([s = state_.get()] { s->work(); });
}

ConversionPool::~ConversionPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->threads.clear();  // joins
}

void ConversionPool::run(std::size_t count, const std::function<void(std::size_t)>& part) {
  if (count == 0) return;
  std::lock_guard job(state_->job_mutex);
  {
    std::lock_guard lock(state_->mutex);
    state_->part = &part;
    state_->count = count;
    state_->next.store(0);
    ++state_->generation;
  }
  state_->wake.notify_all();
  drain(part, state_->next, count);
  // A worker that woke late finds nothing left but still counts as busy
  // until it has looked: the job's function must outlive every look.
  std::unique_lock lock(state_->mutex);
  state_->finished.wait(lock, [&] { return state_->busy == 0; });
  state_->part = nullptr;
}

namespace {

// Rows of one work unit: about a mebibyte of pixels, so small images are
// not cut into parts that cost more to hand out than to convert.
constexpr std::size_t kUnitBytes = 1u << 20;

// Whole 32-bit pixels, one shape of loop for each kind of fourth byte, so
// the compiler turns each into vector shuffles.
void convert_run(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, bool opaque) {
  const std::uint32_t alpha = opaque ? 0xff000000u : 0u;
  const std::uint32_t keep = opaque ? 0u : 0xff000000u;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t p;  // little-endian: B, G, R, X from the lowest byte up
    std::memcpy(&p, src + i * 4, 4);
    const std::uint32_t q = ((p & 0xffu) << 16) | (p & 0xff00u) | ((p >> 16) & 0xffu) | (p & keep) | alpha;
    std::memcpy(dst + i * 4, &q, 4);
  }
}

}  // namespace

std::expected<Image, std::string> bgrx_to_rgba(const SourcePixels& source, ConversionPool* pool) {
  const std::size_t width = source.width;
  const std::size_t height = source.height;
  if (width == 0 || height == 0) return std::unexpected(std::string("Empty image"));
  const std::size_t row = width * 4;
  if (source.bytes_per_line < row) {
    return std::unexpected(std::string("Failed to build the RGBA image: rows shorter than the width"));
  }
  // The last row needs only its pixels, not its padding.
  if (source.data.size() < source.bytes_per_line * (height - 1) + row) {
    return std::unexpected(std::string("Failed to build the RGBA image: the image data is shorter than its rows"));
  }
  Image image{source.width, source.height, std::vector<std::uint8_t>(row * height)};
  const std::uint8_t* src = source.data.data();
  std::uint8_t* dst = image.rgba.data();
  if (source.bytes_per_line == row) {
    const std::size_t total = row * height;
    const std::size_t units = (total + kUnitBytes - 1) / kUnitBytes;
    auto unit = [&](std::size_t i) {
      const std::size_t begin = i * kUnitBytes;
      const std::size_t end = std::min(total, begin + kUnitBytes);
      convert_run(src + begin, dst + begin, (end - begin) / 4, source.opaque);
    };
    if (pool != nullptr && units > 1) {
      pool->run(units, unit);
    } else {
      for (std::size_t i = 0; i < units; ++i) unit(i);
    }
  } else {
    const std::size_t rows_per_unit = std::max<std::size_t>(1, kUnitBytes / row);
    const std::size_t units = (height + rows_per_unit - 1) / rows_per_unit;
    auto unit = [&](std::size_t i) {
      const std::size_t end = std::min(height, (i + 1) * rows_per_unit);
      for (std::size_t y = i * rows_per_unit; y < end; ++y) {
        convert_run(src + y * source.bytes_per_line, dst + y * row, width, source.opaque);
      }
    };
    if (pool != nullptr && units > 1) {
      pool->run(units, unit);
    } else {
      for (std::size_t i = 0; i < units; ++i) unit(i);
    }
  }
  return image;
}

}  // namespace pixgrab
