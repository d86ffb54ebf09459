#include "engine_thread.h"

#include <future>

#include "orvane_utils/log.h"

namespace tavrel_lib::keyboard {
namespace {
constexpr std::string_view kTarget = "tavrel_lib::keyboard";
}

EngineThread::EngineThread() {
  std::promise<std::thread::id> started;
  auto id = started.get_future();
  thread_ = std::thread([this, &started] {
    started.set_value(std::this_thread::get_id());
    loop();
  });
  id_ = id.get();
}

EngineThread::~EngineThread() { shutdown(); }

void EngineThread::loop() {
  while (auto task = tasks_.recv()) {
    try {
      (*task)();
    } catch (const std::exception& e) {
      // One key's failure must not end the handling of every later key.
      orvane_utils::log::error(kTarget, "[Engine] a task failed: {}", e.what());
    }
  }
}

void EngineThread::post(std::function<void()> task) { (void)tasks_.send(std::move(task)); }

bool EngineThread::run(const std::function<void()>& task) {
  if (on_thread()) {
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
    return false;  // dropped unrun at shutdown
  }
  return true;
}

void EngineThread::shutdown() {
  tasks_.close();
  if (thread_.joinable() && !on_thread()) thread_.join();
}

}  // namespace tavrel_lib::keyboard
