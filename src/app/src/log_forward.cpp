#include "tavrel_lib/log_forward.h"

#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "shell/app.h"
#include "tvl_runtime/runtime.h"

namespace tavrel_lib::log_forward {
namespace {

std::shared_mutex& app_mutex() {
  static std::shared_mutex m;
  return m;
}
shell::App*& attached() {
  static shell::App* app = nullptr;
  return app;
}
// Lines logged while an event is being sent are not sent again: a log line
// from inside the sending would otherwise feed itself for ever.
thread_local bool sending = false;

}  // namespace

orvane_utils::log::LineListener listener() {
  return [](std::string_view line, orvane_utils::log::Level level) {
    if (sending) return;
    {
      std::shared_lock lock(app_mutex());
      if (attached() == nullptr) return;
    }
    nlohmann::ordered_json payload;
    payload["message"] = std::string(line);
    payload["level"] = orvane_utils::log::level_number(level);
    tvl_runtime::global().spawn([text = payload.dump()] {
      std::shared_lock lock(app_mutex());
      if (attached() == nullptr) return;
      sending = true;
      attached()->emit("log://log", text);
      sending = false;
    });
  };
}

Forwarding::Forwarding(shell::App& app) {
  std::unique_lock lock(app_mutex());
  attached() = &app;
}

void Forwarding::stop() {
  std::unique_lock lock(app_mutex());
  attached() = nullptr;
}

}  // namespace tavrel_lib::log_forward
