#include "tvl_sync/plugin_hook.h"

#include <atomic>
#include <mutex>

namespace tvl_sync {

struct PluginHook::Cell {
  std::once_flag once;
  PluginUsesExternalFiles hook;
  // Readers take no lock: once they see this set, `hook` no longer changes.
  std::atomic<bool> ready{false};
};

PluginHook::PluginHook() : cell_(std::make_unique<Cell>()) {}
PluginHook::~PluginHook() = default;

void PluginHook::set_plugin_uses_external_files(PluginUsesExternalFiles hook) {
  std::call_once(cell_->once, [&] {
    cell_->hook = std::move(hook);
    cell_->ready.store(true, std::memory_order_release);
  });
}

std::optional<bool> PluginHook::plugin_uses_external_files(const std::optional<std::string>& url,
                                                           const std::vector<std::string>& dirs) const {
  if (!cell_->ready.load(std::memory_order_acquire) || !cell_->hook) return std::nullopt;
  return cell_->hook(url, dirs);
}

}  // namespace tvl_sync
