#pragma once

// The expansion engine's own thread. Everything a key does before the
// executor takes over happens here, one task at a time, in the order the
// tasks came: the listener hands each input event over and waits until it
// has been routed (the hook counts an event as handled only then), and the
// other threads that touch what the routing owns (the buffer, the
// inline-search mode, the key interceptor) post their work here instead of
// taking locks of their own. So keys never wait behind the application's
// main loop, and a command that leaves inline search can never fall between
// two keys.
//
// Nothing run here may wait for a thread that waits for this one: not for
// the main loop (windows are shown and hidden through
// `run_on_main_thread`), not for the executor, not for the hook's thread.

#include <functional>
#include <thread>

#include "tvl_runtime/channel.h"

namespace tavrel_lib::keyboard {

class EngineThread {
 public:
  // Starts the thread.
  EngineThread();
  // Shuts down.
  ~EngineThread();
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

  // Queues `task` without waiting. After `shutdown` it is dropped.
  void post(std::function<void()> task);
  // Runs `task` here and waits until it has run: at once when called from
  // this thread. False, with the task unrun, once the thread has ended.
  bool run(const std::function<void()>& task);
  // Whether the calling thread is this one.
  bool on_thread() const { return std::this_thread::get_id() == id_; }

  // Runs what was queued before, then ends and joins the thread. Later
  // calls do nothing.
  void shutdown();

 private:
  void loop();

  tvl_runtime::Channel<std::function<void()>> tasks_;
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace tavrel_lib::keyboard
