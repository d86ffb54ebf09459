// System-wide hot keys through passive key grabs on the X root window: the
// X server hands the grabbed key combinations to us whichever window has
// the focus.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on

#include <algorithm>
#include <map>
#include <string>

#include "gtk_backend.h"
#include "orvane_utils/log.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kShortcutsTarget = "shell::gtk::shortcuts";

struct Grab {
  unsigned keycode = 0;
  unsigned modifiers = 0;
};

unsigned x_modifiers(std::uint8_t mods) {
  unsigned mask = 0;
  if ((mods & Accelerator::kShift) != 0) mask |= ShiftMask;
  if ((mods & Accelerator::kControl) != 0) mask |= ControlMask;
  if ((mods & Accelerator::kAlt) != 0) mask |= Mod1Mask;
  if ((mods & Accelerator::kSuper) != 0) mask |= Mod4Mask;
  return mask;
}

// Caps Lock and Num Lock must not stop a hot key: every grab is made once
// for each state of the two.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kRelevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

class X11Shortcuts : public GlobalShortcuts {
 public:
  explicit X11Shortcuts(GtkBackend& backend) : backend_(backend) {
    if (GdkDisplay* display = gdk_display_get_default(); display != nullptr && GDK_IS_X11_DISPLAY(display)) {
      display_ = display;
      gdk_window_add_filter(nullptr, &X11Shortcuts::filter, this);
    }
  }

  ~X11Shortcuts() override {
    if (display_ == nullptr) return;
    unregister_all();
    gdk_window_remove_filter(nullptr, &X11Shortcuts::filter, this);
  }

  std::expected<void, ShellError> register_shortcut(const std::string& accelerator) override {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return std::unexpected(parsed.error());
    std::expected<void, ShellError> result;
    backend_.invoke_sync([&] { result = grab(accelerator, *parsed); });
    return result;
  }

  std::expected<void, ShellError> unregister_shortcut(const std::string& accelerator) override {
    backend_.invoke_sync([&] {
      const auto it = grabs_.find(accelerator);
      if (it == grabs_.end()) return;
      ungrab(it->second);
      grabs_.erase(it);
    });
    return {};
  }

  void unregister_all() override {
    backend_.invoke_sync([&] {
      for (const auto& [accel, g] : grabs_) ungrab(g);
      grabs_.clear();
    });
  }

  bool is_registered(const std::string& accelerator) const override {
    bool found = false;
    backend_.invoke_sync([&] { found = grabs_.contains(accelerator); });
    return found;
  }

  std::optional<GrabbedKeys> grabbed_keys(const std::string& accelerator) const override {
    std::optional<GrabbedKeys> keys;
    backend_.invoke_sync([&] {
      if (const auto it = grabs_.find(accelerator); it != grabs_.end()) {
        keys = GrabbedKeys{.code = it->second.keycode, .modifiers = it->second.modifiers, .relevant = kRelevant};
      }
    });
    return keys;
  }

  bool press_on_its_way(std::uint32_t time) override {
    if (display_ == nullptr) return false;
    // The listener saw the press before this question went out, and the
    // display answers in order: once it has answered, a press it handed
    // over is in the queue, unless the filter has taken it already.
    XSync(xdisplay(), False);
    struct Search {
      ::Window root;
      Time time;
      bool found = false;
    } search{root(), time};
    XEvent unused;
    // The predicate only looks: it never takes an event out of the queue.
    (void)XCheckIfEvent(
        xdisplay(), &unused,
        [](Display*, XEvent* event, XPointer data) -> Bool {
          auto* wanted = reinterpret_cast<Search*>(data);
          if (event->type == KeyPress && event->xkey.window == wanted->root && event->xkey.time == wanted->time) {
            wanted->found = true;
          }
          return False;
        },
        reinterpret_cast<XPointer>(&search));
    return search.found;
  }

 private:
  Display* xdisplay() const { return GDK_DISPLAY_XDISPLAY(display_); }
  ::Window root() const { return DefaultRootWindow(xdisplay()); }

  std::expected<void, ShellError> grab(const std::string& accelerator, const Accelerator& acc) {
    const auto fail = [&](std::string why) {
      return std::unexpected(ShellError{ShellError::Kind::Backend,
                                        "cannot register the hot key " + accelerator + ": " + why});
    };
    if (display_ == nullptr) return fail("global hot keys need an X11 display");
    if (grabs_.contains(accelerator)) return fail("already registered");
    KeySym sym = XStringToKeysym(acc.key.c_str());
    if (sym == NoSymbol) return fail("unknown key " + acc.key);
    const KeyCode code = XKeysymToKeycode(xdisplay(), sym);
    if (code == 0) return fail("the keyboard has no key " + acc.key);
    const Grab g{code, x_modifiers(acc.modifiers)};
    for (const auto& [other, held] : grabs_) {
      if (held.keycode == g.keycode && held.modifiers == g.modifiers) return fail("same keys as " + other);
    }
    gdk_x11_display_error_trap_push(display_);
    for (const unsigned lock : kLockVariants) {
      XGrabKey(xdisplay(), code, g.modifiers | lock, root(), False, GrabModeAsync, GrabModeAsync);
    }
    if (gdk_x11_display_error_trap_pop(display_) != 0) {
      ungrab(g);
      return fail("another program holds these keys");
    }
    grabs_[accelerator] = g;
    orvane_utils::log::debug(kShortcutsTarget, "[Hotkey] registered {}", accelerator);
    return {};
  }

  void ungrab(const Grab& g) {
    gdk_x11_display_error_trap_push(display_);
    for (const unsigned lock : kLockVariants) {
      XUngrabKey(xdisplay(), static_cast<int>(g.keycode), g.modifiers | lock, root());
    }
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcuts*>(data);
    const auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    if (key.window != self->root()) return GDK_FILTER_CONTINUE;
    const auto grabbed = std::find_if(self->grabs_.begin(), self->grabs_.end(), [&](const auto& entry) {
      return entry.second.keycode == key.keycode && entry.second.modifiers == (key.state & kRelevant);
    });
    if (grabbed == self->grabs_.end()) return GDK_FILTER_CONTINUE;
    // A copy: what the application does with the press may change the grabs.
    const std::string accel = grabbed->first;
    const bool pressed = event->type == KeyPress;
    if (pressed) {
      // Told first, before the press waits below and for the main loop's
      // next turn: keys typed on meanwhile go to the window that has the
      // keyboard, unless the application holds them from here.
      if (PageHost* host = self->backend_.host()) host->shortcut_pressed(accel, static_cast<std::uint32_t>(key.time));
      // What the key opens comes for this press, later than anything the
      // user did in the window they typed in.
      self->backend_.user_times().note(static_cast<std::uint32_t>(key.time));
    }
    // A click made just before it goes first: one a window manager has
    // yet to let go on to its window (the question to the server also
    // brings in every event it sent before this key), and one its view
    // holds; so do the keys typed just before it that the page has
    // not had yet.
    const std::shared_ptr<HeldInput>& held = self->backend_.held_input();
    if (pressed) {
      held->while_click_under_way(static_cast<guint32>(key.time));
      held->while_keys_on_their_way();
    }
    held->after_held([link = self->backend_.link(), accel, pressed] {
      GtkBackend* backend = link->on_main_thread();
      if (PageHost* host = backend != nullptr ? backend->host() : nullptr) host->shortcut_event(accel, pressed);
    });
    return GDK_FILTER_REMOVE;
  }

  GtkBackend& backend_;
  GdkDisplay* display_ = nullptr;
  std::map<std::string, Grab> grabs_;  // main thread only
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_shortcuts(GtkBackend& backend) {
  return std::make_unique<X11Shortcuts>(backend);
}

}  // namespace shell::gtk
