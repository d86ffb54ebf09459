#pragma once

// Accessible elements over AT-SPI: the accessibility bus of the session,
// spoken to directly over D-Bus (GDBus). Programs register there when an
// accessibility bus runs (GTK and Qt do on their own); without one nothing
// is read and one warning says why.
//
// Every element read is one D-Bus call that waits at most the time-out
// given: a hung program costs that much a read, not the bus's default of 25
// seconds. No signal of the bus is listened to, so no answer is ever
// waited for inside the handling of another (libatspi, which listens, can
// deadlock so without a main loop turning). GDBus is safe from any thread.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "desktop/accessible_elements.h"

typedef struct _GDBusConnection GDBusConnection;

namespace desktop::atspi {

class AtspiElements final : public AccessibleElements {
 public:
  explicit AtspiElements(int read_timeout_ms);
  ~AtspiElements() override;
  AtspiElements(const AtspiElements&) = delete;
  AtspiElements& operator=(const AtspiElements&) = delete;

  bool available() override;
  std::optional<ApplicationElements> application(std::int32_t pid) override;

 private:
  // The accessibility bus, or null while none was reached.
  std::shared_ptr<GDBusConnection> bus();

  const int read_timeout_ms_;
  std::mutex mutex_;
  std::shared_ptr<GDBusConnection> bus_;
  bool warned_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_look_;
};

}  // namespace desktop::atspi
