// Desktop notifications through libnotify (the freedesktop notification
// service on the session bus).
#include <libnotify/notify.h>

#include "gtk_backend.h"

namespace shell::gtk {
namespace {

class LibnotifyNotifier : public Notifier {
 public:
  ~LibnotifyNotifier() override {
    if (notify_is_initted()) notify_uninit();
  }

  std::expected<void, ShellError> notify(const Notification& n) override {
    std::lock_guard lock(mutex_);
    if (!notify_is_initted() && !notify_init("Tavrel")) {
      return std::unexpected(ShellError{ShellError::Kind::Backend, "no notification service"});
    }
    NotifyNotification* note = notify_notification_new(
        n.title.c_str(), n.body.empty() ? nullptr : n.body.c_str(), n.icon.empty() ? nullptr : n.icon.c_str());
    GError* error = nullptr;
    const bool shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (!shown) {
      std::string text = error != nullptr ? error->message : "the notification was not shown";
      if (error != nullptr) g_error_free(error);
      return std::unexpected(ShellError{ShellError::Kind::Backend, "cannot notify: " + text});
    }
    return {};
  }

 private:
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Notifier> make_notifier(GtkBackend&) { return std::make_unique<LibnotifyNotifier>(); }

}  // namespace shell::gtk
