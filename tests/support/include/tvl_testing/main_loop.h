#pragma once
// Until an App's loop runs, every thread counts as its main one: a wait on
// the main thread then runs its task at once in the caller, ahead of work
// already posted. A fixture that runs the loop on a thread of its own
// starts it here, and goes on once the loop has run a task of its own.
#include <future>
#include <thread>

namespace tvl_testing {

template <class App>
std::jthread run_main_loop(App& app) {
  std::jthread loop([&app] { app.run(); });
  std::promise<void> running;
  app.run_on_main_thread([&running] { running.set_value(); });
  running.get_future().wait();
  return loop;
}

}  // namespace tvl_testing
