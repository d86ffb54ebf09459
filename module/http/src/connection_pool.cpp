#include "tvl_http/connection_pool.h"

#include "connection_pool_impl.h"

namespace tvl_http {

ConnectionPool::Impl::~Impl() {
  for (CURL* transfer : idle) curl_easy_cleanup(transfer);
}

EasyHandle ConnectionPool::Impl::take() {
  {
    std::lock_guard lock(mutex);
    if (!idle.empty()) {
      CURL* transfer = idle.back();
      idle.pop_back();
      return EasyHandle(transfer, &curl_easy_cleanup);
    }
  }
  return EasyHandle(curl_easy_init(), &curl_easy_cleanup);
}

void ConnectionPool::Impl::give_back(EasyHandle transfer) {
  if (!transfer) return;
  // Forgets the last request's options (its headers and body belong to a
  // call that has returned) but keeps the open connection.
  curl_easy_reset(transfer.get());
  {
    std::lock_guard lock(mutex);
    if (idle.size() < max_idle) {
      idle.push_back(transfer.release());
      return;
    }
  }
  // A full pool: the transfer closes its connection here, outside the lock.
}

ConnectionPool::ConnectionPool(std::size_t max_idle) : impl_(std::make_unique<Impl>(max_idle)) {}

ConnectionPool::~ConnectionPool() = default;

std::size_t ConnectionPool::max_idle() const {
  return impl_->max_idle;
}

std::size_t ConnectionPool::idle() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->idle.size();
}

}  // namespace tvl_http
