#include "tvl_cloud/request_stream.h"

#include <algorithm>
#include <future>
#include <mutex>

namespace tvl_cloud::personal {

std::vector<std::size_t> run_bounded(tvl_runtime::Runtime& runtime, std::size_t count,
                                     const std::function<void(std::size_t)>& request,
                                     std::size_t limit) {
  std::vector<std::size_t> finished;
  if (count == 0) return finished;
  finished.reserve(count);
  std::mutex mutex;
  std::size_t next = 0;
  // Each lane takes the next item as soon as its last request ended, so
  // the items start in list order and never more than `limit` are open.
  auto lane = [&] {
    for (;;) {
      std::size_t index = 0;
      {
        std::lock_guard hold(mutex);
        if (next == count) return;
        index = next++;
      }
      request(index);
      std::lock_guard hold(mutex);
      finished.push_back(index);
    }
  };
  std::vector<std::future<void>> lanes;
  const std::size_t width = std::clamp<std::size_t>(limit, 1, count);
  lanes.reserve(width);
  for (std::size_t i = 0; i < width; ++i) lanes.push_back(runtime.spawn_blocking(lane));
  for (auto& l : lanes) l.wait();
  // A runtime that shuts down drops lanes that had not started yet: their
  // items still get their request, here, so that every item has a result.
  while (next < count) {
    const std::size_t index = next++;
    request(index);
    finished.push_back(index);
  }
  return finished;
}

}  // namespace tvl_cloud::personal
