#pragma once

// A large buffer's pages made on a thread of their own a little ahead of
// the thread that fills it: a downloaded document's first touch of each
// fresh page (its fault and its clearing) took the receiving thread up to
// half its time, in the way of the bytes it reads from the socket.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace tvl_sync {

class PagesAhead {
 public:
  // How far past the bytes filled in the pages are made: no more memory
  // than this is taken for bytes that may never come (a length announced
  // and not sent).
  static constexpr std::size_t kLead = std::size_t{16} << 20;
  // The pages one request to the system makes, and so how late a stop or
  // a step of the filling is heard.
  static constexpr std::size_t kStep = std::size_t{2} << 20;

  // Makes the pages of the `size` bytes at `at` from its start on, at most
  // `kLead` past what `filled` said, until they are all made or `stop` is
  // called. The bytes there are left as they are (the system is asked for
  // the pages, nothing is written), so that another thread may fill the
  // buffer meanwhile. Without a thread, or where the system cannot be
  // asked, nothing is made ahead and the filling makes its own pages.
  PagesAhead(char* at, std::size_t size);
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;
  ~PagesAhead();

  // The filling thread: the first `bytes` bytes are filled. Cheap enough
  // for each piece that arrives.
  void filled(std::size_t bytes);
  // Returns once the thread no longer asks for pages of the buffer: before
  // it moves or goes.
  void stop();

  // How many bytes' pages were made from the buffer's first whole page on,
  // and whether the thread ended on its own (all made, or refused); for
  // tests.
  std::size_t made() const { return made_.load(std::memory_order_acquire); }
  bool ended() const { return ended_.load(std::memory_order_acquire); }

 private:
  void run(char* at, std::size_t size);

  std::mutex mutex_;
  std::condition_variable moved_;
  std::atomic<std::size_t> filled_ = 0;
  std::atomic<std::size_t> made_ = 0;
  // Set while the thread waits for the filling to come nearer.
  std::atomic<bool> waiting_ = false;
  std::atomic<bool> stopped_ = false;
  std::atomic<bool> ended_ = false;
  std::thread thread_;  // last, so that it starts once the rest is made
};

}  // namespace tvl_sync
