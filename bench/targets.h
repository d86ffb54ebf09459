#pragma once

// A figure's target, printed beside it with whether this run met it, so
// that one run of the benchmarks shows every target at a glance.

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace bench_targets {

// "<figure> <= <most> <unit>: met", or ": NOT met" with the figure.
inline std::string verdict(std::string_view figure, double value, double most, std::string_view unit) {
  std::ostringstream out;
  out.precision(3);
  out << figure << " <= " << most << ' ' << unit;
  if (value <= most) {
    out << ": met";
  } else {
    out << ": NOT met (" << value << ')';
  }
  return out.str();
}

// The time of the timed parts of a benchmark's iterations, measured beside
// the library's own so that a label can judge it: `lap` around each part.
class Stopwatch {
 public:
  using Clock = std::chrono::steady_clock;

  template <class Part>
  void lap(Part part) {
    const auto start = Clock::now();
    part();
    total_ += Clock::now() - start;
    ++laps_;
  }
  void add(Clock::duration took) {
    total_ += took;
    ++laps_;
  }
  double mean_ms() const {
    return laps_ == 0 ? 0 : std::chrono::duration<double, std::milli>(total_).count() / static_cast<double>(laps_);
  }

 private:
  Clock::duration total_{};
  std::uint64_t laps_ = 0;
};

}  // namespace bench_targets
