#pragma once

// X11's 32-bit pixels (blue, green, red, then padding or alpha) turned into
// the port's packed RGBA rows, on one thread or split over a pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "pixgrab/screens.h"

namespace pixgrab {

// Worker threads the conversion splits its rows over; the calling thread
// works too and returns once every part is done. Owned by whoever makes
// it (a screens back end); its threads end with it. Safe from any thread:
// runs one job at a time, later callers wait.
class ConversionPool {
 public:
  // `threads` workers beside the caller (0: the machine's cores minus one).
  explicit ConversionPool(unsigned threads = 0);
  ~ConversionPool();
  ConversionPool(const ConversionPool&) = delete;
  ConversionPool& operator=(const ConversionPool&) = delete;

  // Calls `part(i)` for every i below `count`, spread over the workers.
  void run(std::size_t count, const std::function<void(std::size_t)>& part);

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

struct SourcePixels {
  std::span<const std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t bytes_per_line = 0;  // at least width * 4; the rest is padding
  // The fourth byte is padding (a depth-24 image): alpha becomes opaque.
  // With a real alpha channel (depth 32) it is copied.
  bool opaque = true;
};

// Packed RGBA of the pixels; bytes 0 and 2 of each pixel swap. Fails when
// the image is empty or its rows do not fit the data (the data is never
// read past). Without a pool the calling thread converts alone.
std::expected<Image, std::string> bgrx_to_rgba(const SourcePixels& source, ConversionPool* pool = nullptr);

}  // namespace pixgrab
