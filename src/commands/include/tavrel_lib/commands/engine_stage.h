#pragma once

// How a command finds the part of the expansion engine it works on: the
// engine the calling application manages (start-up makes it after the
// commands are bound), or, in tests, a part the test keeps.

#include <functional>
#include <memory>

#include "shell/app.h"
#include "tavrel_lib/keyboard/engine.h"

namespace tavrel_lib::commands {

// The part for one call, kept alive while the call holds it; null when the
// application has no engine yet.
template <typename T>
using StageFor = std::function<std::shared_ptr<T>(shell::App&)>;

// The part `stage` names of the engine the application manages.
template <typename T>
StageFor<T> engine_stage(T& (keyboard::Engine::*stage)()) {
  return [stage](shell::App& app) -> std::shared_ptr<T> {
    auto engine = app.state<keyboard::Engine>();
    if (!engine) return nullptr;
    return std::shared_ptr<T>(*engine, &((**engine).*stage)());
  };
}

// `stage` itself, which the caller keeps alive as long as the commands.
template <typename T>
StageFor<T> borrowed_stage(T& stage) {
  return [&stage](shell::App&) { return std::shared_ptr<T>(std::shared_ptr<void>(), &stage); };
}

}  // namespace tavrel_lib::commands
