#pragma once

// The bounded request stream of a sync step: one request per work item,
// started in list order with at most `kMaxInFlight` of them open at once, a
// new one as soon as one ends; the step waits for all of them and gets every
// item back beside its own result, in the order the requests finished. One
// request's failure stops none of the others. The requests block threads of
// the runtime's blocking pool (the client's routes block), at most
// `kMaxInFlight` of them, so the pool must hold that many threads.

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "tvl_runtime/runtime.h"

namespace tvl_cloud::personal {

inline constexpr std::size_t kMaxInFlight = 6;

// Runs `request(i)` for every i below `count`, starting them in order with
// at most `limit` open at once; the indices in the order their requests
// returned. Returns when all have. `request` must not throw.
std::vector<std::size_t> run_bounded(tvl_runtime::Runtime& runtime, std::size_t count,
                                     const std::function<void(std::size_t)>& request,
                                     std::size_t limit = kMaxInFlight);

// Each item with the result `request(item)` gave it, in finish order.
template <class Item, class Request>
auto bounded_requests(tvl_runtime::Runtime& runtime, std::vector<Item> items, Request&& request)
    -> std::vector<std::pair<Item, std::invoke_result_t<Request&, const Item&>>> {
  using Result = std::invoke_result_t<Request&, const Item&>;
  std::vector<std::optional<Result>> results(items.size());
  const auto order = run_bounded(runtime, items.size(), [&](std::size_t i) {
    results[i].emplace(request(std::as_const(items[i])));
  });
  std::vector<std::pair<Item, Result>> out;
  out.reserve(order.size());
  for (const std::size_t i : order) out.emplace_back(std::move(items[i]), std::move(*results[i]));
  return out;
}

}  // namespace tvl_cloud::personal
