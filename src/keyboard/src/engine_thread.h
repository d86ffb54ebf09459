#pragma once

// The expansion engine's own thread, and the turns it hands out. Everything
// a key does before the executor takes over happens in one of the engine's
// turns, one turn at a time: the listener routes each input event in a
// turn of its own on the hook's thread, where the event arrives (the hook
// counts an event as handled once its callback has returned, and a hold of
// the user's keys taken there begins at that event); the other threads
// that touch what the routing owns (the buffer, the inline-search mode,
// the key interceptor) hand their work to the engine's thread, which runs
// it in a turn between two events, instead of taking locks of their own.
// So keys never wait behind the application's main loop, and a command
// that leaves inline search can never fall between two keys.
//
// Nothing run in a turn may wait for a thread that waits for a turn: not
// for the main loop (windows are shown and hidden through
// `run_on_main_thread`), not for the executor, not for the hook's thread.

#include <functional>
#include <mutex>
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

  // Queues `task` for a turn on the engine's thread without waiting. After
  // `shutdown` it is dropped.
  void post(std::function<void()> task);
  // Runs `task` in a turn on the engine's thread, after what was queued
  // before, and waits until it has run; at once when the caller is in a
  // turn already. False, with the task unrun, once the thread has ended.
  bool run(const std::function<void()>& task);
  // Runs `task` in a turn on the calling thread: the listener's, for each
  // event.
  void run_here(const std::function<void()>& task);
  // Whether the calling thread is in one of this engine's turns.
  bool in_turn() const;

  // Runs what was queued before, then ends and joins the thread. Later
  // calls do nothing.
  void shutdown();

 private:
  void loop();
  void turn(const std::function<void()>& task);

  std::mutex turn_;
  tvl_runtime::Channel<std::function<void()>> tasks_;
  std::thread thread_;
};

}  // namespace tavrel_lib::keyboard
