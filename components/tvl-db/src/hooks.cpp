#include "tvl_db/hooks.h"

#include <atomic>
#include <mutex>

namespace tvl_db::hooks {
namespace {

// A slot filled once: the first value stays; readers need no lock once the
// ready flag is seen.
template <typename Fn>
class Slot {
 public:
  void set(Fn fn) {
    std::call_once(once_, [&] {
      fn_ = std::move(fn);
      ready_.store(true, std::memory_order_release);
    });
  }
  const Fn* get() const { return ready_.load(std::memory_order_acquire) ? &fn_ : nullptr; }

 private:
  std::once_flag once_;
  Fn fn_;
  std::atomic<bool> ready_{false};
};

Slot<OnFlush> g_on_flush;
Slot<OnResetTriggers> g_on_reset_triggers;
Slot<MachineIdProvider> g_machine_id_provider;

}  // namespace

void set_on_flush(OnFlush hook) { g_on_flush.set(std::move(hook)); }
void set_on_reset_triggers(OnResetTriggers hook) { g_on_reset_triggers.set(std::move(hook)); }
void set_machine_id_provider(MachineIdProvider hook) {
  g_machine_id_provider.set(std::move(hook));
}

void call_on_flush() {
  if (const auto* hook = g_on_flush.get(); hook && *hook) (*hook)();
}

void call_on_reset_triggers(std::span<const TriggerEntry> triggers) {
  if (const auto* hook = g_on_reset_triggers.get(); hook && *hook) (*hook)(triggers);
}

std::optional<std::string> call_machine_id_provider() {
  if (const auto* hook = g_machine_id_provider.get(); hook && *hook) return (*hook)();
  return std::nullopt;
}

}  // namespace tvl_db::hooks
