// A window of the GTK back end: a GtkWindow holding a web view that fills
// it and any laid over it, and the native side of the bridge through which
// their pages call commands.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "bridge_script.h"
#include "draw_hold.h"
#include "gtk_backend.h"
#include "held_answers.h"
#include "input_order.h"
#include "menu_widgets.h"
#include "page_call.h"
#include "size_limits.h"
#include "window_shape.h"

namespace shell::gtk {
namespace {

constexpr char kHandlerName[] = "tavrel";

class WebWindow;

// One web view of a window: its label, its side of the bridge (a token of
// its own, so one page cannot post as another) and the address it shows.
struct PageView {
  WebWindow* owner = nullptr;
  std::string label;
  std::string token = random_token();
  WebKitWebView* view = nullptr;
  mutable std::mutex url_mutex;
  std::string url;  // under url_mutex
  // The address of the page on show, which its calls come from: the one
  // it was committed under, its fragment followed. A page on its way
  // changes `url` long before it replaces this one. Main thread.
  std::string shown_url;
  // Web views laid over the window only; main thread.
  WindowGeometry bounds;
  bool visible = true;
  // Large answers waiting for this view's page to fetch them.
  std::shared_ptr<HeldAnswers> answers = std::make_shared<HeldAnswers>();
  // Keys and clicks to the page in the order they were made; main thread.
  std::unique_ptr<InputOrder> order;
};

class WebWindow : public Window {
 public:
  WebWindow(GtkBackend& backend, WindowConfig config)
      : backend_(backend), config_(std::move(config)), always_on_top_(config_.always_on_top) {
    main_.owner = this;
    main_.label = main_webview_label(config_);
    for (const auto& c : config_.webviews) {
      auto page = std::make_unique<PageView>();
      page->owner = this;
      page->label = c.label;
      page->bounds = c.bounds;
      page->visible = c.visible;
      laid_over_.push_back(std::move(page));
    }
  }

  ~WebWindow() override {
    draw_hold_.stop();
    disconnect(main_);
    for (const auto& page : laid_over_) disconnect(*page);
    if (overlay_ != nullptr) g_signal_handlers_disconnect_by_data(overlay_, this);
    if (window_ != nullptr) gtk_widget_destroy(window_);
    release(main_);
    for (const auto& page : laid_over_) release(*page);
  }

  void build() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* win = GTK_WINDOW(window_);
    gtk_window_set_title(win, config_.title.c_str());
    gtk_window_set_default_size(win, config_.width, config_.height);
    limits_.resizable = config_.resizable;
    limits_.min = {config_.min_width, config_.min_height};
    limits_.max = {config_.max_width, config_.max_height};
    limits_.held = {config_.width, config_.height};
    apply_size_limits(win, limits_);
    // Positions, given and read, are those of the content, never of the
    // window manager's frame.
    gtk_window_set_gravity(win, GDK_GRAVITY_STATIC);
    // A window the user may not resize stays resizable for the toolkit,
    // held at its size by `apply_size_limits`: the toolkit keeps a window
    // it may not resize at least as large as its content's natural size,
    // and a web view's is never less than the view's current size, so the
    // program's own sizes could make such a window larger only.
    gtk_window_set_decorated(win, config_.decorations);
    gtk_window_set_keep_above(win, config_.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, config_.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, config_.skip_taskbar);
    if (config_.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    // Kept until the window maps, when the window manager is asked.
    if (config_.sticky) gtk_window_stick(win);
    if (config_.non_activating) {
      // A panel that shows over the application the user types in and
      // leaves the keyboard focus there.
      gtk_window_set_accept_focus(win, FALSE);
      gtk_window_set_focus_on_map(win, FALSE);
      gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    if (config_.transparent) {
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
        gtk_widget_set_visual(window_, rgba);
      }
      gtk_widget_set_app_paintable(window_, TRUE);
    }

    make_view(main_, config_.transparent);
    view_ = main_.view;
    page_ = GTK_WIDGET(view_);
    if (!laid_over_.empty()) {
      // The laid-over web views sit where their bounds say, whatever the
      // overlay would make of their own sizes.
      overlay_ = gtk_overlay_new();
      gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
      for (auto& page : laid_over_) {
        make_view(*page, false);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), GTK_WIDGET(page->view));
        gtk_widget_set_no_show_all(GTK_WIDGET(page->view), !page->visible);
      }
      g_signal_connect(overlay_, "get-child-position", G_CALLBACK(&WebWindow::on_child_position),
                       this);
      page_ = overlay_;
    }
    gtk_container_add(GTK_CONTAINER(window_), page_);

    g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&WebWindow::on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&WebWindow::on_focus_out), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&WebWindow::on_key_press), this);
    g_signal_connect(window_, "key-release-event", G_CALLBACK(&WebWindow::on_key_release), this);

    if (view_was_running_) {
      // The view's process runs already. Drawn in its window for the
      // first time, the view waits (up to half a second, the main loop
      // standing still) for that process to take its new size; a process
      // that has just committed a page answers only once the page is laid
      // out, and the page's files come through this very loop: about one
      // first opening in four stalled so, and one in twenty-four when the
      // page waited for the view's first drawing instead (a window made
      // hidden and shown by a later call loaded it when the loop was idle
      // in between). The page therefore loads at once, and the view draws
      // only once it has loaded, its files all served, and has drawn a
      // frame of its own (`DrawHold`).
      draw_hold_.hold(view_);
    }
    webkit_web_view_load_uri(view_, page_address(config_.url).c_str());
    for (std::size_t i = 0; i < laid_over_.size(); ++i) {
      webkit_web_view_load_uri(laid_over_[i]->view, page_address(config_.webviews[i].url).c_str());
    }
    if (config_.visible) show_as_made();
  }

  const WindowConfig& config() const override { return config_; }

  void show() override { on_main([this] { show_now(); }); }
  void hide() override {
    on_main([this] {
      if (visible_) let_go_of_keys(GTK_WINDOW(window_), backend_.user_times().latest());
      note_keys_given(GTK_WINDOW(window_), false);
      gtk_widget_hide(window_);
      visible_ = false;
      // A panel given the keys gives them up with its showing: shown
      // again, it leaves them where the user types.
      if (config_.non_activating) gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    });
  }
  bool is_visible() const override { return visible_; }
  void set_focus() override {
    on_main([this] {
      // A panel that shows without the keys takes them when asked: the
      // window manager gives the focus only to a window that accepts it.
      if (config_.non_activating) gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);
      note_keys_given(GTK_WINDOW(window_), true);
      bring_forward(GTK_WINDOW(window_), backend_.user_times().latest());
    });
  }
  bool is_focused() const override { return focused_; }
  void set_title(const std::string& title) override {
    on_main([&] { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); });
  }
  std::string title() const override {
    std::string title;
    on_main([&] {
      const char* t = gtk_window_get_title(GTK_WINDOW(window_));
      title = t != nullptr ? t : "";
    });
    return title;
  }
  void set_size(int width, int height) override {
    on_main([&] {
      if (!config_.resizable) {
        limits_.held = {width, height};
        apply_size_limits(GTK_WINDOW(window_), limits_);
      }
      gtk_window_resize(GTK_WINDOW(window_), std::max(width, 1), std::max(height, 1));
    });
  }
  void set_min_size(int width, int height) override {
    on_main([&] {
      limits_.min = {width, height};
      apply_size_limits(GTK_WINDOW(window_), limits_);
    });
  }
  void set_max_size(int width, int height) override {
    on_main([&] {
      limits_.max = {width, height};
      apply_size_limits(GTK_WINDOW(window_), limits_);
    });
  }
  void set_aspect_ratio(std::optional<double> ratio) override {
    on_main([&] {
      limits_.aspect_ratio = ratio;
      apply_size_limits(GTK_WINDOW(window_), limits_);
    });
  }
  void set_position(int x, int y) override {
    // The window's gravity is static: the window manager puts the content's
    // corner where asked and its frame around it, also for a window it has
    // not framed yet or frames anew after a hide.
    on_main([&] { move_window(GTK_WINDOW(window_), x, y); });
  }
  void center() override {
    on_main([this] { center_on_its_monitor(GTK_WINDOW(window_)); });
  }
  void set_always_on_top(bool on_top) override {
    on_main([&] { gtk_window_set_keep_above(GTK_WINDOW(window_), on_top); });
    always_on_top_ = on_top;
  }
  bool always_on_top() const override { return always_on_top_; }
  WindowState state() const override {
    WindowState state;
    on_main([&] {
      GdkWindow* gdk_window = gtk_widget_get_window(window_);
      if (gdk_window == nullptr) return;
      const GdkWindowState flags = gdk_window_get_state(gdk_window);
      state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
      state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
      state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    });
    return state;
  }
  void set_maximized(bool maximized) override {
    on_main([&] {
      if (maximized) {
        gtk_window_maximize(GTK_WINDOW(window_));
      } else {
        gtk_window_unmaximize(GTK_WINDOW(window_));
      }
    });
  }
  std::optional<std::uint64_t> native_id() const override {
    std::optional<std::uint64_t> id;
    on_main([&] {
      // A window made hidden has its desktop window once realised.
      gtk_widget_realize(window_);
      id = gtk::desktop_window_id(GTK_WINDOW(window_));
    });
    return id;
  }
  int scale_factor() const override {
    int scale = 1;
    on_main([&] { scale = gtk_widget_get_scale_factor(window_); });
    return scale;
  }
  void start_dragging() override {
    on_main([this] {
      GdkDisplay* display = gtk_widget_get_display(window_);
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
    });
  }
  void set_ignore_cursor_events(bool ignore) override {
    on_main([&] {
      shape_.ignore_cursor_events = ignore;
      apply_window_shape(window_, shape_);
    });
  }
  void set_shape(std::optional<std::vector<WindowGeometry>> shown,
                 std::optional<std::vector<WindowGeometry>> input) override {
    on_main([&] {
      shape_.shown = std::move(shown);
      shape_.input = std::move(input);
      apply_window_shape(window_, shape_);
    });
  }
  WindowGeometry geometry() const override {
    WindowGeometry g;
    on_main([&] {
      gtk_window_get_position(GTK_WINDOW(window_), &g.x, &g.y);
      gtk_window_get_size(GTK_WINDOW(window_), &g.width, &g.height);
    });
    return g;
  }

  void navigate(const std::string& url) override {
    const std::string address = page_address(url);
    on_main([&] {
      webkit_web_view_load_uri(view_, address.c_str());
    });
  }
  void set_navigation_policy(NavigationPolicy policy) override {
    on_main([&] { navigation_policy_ = std::move(policy); });
  }
  void set_parent(const Window* parent) override {
    const auto* web_parent = dynamic_cast<const WebWindow*>(parent);
    on_main([&] {
      gtk_window_set_transient_for(GTK_WINDOW(window_),
                                   web_parent != nullptr ? GTK_WINDOW(web_parent->window_) : nullptr);
    });
  }
  // Kept as the web view reports it rather than asked for: the log forwarder
  // asks from any thread, the main loop's waiters included.
  std::string url() const override {
    std::lock_guard lock(main_.url_mutex);
    return main_.url;
  }

  void deliver_event(std::string_view event, std::string_view payload) override {
    eval(event_script(event, payload));
  }
  // The bridge's dispatch drops an event its page has no listener for.
  bool hears_only_listened() const override { return true; }

  void eval(const std::string& script) override { eval_in(view_, script); }

  std::expected<void, ShellError> deliver_webview_event(std::string_view label, std::string_view event,
                                                        std::string_view payload) override {
    auto* page = find(label);
    if (page == nullptr) return std::unexpected(no_webview(label));
    eval_in(page->view, event_script(event, payload));
    return {};
  }

  // Runs `script` in the page of `target` without waiting for it.
  void eval_in(WebKitWebView* target, const std::string& script) {
    // The task holds its own reference: it may run after the window is gone.
    std::shared_ptr<WebKitWebView> view(WEBKIT_WEB_VIEW(g_object_ref(target)),
                                        [](WebKitWebView* v) { g_object_unref(v); });
    backend_.post([view, script] {
      webkit_web_view_evaluate_javascript(view.get(), script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }

  bool toggle_devtools() override {
    bool open = false;
    on_main([&] {
      WebKitSettings* settings = webkit_web_view_get_settings(view_);
      webkit_settings_set_enable_developer_extras(settings, TRUE);
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
      if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
        webkit_web_inspector_close(inspector);
      } else {
        webkit_web_inspector_show(inspector);
        open = true;
      }
    });
    return open;
  }

  void set_menu_bar(const std::vector<MenuItem>& items) override {
    on_main([&] {
      if (menu_bar_ != nullptr) destroy_replaced(menu_bar_);
      menu_bar_ = nullptr;
      if (items.empty()) return;
      if (box_ == nullptr) {
        // The page moves into a box below the bar the first time a window
        // has one; windows without a bar keep the page as their only child.
        box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        g_object_ref(page_);
        gtk_container_remove(GTK_CONTAINER(window_), page_);
        gtk_box_pack_end(GTK_BOX(box_), page_, TRUE, TRUE, 0);
        g_object_unref(page_);
        gtk_container_add(GTK_CONTAINER(window_), box_);
        gtk_widget_show(box_);
      }
      menu_bar_ = build_menu_bar(backend_, items);
      gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
    });
  }

  void popup_menu(const std::vector<MenuItem>& items, std::optional<std::pair<int, int>> at) override {
    on_main([&] { show_popup_menu(backend_, GTK_WIDGET(view_), items, at); });
  }

  std::expected<void, ShellError> navigate_webview(std::string_view label,
                                                   const std::string& url) override {
    auto* page = find(label);
    if (page == nullptr) return std::unexpected(no_webview(label));
    const std::string address = page_address(url);
    on_main([&] { webkit_web_view_load_uri(page->view, address.c_str()); });
    return {};
  }
  std::expected<std::string, ShellError> webview_url(std::string_view label) const override {
    const auto* page = find(label);
    if (page == nullptr) return std::unexpected(no_webview(label));
    std::lock_guard lock(page->url_mutex);
    return page->url;
  }
  std::expected<void, ShellError> set_webview_bounds(std::string_view label,
                                                     const WindowGeometry& bounds) override {
    auto* page = laid_over(label);
    if (page == nullptr) return std::unexpected(not_laid_over(label));
    on_main([&] {
      page->bounds = bounds;
      if (overlay_ != nullptr) gtk_widget_queue_resize(overlay_);
    });
    return {};
  }
  std::expected<WindowGeometry, ShellError> webview_bounds(std::string_view label) const override {
    if (label == main_.label) {
      const auto g = geometry();
      return WindowGeometry{0, 0, g.width, g.height};
    }
    auto* page = laid_over(label);
    if (page == nullptr) return std::unexpected(no_webview(label));
    WindowGeometry bounds;
    on_main([&] { bounds = page->bounds; });
    return bounds;
  }
  std::expected<void, ShellError> set_webview_visible(std::string_view label,
                                                      bool visible) override {
    auto* page = laid_over(label);
    if (page == nullptr) return std::unexpected(not_laid_over(label));
    on_main([&] {
      page->visible = visible;
      gtk_widget_set_no_show_all(GTK_WIDGET(page->view), !visible);
      if (visible) {
        gtk_widget_show(GTK_WIDGET(page->view));
      } else {
        gtk_widget_hide(GTK_WIDGET(page->view));
      }
    });
    return {};
  }
  std::expected<bool, ShellError> webview_visible(std::string_view label) const override {
    if (label == main_.label) return is_visible();
    auto* page = laid_over(label);
    if (page == nullptr) return std::unexpected(no_webview(label));
    bool visible = false;
    on_main([&] { visible = page->visible; });
    return visible;
  }
  std::expected<void, ShellError> focus_webview(std::string_view label) override {
    auto* page = find(label);
    if (page == nullptr) return std::unexpected(no_webview(label));
    on_main([&] { gtk_widget_grab_focus(GTK_WIDGET(page->view)); });
    return {};
  }

 private:
  void on_main(const std::function<void()>& task) const { backend_.invoke_sync(task); }

  static ShellError no_webview(std::string_view label) {
    return ShellError{ShellError::Kind::WebviewNotFound, std::string(label)};
  }
  ShellError not_laid_over(std::string_view label) const {
    if (label != main_.label) return no_webview(label);
    return ShellError{ShellError::Kind::Unsupported,
                      "the web view " + std::string(label) + " fills its window"};
  }

  PageView* laid_over(std::string_view label) const {
    for (const auto& page : laid_over_) {
      if (page->label == label) return page.get();
    }
    return nullptr;
  }
  PageView* find(std::string_view label) const {
    if (label == main_.label) return const_cast<PageView*>(&main_);
    return laid_over(label);
  }

  // Main thread: the web view with its own bridge, reporting to `page`.
  void make_view(PageView& page, bool transparent) {
    if (&page == &main_) {
      const TakenWebView taken = backend_.take_web_view(config_.label);
      page.view = taken.view;
      view_was_running_ = taken.running;
    } else {
      page.view = new_web_view();
    }
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(page.view);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tavrel",
                     G_CALLBACK(&WebWindow::on_message), &page);
    // Only the application's own page is asked to measure its painting.
    const std::string timeline = &page == &main_ ? config_.page_timeline : std::string();
    WebKitUserScript* bridge = webkit_user_script_new(
        bridge_script(page.token, page.label, timeline).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);

    g_object_set_data_full(G_OBJECT(page.view), "tavrel-window-label",
                           g_strdup(config_.label.c_str()), g_free);
    // The page's own label, and whether it fills the window: test builds
    // read a page laid over a window by its label (page_probe.h).
    g_object_set_data_full(G_OBJECT(page.view), "tavrel-page-label", g_strdup(page.label.c_str()),
                           g_free);
    g_object_set_data(G_OBJECT(page.view), "tavrel-fills-window", GINT_TO_POINTER(&page == &main_ ? 1 : 0));
    // The scheme's handler finds the answers this view's page may fetch.
    g_object_set_data_full(G_OBJECT(page.view), kHeldAnswersKey, new std::shared_ptr<HeldAnswers>(page.answers),
                           [](gpointer held) { delete static_cast<std::shared_ptr<HeldAnswers>*>(held); });
    // ... and the back end whose host serves its requests.
    g_object_set_data_full(G_OBJECT(page.view), kBackendLinkKey,
                           new std::shared_ptr<BackendLink>(backend_.link()),
                           [](gpointer link) { delete static_cast<std::shared_ptr<BackendLink>*>(link); });
    if (transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(page.view, &clear);
    }
    g_signal_connect(page.view, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), &page);
    g_signal_connect(page.view, "notify::uri", G_CALLBACK(&WebWindow::on_uri_changed), &page);
    g_signal_connect(page.view, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), &page);
    page.order = std::make_unique<InputOrder>(page.view, backend_.held_input());
  }

  static void disconnect(PageView& page) {
    if (page.view == nullptr) return;
    page.order.reset();
    g_signal_handlers_disconnect_by_data(page.view, &page);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(page.view),
                                         &page);
  }
  // The page's own reference to its web view, held from its making (before
  // any container held the view) to the window's end.
  static void release(PageView& page) {
    if (page.view == nullptr) return;
    g_object_unref(page.view);
    page.view = nullptr;
  }

  static gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                    gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    for (const auto& page : self->laid_over_) {
      if (GTK_WIDGET(page->view) != child) continue;
      allocation->x = page->bounds.x;
      allocation->y = page->bounds.y;
      allocation->width = std::max(page->bounds.width, 1);
      allocation->height = std::max(page->bounds.height, 1);
      return TRUE;
    }
    return FALSE;
  }

  // Keys go to the application first; what it takes never reaches the page.
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // A key held down sends presses without releases in between.
    const bool repeat = !self->held_keys_.insert(event->hardware_keycode).second;
    PageHost* host = self->backend_.host();
    if (host == nullptr) return FALSE;
    guint base = event->keyval;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(self->window_));
    (void)gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, static_cast<GdkModifierType>(0),
                                              event->group, &base, nullptr, nullptr, nullptr);
    const char* name = gdk_keyval_name(gdk_keyval_to_lower(base));
    PressedKey key{.key = name != nullptr ? name : "",
                   .shift = (event->state & GDK_SHIFT_MASK) != 0,
                   .control = (event->state & GDK_CONTROL_MASK) != 0,
                   .alt = (event->state & GDK_MOD1_MASK) != 0,
                   .super = (event->state & (GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD4_MASK)) != 0,
                   .repeat = repeat};
    return host->key_pressed(self->config_.label, key) ? TRUE : FALSE;
  }
  static gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
    static_cast<WebWindow*>(data)->held_keys_.erase(event->hardware_keycode);
    return FALSE;
  }

  // A window made shown comes for no action of the user's: when another
  // window of the program's has the keys (one the user opened as the
  // program came up, with a hot key), it comes up behind that one and
  // leaves them there, whatever time the user's last action carries.
  void show_as_made() {
    if (config_.non_activating || !keys_with_another_own_window(GTK_WINDOW(window_))) return show_now();
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_widget_show_all(window_);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), TRUE);
    visible_ = true;
  }

  void show_now() {
    if (config_.non_activating) {
      gtk_widget_show_all(window_);
    } else {
      // The time goes on the window before it maps: the window manager
      // reads it as the window appears, and the window asks to come
      // forward once it has.
      const std::uint32_t time = backend_.user_times().latest();
      come_forward_when_mapped(GTK_WINDOW(window_), time);
      gtk_widget_show_all(window_);
      gtk_window_present_with_time(GTK_WINDOW(window_), time != 0 ? time : GDK_CURRENT_TIME);
    }
    visible_ = true;
  }

  // Who sent a message: the page `page` shows now, in this window. Frames
  // inside it never reach here (they lack the token).
  CallOrigin origin(const PageView& page) const {
    return CallOrigin{config_.label, page.label, is_local_url(page.shown_url), page.shown_url};
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* page = static_cast<PageView*>(data);
    serve_page_message(value, reply,
                       MessageSource{.view = page->view, .token = page->token, .label = page->label,
                                     .origin = page->owner->origin(*page), .answers = page->answers},
                       page->owner->backend_.link());
    return TRUE;
  }

  // Every change of the page's address: a navigation asked for, a link
  // followed, a redirect.
  static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* page = static_cast<PageView*>(data);
    const std::string url = view_uri(view);
    // Only a move within the page on show (its fragment) is that page's.
    if (same_document(url, page->shown_url)) page->shown_url = url;
    std::lock_guard lock(page->url_mutex);
    page->url = url;
  }
  static std::string view_uri(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr ? uri : "";
  }

  // The engine asks before it loads a page in the view, for a redirect as
  // for a link or a new address; the filling view's policy answers.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* page = static_cast<PageView*>(data);
    WebWindow* self = page->owner;
    if (page != &self->main_ || !self->navigation_policy_) return FALSE;
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A copy: the policy may replace itself while it runs.
    const NavigationPolicy policy = self->navigation_policy_;
    if (policy(uri != nullptr ? uri : "") == Navigation::Stop) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // A page asking for a new window gets what the engine does without a
    // policy: nothing opens.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    webkit_policy_decision_use(decision);
    return TRUE;
  }

  // A new page (a load or reload) starts with nothing held. What pages
  // hold is kept by web view: a new page in one leaves the others' alone.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* page = static_cast<PageView*>(data);
    WebWindow* self = page->owner;
    if (event == WEBKIT_LOAD_COMMITTED) {
      page->shown_url = view_uri(page->view);
      // Answers of the page before are nobody's now.
      page->answers->clear();
      if (self->backend_.host() != nullptr) self->backend_.host()->page_loaded(page->label);
    }
    if (event == WEBKIT_LOAD_FINISHED) {
      if (page == &self->main_) self->draw_hold_.release_after_a_frame();
      self->backend_.page_settled();
    }
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // Windows live as long as the process: closing one only hides it.
    let_go_of_keys(GTK_WINDOW(widget), self->backend_.user_times().latest());
    gtk_widget_hide(widget);
    self->visible_ = false;
    self->report(WindowEvent::CloseRequested);
    return TRUE;
  }
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->focused_ = true;
    self->report(WindowEvent::Focused);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->focused_ = false;
    note_keys_given(GTK_WINDOW(self->window_), false);
    // Releases that happen elsewhere are not seen here.
    self->held_keys_.clear();
    self->report(WindowEvent::Blurred);
    return FALSE;
  }
  void report(WindowEvent event) {
    if (PageHost* host = backend_.host()) host->window_event(config_.label, event);
  }

  GtkBackend& backend_;
  const WindowConfig config_;
  PageView main_;
  std::vector<std::unique_ptr<PageView>> laid_over_;  // fixed once made
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;  // main_'s
  GtkWidget* page_ = nullptr;      // the filling view, or the overlay holding every view
  GtkWidget* overlay_ = nullptr;
  GtkWidget* box_ = nullptr;       // the page and its menu bar, once it has one
  GtkWidget* menu_bar_ = nullptr;  // main thread only
  std::set<guint16> held_keys_;    // main thread only
  bool view_was_running_ = false;  // main thread only
  DrawHold draw_hold_;             // main thread only
  SizeLimits limits_;              // main thread only
  NavigationPolicy navigation_policy_;  // main thread only
  WindowShape shape_;                   // main thread only
  std::atomic<bool> visible_{false};
  std::atomic<bool> focused_{false};
  std::atomic<bool> always_on_top_{false};
};

}  // namespace

std::expected<std::shared_ptr<Window>, ShellError> make_web_window(GtkBackend& backend,
                                                                   const WindowConfig& config) {
  // Widgets may only be destroyed on the main thread, but the last
  // reference to a window can be dropped anywhere (a command that looked it
  // up finishing on a worker): the deleter then hands the window back to the
  // main loop.
  static const std::thread::id main_thread = std::this_thread::get_id();
  std::shared_ptr<WebWindow> window(new WebWindow(backend, config), [](WebWindow* w) {
    if (std::this_thread::get_id() == main_thread) {
      delete w;
      return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](void* data) -> gboolean {
          delete static_cast<WebWindow*>(data);
          return G_SOURCE_REMOVE;
        },
        w, nullptr);
  });
  window->build();
  return window;
}

}  // namespace shell::gtk
