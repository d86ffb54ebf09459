#include "gtk_backend.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <string>

#include "egl_drivers.h"
#include "orvane_utils/log.h"
#include "page_bytes.h"
#include "shell/web_engine.h"
#include "silent_input_method.h"
#include "tvl_runtime/runtime.h"

namespace shell::gtk {
namespace {

// How long ibus's GTK module waits for its daemon's answer to a key, in
// milliseconds, when the shell has it answer each key at once.
constexpr guint kIbusAnswerWaitMs = 1000;

// Fulfils the waiter when the task is dropped unrun (the loop ended), so
// that nobody waits forever.
struct Completion {
  std::promise<bool> promise;
  bool done = false;
  void finish(bool ran) {
    if (!done) {
      done = true;
      promise.set_value(ran);
    }
  }
  ~Completion() { finish(false); }
};

}  // namespace

void BackendLink::clear() {
  std::lock_guard lock(mutex_);
  backend_ = nullptr;
}

void BackendLink::page_call(const CallOrigin& origin, const std::string& command, const std::string& payload,
                            std::function<void(CommandResult)> respond) {
  // The host cannot go while the call holds this; the call runs outside the
  // back end's lock because commands may be slow.
  std::shared_lock calling(host_calls_);
  PageHost* host = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (GtkBackend* backend = backend_.load()) host = backend->host();
  }
  if (host == nullptr) {
    respond(std::unexpected(std::string("the application is not running")));
    return;
  }
  host->call_from_page(origin, command, payload, std::move(respond));
}

SchemeResponse BackendLink::scheme_request(const std::string& scheme, const SchemeRequest& request) {
  std::shared_lock calling(host_calls_);
  PageHost* host = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (GtkBackend* backend = backend_.load()) host = backend->host();
  }
  if (host == nullptr) return SchemeResponse{.status = 503, .mime_type = "text/plain"};
  return host->handle_scheme(scheme, request);
}

void BackendLink::spawn_blocking(std::function<void()> work) {
  tvl_runtime::Runtime* runtime = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (GtkBackend* backend = backend_.load()) runtime = backend->runtime_;
  }
  // The runtime outlives every back end it was handed to; nothing waits for
  // the future, the work answers through the loop.
  if (runtime != nullptr) (void)runtime->spawn_blocking(std::move(work));
}

void BackendLink::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (GtkBackend* backend = backend_.load()) backend->post(std::move(task));
}

void GtkBackend::attach(PageHost& host, tvl_runtime::Runtime& runtime) {
  std::lock_guard lock(link_->mutex_);
  host_ = &host;
  runtime_ = &runtime;
}

void GtkBackend::detach() {
  std::unique_lock calls(link_->host_calls_);
  std::lock_guard lock(link_->mutex_);
  host_ = nullptr;
}

GtkBackend::GtkBackend() : loop_(g_main_loop_new(nullptr, FALSE)) {
  // Before any page's process starts.
  name_page_extensions();
  // Made here, on the thread that becomes the main one; each touches the
  // desktop only when first used.
  tray_ = make_tray(*this);
  shortcuts_ = make_shortcuts(*this);
  notifier_ = make_notifier(*this);
  dialogs_ = make_dialogs(*this);
}

GtkBackend::~GtkBackend() {
  link_->clear();
  // Desktop services hold toolkit objects: release them before the loop.
  tray_.reset();
  shortcuts_.reset();
  notifier_.reset();
  dialogs_.reset();
  spare_.reset();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
  }
  dropped.clear();
  g_main_loop_unref(loop_);
}

void GtkBackend::schedule(const std::shared_ptr<BackendLink>& link, int priority, int (*fn)(void*)) {
  struct Call {
    std::shared_ptr<BackendLink> link;
    int (*fn)(void*);
  };
  g_idle_add_full(
      priority,
      [](void* data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        GtkBackend* backend = call->link->on_main_thread();
        return backend != nullptr ? call->fn(backend) : G_SOURCE_REMOVE;
      },
      // GLib owns the call until it runs or the source goes; it frees it then.
      new Call{link, fn}, [](void* data) { delete static_cast<Call*>(data); });
}

int GtkBackend::run() {
  {
    std::lock_guard lock(mutex_);
    main_thread_ = std::this_thread::get_id();
    running_ = true;
  }
  g_main_loop_run(loop_);
  std::deque<std::function<void()>> dropped;
  int code = 0;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
    drain_scheduled_ = false;
    running_ = false;
    quit_ = false;
    code = code_;
  }
  dropped.clear();
  return code;
}

int GtkBackend::stop_loop(void* self) {
  g_main_loop_quit(static_cast<GtkBackend*>(self)->loop_);
  return G_SOURCE_REMOVE;
}

void GtkBackend::quit(int code) {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    code_ = code;
  }
  // Adding a source wakes the loop from any thread, also one blocked in poll.
  schedule(link_, G_PRIORITY_HIGH, &GtkBackend::stop_loop);
}

void GtkBackend::post(std::function<void()> task) { (void)queue(std::move(task), false); }

bool GtkBackend::queue(std::function<void()> task, bool only_while_running) {
  bool must_schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (only_while_running && !running_) return false;
    tasks_.push_back(std::move(task));
    must_schedule = !drain_scheduled_;
    drain_scheduled_ = true;
  }
  if (must_schedule) schedule(link_, G_PRIORITY_DEFAULT, &GtkBackend::drain);
  return true;
}

int GtkBackend::drain(void* self) {
  auto* backend = static_cast<GtkBackend*>(self);
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(backend->mutex_);
      if (backend->quit_ || backend->tasks_.empty()) {
        backend->drain_scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(backend->tasks_.front());
      backend->tasks_.pop_front();
    }
    task();
  }
}

bool GtkBackend::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return main_thread_ == std::thread::id() || main_thread_ == std::this_thread::get_id();
}

bool GtkBackend::invoke_sync(const std::function<void()>& task) {
  // Before the loop runs, only the thread that created the back end uses
  // the toolkit.
  if (on_main_thread()) {
    task();
    return true;
  }
  auto completion = std::make_shared<Completion>();
  auto future = completion->promise.get_future();
  // A task queued once the loop has ended and dropped its queue would never
  // run, and its caller, a page's call on the runtime, would hold up the
  // program's exit.
  const bool queued = queue(
      [task, completion] {
        task();
        completion->finish(true);
      },
      true);
  completion.reset();
  return queued && future.get();
}

std::expected<std::shared_ptr<Window>, ShellError> GtkBackend::create_window(
    const WindowConfig& config) {
  return make_web_window(*this, config);
}

void GtkBackend::register_scheme(const std::string& scheme) {
  // WebKit takes a scheme once per process, for its default web context;
  // later back ends reuse it, their web views carrying their own link to
  // them. Read and written on the main thread only, where every back end is
  // made and configured.
  static std::set<std::string> registered;
  if (!registered.insert(scheme).second) return;
  register_scheme_handler(scheme);
}

void GtkBackend::keep_spare_web_view() {
  keep_spare_ = true;
  schedule_spare();
}

void GtkBackend::schedule_spare() {
  if (!keep_spare_ || spare_scheduled_ || spare_->held()) return;
  spare_scheduled_ = true;
  // On idle: the view's process starts beside whatever the loop is busy
  // with now, never ahead of it.
  schedule(link_, G_PRIORITY_DEFAULT_IDLE, &GtkBackend::make_spare);
}

int GtkBackend::make_spare(void* self) {
  auto* backend = static_cast<GtkBackend*>(self);
  backend->spare_scheduled_ = false;
  backend->spare_->make();
  return G_SOURCE_REMOVE;
}

TakenWebView GtkBackend::take_web_view(const std::string& label) {
  if (WebKitWebView* view = spare_->take()) {
    orvane_utils::log::info("shell::gtk", "[Shell] the window {} took the web view made ready for it", label);
    return {view, true};
  }
  return {new_web_view(), false};
}

void GtkBackend::page_settled() { schedule_spare(); }

std::vector<MonitorInfo> GtkBackend::monitors() {
  std::vector<MonitorInfo> out;
  invoke_sync([&] {
    GdkDisplay* display = gdk_display_get_default();
    const int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      const int scale = gdk_monitor_get_scale_factor(monitor);
      GdkRectangle bounds;
      GdkRectangle work;
      gdk_monitor_get_geometry(monitor, &bounds);
      gdk_monitor_get_workarea(monitor, &work);
      // GDK counts in logical pixels; pages are told device pixels.
      const auto device = [scale](const GdkRectangle& r) {
        return WindowGeometry{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
      };
      const char* model = gdk_monitor_get_model(monitor);
      out.push_back({model != nullptr ? model : "monitor " + std::to_string(i), device(bounds), device(work),
                     static_cast<double>(scale), gdk_monitor_is_primary(monitor) != FALSE});
    }
    // A display split into areas (a wide one shared like two) shows only
    // in RandR's own list.
    if (auto all = randr_monitors(out.empty() ? 1.0 : out.front().scale_factor); all.size() > out.size()) {
      out = std::move(all);
    }
    // Without a primary display (Xvfb, some panels) the first one serves.
    if (!out.empty() && std::ranges::none_of(out, [](const MonitorInfo& m) { return m.primary; })) {
      out.front().primary = true;
    }
  });
  return out;
}

WindowGeometry GtkBackend::cursor_position() {
  WindowGeometry at;
  invoke_sync([&] {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkScreen* screen = nullptr;
    gdk_device_get_position(pointer, &screen, &at.x, &at.y);
  });
  return at;
}

std::optional<std::string> GtkBackend::icon_file(const std::string& name, int size) {
  std::optional<std::string> file;
  invoke_sync([&] {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme == nullptr) return;
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), size, static_cast<GtkIconLookupFlags>(0));
    if (info == nullptr) return;
    if (const char* path = gtk_icon_info_get_filename(info); path != nullptr) file = path;
    g_object_unref(info);
  });
  return file;
}

std::string GtkBackend::theme() {
  gboolean dark = FALSE;
  invoke_sync([&] { g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr); });
  return dark ? "dark" : "light";
}

void GtkBackend::set_theme(std::optional<std::string> theme) {
  const gboolean dark = theme.value_or("") == "dark" ? TRUE : FALSE;
  invoke_sync([dark] {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean shown = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &shown, nullptr);
    // Every page applies its theme as it opens. Setting the value, even to
    // the one it has, makes GTK load its theme again and restyle every
    // window: 20 to 50 ms of the main loop, the clipboard panel's right at
    // its first paint. Only the application sets this value, so an equal
    // one is already in force.
    if ((shown != FALSE) == (dark != FALSE)) return;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  });
}

void GtkBackend::set_default_icon(const RgbaImage& icon) {
  const auto size = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
  if (icon.width <= 0 || icon.height <= 0 || icon.pixels.size() != size) return;
  GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                icon.width * 4);
  invoke_sync([pixbuf] { gtk_window_set_default_icon(pixbuf); });
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

Tray& GtkBackend::tray() { return *tray_; }

std::unique_ptr<Tray> GtkBackend::create_tray(const std::string& id) { return make_tray(*this, id); }
GlobalShortcuts& GtkBackend::shortcuts() { return *shortcuts_; }
Notifier& GtkBackend::notifier() { return *notifier_; }
Dialogs& GtkBackend::dialogs() { return *dialogs_; }

std::expected<std::unique_ptr<Backend>, ShellError> make_backend() {
  // ibus's GTK module takes every key before any window does. Left to
  // itself it sends the key to its daemon and puts a copy back only once
  // the daemon answers, so a click made while the daemon has no turn goes
  // ahead of the key, into the field clicked. Answered at once, the key
  // goes on in the order it was made, at the cost of one round trip to the
  // daemon per key on the main loop. The module reads this when GTK first
  // loads it, with the first focused view; before the program starts its
  // threads. A mode the person chose stays, and with it ibus's own wait.
  bool wait_bounded_here = false;
  if (std::getenv("IBUS_ENABLE_SYNC_MODE") == nullptr) {
    ::setenv("IBUS_ENABLE_SYNC_MODE", "1", 1);
    // A daemon that hangs (stopped, wedged) holds the main loop in that
    // round trip, every window, the tray and the hot keys with it, until
    // the call gives up: ibus's client waits 16 s for each key press and
    // each release. Bounded, the module gives up within a second and hands
    // the key on as typed; a daemon that answers, even on a loaded
    // machine, answers well within it. ibus reads this once, when the
    // module makes its first input context. A wait the person set stays.
    wait_bounded_here = std::getenv("IBUS_TIMEOUT") == nullptr;
    if (wait_bounded_here) ::setenv("IBUS_TIMEOUT", std::to_string(kIbusAnswerWaitMs).c_str(), 1);
  }
  // GTK keeps its display for the life of the process; a second back end
  // reuses it.
  if (gdk_display_get_default() == nullptr) {
    if (!gtk_init_check(nullptr, nullptr)) {
      return std::unexpected(ShellError{ShellError::Kind::Backend, "cannot open the display"});
    }
    // Once a key waited that bound out, the keys typed meanwhile do not
    // each wait it again. Not under a wait the person chose: theirs stays
    // the keys' wait.
    if (wait_bounded_here) pass_keys_typed_while_the_input_method_hangs(kIbusAnswerWaitMs);
  }
  if (!has_gpu_device("/dev/dri")) {
    keep_egl_drivers_out();
    orvane_utils::log::info("shell::gtk", "[Shell] no GPU: pages painted on the CPU, no GL driver in this process");
  }
  return std::make_unique<GtkBackend>();
}

}  // namespace shell::gtk
