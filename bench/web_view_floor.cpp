// The toolkit's own share of a main process on X11: GTK and the web engine
// set up as the program sets them up (no GL driver in this process where
// there is no GPU, the pages painted on the CPU, the program's web view
// settings; the engine on the C library's heap where the bench sets
// "Malloc", as the shell has it in the program's main process) and one
// window of the main window's size showing a small page that calls this
// process through a script message with a reply, as the program's pages
// call it. Nothing of the program runs here: the memory this process holds
// is what any program showing a page this way holds. The program's memory
// bench (program_memory.cpp) starts it on its display and reads it as it
// reads the program, so that the program's own share on X11 is its figure
// less this one.
//
// Prints "ready" on its standard output once the page has loaded and its
// calls are answered; runs until it is signalled.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "egl_drivers.h"
#include "shell/web_engine.h"
#include "spare_web_view.h"

namespace {

// The main window's size.
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
// The page's calls: the program's main page makes some dozens at start.
constexpr int kCalls = 50;

constexpr char kPageStart[] = R"(<!doctype html><html><body><h1>Snippets</h1><ul>
<li>hello world</li><li>good morning</li><li>thank you</li></ul><script>
const calls = [];
for (let i = 0; i < )";
constexpr char kPageEnd[] = R"(; ++i) {
  calls.push(window.webkit.messageHandlers.floor.postMessage({cmd: "get", args: {n: i}}));
}
Promise.all(calls).then(() => { document.title = "ready"; });
</script></body></html>)";

gboolean answer(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), R"({"ok":true})");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

void title_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title == nullptr || std::strcmp(title, "ready") != 0) return;
  std::printf("ready\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (!shell::has_gpu_device("/dev/dri")) shell::gtk::keep_egl_drivers_out();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  // The program ends on SIGTERM through its main loop too.
  std::signal(SIGTERM, [](int) { std::_Exit(0); });

  WebKitWebView* view = shell::gtk::new_web_view();
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(answer), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(title_changed), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  const std::string page = kPageStart + std::to_string(kCalls) + kPageEnd;
  webkit_web_view_load_html(view, page.c_str(), "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
