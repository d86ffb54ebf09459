#include "engine_thread.h"

#include <future>

#include "orvane_utils/log.h"
#include "orvane_utils/thread_name.h"

namespace tavrel_lib::keyboard {
namespace {

constexpr std::string_view kEngineThreadTarget = "tavrel_lib::keyboard";

// The engine whose turn this thread is in, if any.
thread_local const EngineThread* t_in_turn = nullptr;

}  // namespace

EngineThread::EngineThread() : thread_([this] { loop(); }) {}

EngineThread::~EngineThread() { shutdown(); }

void EngineThread::turn(const std::function<void()>& task) {
  std::lock_guard lock(turn_);
  const EngineThread* outer = t_in_turn;
  t_in_turn = this;
  struct Leave {
    const EngineThread* outer;
    ~Leave() { t_in_turn = outer; }
  } leave{outer};
  task();
}

void EngineThread::loop() {
  orvane_utils::name_this_thread("tvl-engine");
  while (auto task = tasks_.recv()) {
    try {
      turn(*task);
    } catch (const std::exception& e) {
      // One task's failure must not end the handling of every later one.
      orvane_utils::log::error(kEngineThreadTarget, "[Engine] a task failed: {}", e.what());
    }
  }
}

void EngineThread::post(std::function<void()> task) { (void)tasks_.send(std::move(task)); }

bool EngineThread::run(const std::function<void()>& task) {
  if (in_turn()) {
    task();
    return true;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  if (!tasks_.send([&task, &done] {
        try {
          task();
          done.set_value();
        } catch (...) {
          done.set_exception(std::current_exception());
        }
      })) {
    return false;
  }
  try {
    finished.get();
  } catch (const std::future_error&) {
    return false;  // dropped unrun
  }
  return true;
}

void EngineThread::run_here(const std::function<void()>& task) {
  if (in_turn()) {
    task();
    return;
  }
  turn(task);
}

bool EngineThread::in_turn() const { return t_in_turn == this; }

void EngineThread::shutdown() {
  tasks_.close();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace tavrel_lib::keyboard
