#pragma once

// The three ways the database calls upward into the application. Each slot
// is process-wide and filled once, at start-up, before the database opens:
// the first installation wins and later ones are ignored. A hook never
// installed is not called. Installing and calling are safe from any thread.

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tvl_models {
struct TriggerFile;
}

namespace tvl_db {

// One expandable snippet file as the expansion engine sees it.
using TriggerEntry = tvl_models::TriggerFile;

namespace hooks {

using OnFlush = std::function<void()>;
using OnResetTriggers = std::function<void(std::span<const TriggerEntry>)>;
using MachineIdProvider = std::function<std::string()>;

void set_on_flush(OnFlush hook);
void set_on_reset_triggers(OnResetTriggers hook);
void set_machine_id_provider(MachineIdProvider hook);

// Called by the database.
void call_on_flush();
void call_on_reset_triggers(std::span<const TriggerEntry> triggers);
// The provider's answer, or nothing when none is installed.
std::optional<std::string> call_machine_id_provider();

}  // namespace hooks
}  // namespace tvl_db
