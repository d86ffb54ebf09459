#pragma once

// What a pool holds, for the client that takes from it.

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "tvl_http/connection_pool.h"

namespace tvl_http {

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

struct ConnectionPool::Impl {
  explicit Impl(std::size_t most_idle) : max_idle(most_idle) {}
  ~Impl();

  // A waiting transfer, or a new one (empty when libcurl cannot make one).
  EasyHandle take();
  // Keeps `transfer` with its connection when there is room, else closes it.
  void give_back(EasyHandle transfer);

  const std::size_t max_idle;
  mutable std::mutex mutex;
  std::vector<CURL*> idle;
};

}  // namespace tvl_http
