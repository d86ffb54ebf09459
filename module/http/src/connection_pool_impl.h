#pragma once

// What a pool holds, for the client that takes from it.

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tvl_http/connection_pool.h"

namespace tvl_http {

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

// A transfer with the multi handle it runs on. The connection it keeps
// lives in the multi handle's cache, so the exchange can be driven step by
// step (and asked for its cancel between steps) and still leave it open.
struct PooledTransfer {
  MultiHandle multi{nullptr, &curl_multi_cleanup};
  EasyHandle easy{nullptr, &curl_easy_cleanup};
};

// "scheme://host:port" of an absolute URL, the port filled in from the
// scheme; empty for what does not parse.
std::string origin_of(std::string_view url);

struct ConnectionPool::Impl {
  Impl(std::size_t most_idle, std::chrono::milliseconds age);
  ~Impl();

  // A waiting transfer to `origin`, else a new one (empty when libcurl
  // cannot make one).
  PooledTransfer take(std::string_view origin);
  // Keeps `transfer` with its connection to `origin` when that server's
  // share has room, else closes it.
  void give_back(PooledTransfer transfer, std::string origin);

  struct Kept {
    PooledTransfer transfer;
    std::string origin;
    std::chrono::steady_clock::time_point since;
  };

  const std::size_t max_idle;
  const std::chrono::milliseconds max_age;
  mutable std::mutex mutex;
  std::condition_variable_any kept_changed;
  std::vector<Kept> idle;  // oldest first
  // Closes what waited too long; declared last, so it stops first.
  std::jthread sweeper;

 private:
  void sweep(std::stop_token stop);
};

}  // namespace tvl_http
