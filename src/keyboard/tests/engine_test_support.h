#pragma once

// Test helpers for whole expansion engines: the headless desktop parts an
// engine is built over, kept by the test so it can play the user (type
// keys, read what was typed or pasted), and a store on a temp dir.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "audio/headless_audio.h"
#include "desktop/headless_desktop.h"
#include "keyhook/headless_hook.h"
#include "pasteboard/headless_pasteboard.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tvl_db/database.h"

namespace tavrel_lib::keyboard::test {

// Waits until `done` holds, as a running engine answers on its own
// threads; false after five seconds.
inline bool eventually(const std::function<bool()>& done) {
  using namespace std::chrono_literals;
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// One engine's headless desktop, on real time.
struct HeadlessDesktop {
  std::shared_ptr<keyhook::HeadlessHook> hook = std::make_shared<keyhook::HeadlessHook>();
  std::shared_ptr<pasteboard::HeadlessPasteboard> clipboard = std::make_shared<pasteboard::HeadlessPasteboard>();
  std::shared_ptr<pasteboard::HeadlessPasteboard> primary = std::make_shared<pasteboard::HeadlessPasteboard>();
  std::shared_ptr<desktop::HeadlessWorkspace> workspace = std::make_shared<desktop::HeadlessWorkspace>();
  std::shared_ptr<audio::HeadlessAudio> sound = std::make_shared<audio::HeadlessAudio>();

  EnginePlatform platform() const {
    return EnginePlatform{.listener = hook,
                          .injector = hook,
                          .clipboard = clipboard,
                          .primary_selection = primary,
                          .workspace = workspace,
                          .pacer = make_real_pacer(),
                          .sound = sound};
  }
};

// An empty store in `dir`; null when it cannot be opened.
inline std::shared_ptr<tvl_db::Database> open_empty_store(const std::filesystem::path& dir) {
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  auto opened = tvl_db::Database::open(dir.string(), options);
  if (!opened) return nullptr;
  return std::shared_ptr<tvl_db::Database>(std::move(*opened));
}

}  // namespace tavrel_lib::keyboard::test
