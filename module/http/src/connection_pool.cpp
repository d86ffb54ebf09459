#include "tvl_http/connection_pool.h"

#include <algorithm>

#include "connection_pool_impl.h"
#include "parsed_url.h"

namespace tvl_http {
namespace {

std::string part_of(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::string origin_of(std::string_view url) {
  const auto parsed = detail::parse_absolute(url);
  if (!parsed) return {};
  CURLU* u = parsed->get();
  return part_of(u, CURLUPART_SCHEME) + "://" + part_of(u, CURLUPART_HOST) + ":" +
         part_of(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

ConnectionPool::Impl::Impl(std::size_t most_idle, std::chrono::milliseconds age)
    : max_idle(most_idle), max_age(age), sweeper([this](std::stop_token stop) { sweep(stop); }) {}

ConnectionPool::Impl::~Impl() {
  sweeper.request_stop();
  if (sweeper.joinable()) sweeper.join();
}

// An idle connection still holds a socket, and the server a slot for it:
// past its age it is closed at once, not when the next request finds it.
void ConnectionPool::Impl::sweep(std::stop_token stop) {
  std::unique_lock lock(mutex);
  while (!stop.stop_requested()) {
    if (idle.empty()) {
      kept_changed.wait(lock, stop, [this] { return !idle.empty(); });
      continue;
    }
    const auto due = idle.front().since + max_age;
    if (std::chrono::steady_clock::now() < due) {
      kept_changed.wait_until(lock, stop, due, [] { return false; });
      continue;
    }
    std::vector<Kept> expired;
    const auto now = std::chrono::steady_clock::now();
    while (!idle.empty() && idle.front().since + max_age <= now) {
      expired.push_back(std::move(idle.front()));
      idle.erase(idle.begin());
    }
    // Closing talks to the network (a TLS close notice): not under the lock.
    lock.unlock();
    expired.clear();
    lock.lock();
  }
}

PooledTransfer ConnectionPool::Impl::take(std::string_view origin) {
  {
    std::lock_guard lock(mutex);
    // The newest first: the one least likely to have been closed by its
    // server meanwhile.
    const auto it = std::find_if(idle.rbegin(), idle.rend(), [&](const Kept& k) { return k.origin == origin; });
    if (it != idle.rend()) {
      PooledTransfer transfer = std::move(it->transfer);
      idle.erase(std::next(it).base());
      return transfer;
    }
  }
  PooledTransfer made;
  made.multi.reset(curl_multi_init());
  made.easy.reset(curl_easy_init());
  if (!made.multi || !made.easy) return {};
  // One connection a transfer, so the bound on waiting transfers bounds the
  // open connections too.
  curl_multi_setopt(made.multi.get(), CURLMOPT_MAXCONNECTS, 1L);
  return made;
}

void ConnectionPool::Impl::give_back(PooledTransfer transfer, std::string origin) {
  if (!transfer.easy || !transfer.multi || origin.empty()) return;
  // Forgets the last request's options (its headers and body belong to a
  // call that has returned) but keeps the open connection.
  curl_easy_reset(transfer.easy.get());
  {
    std::lock_guard lock(mutex);
    const auto same = std::ranges::count_if(idle, [&](const Kept& k) { return k.origin == origin; });
    if (static_cast<std::size_t>(same) < max_idle) {
      idle.push_back({std::move(transfer), std::move(origin), std::chrono::steady_clock::now()});
      kept_changed.notify_all();
      return;
    }
  }
  // That server's share is full: the transfer closes its connection here,
  // outside the lock.
}

ConnectionPool::ConnectionPool(std::size_t max_idle, std::chrono::milliseconds max_idle_age)
    : impl_(std::make_unique<Impl>(max_idle, max_idle_age)) {}

ConnectionPool::~ConnectionPool() = default;

std::size_t ConnectionPool::max_idle() const { return impl_->max_idle; }

std::chrono::milliseconds ConnectionPool::max_idle_age() const { return impl_->max_age; }

std::size_t ConnectionPool::idle() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->idle.size();
}

}  // namespace tvl_http
