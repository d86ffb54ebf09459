/* Loaded by the web engine into each page's process (never into the
 * program): hands a byte answer the shell sends a page to that page's
 * bridge as a Uint8Array, in one message. Fetched from the application's
 * scheme instead, the engine read the bytes in pieces of 8 KiB, each a turn
 * of the program's main loop and a message to the page's process: about a
 * thousand for a monitor's pixels.
 *
 * The message (see page_bytes.cpp) is "tavrel-bytes" with (id, size, file):
 * the bytes are in a sealed file in memory, mapped here and copied once. The
 * bridge's `__bytes(id, array)` keeps the array until the command's reply
 * names the id. The reply to the shell says "taken" once the bridge has it,
 * and "refused" when the page holds no bridge (the shell then serves the
 * bytes from its scheme).
 *
 * Plain C and no sanitizer: the page's process is the engine's, built
 * without one. */
#define _GNU_SOURCE /* the file seals */
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>

#include <webkit2/webkit-web-extension.h>

static const char kMainFrameKey[] = "tavrel-main-frame";

/* The main frame's JavaScript context, as its window was last made. */
static JSCContext* main_context(WebKitWebPage* page) {
  WebKitFrame* frame = g_object_get_data(G_OBJECT(page), kMainFrameKey);
  return frame != NULL ? webkit_frame_get_js_context(frame) : NULL;
}

/* The bytes copied into an array the engine allocates, made natively (no
 * script of the page stands in for it): an array over memory the engine
 * did not allocate itself ended the page's process. */
static gboolean hand_over(JSCContext* context, const char* id, const void* data, gsize size) {
  JSCValue* bridge = jsc_context_get_value(context, "__TAVREL__");
  gboolean taken = FALSE;
  if (jsc_value_is_object(bridge) && jsc_value_object_has_property(bridge, "__bytes")) {
    JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
    gsize length = 0;
    void* into = array != NULL ? jsc_value_typed_array_get_data(array, &length) : NULL;
    if (array != NULL && length == size && (size == 0 || into != NULL)) {
      if (size > 0) memcpy(into, data, size);
      JSCValue* answer =
          jsc_value_object_invoke_method(bridge, "__bytes", G_TYPE_STRING, id, JSC_TYPE_VALUE, array, G_TYPE_NONE);
      taken = answer != NULL && jsc_value_is_boolean(answer) && jsc_value_to_boolean(answer);
      if (answer != NULL) g_object_unref(answer);
    }
    jsc_context_clear_exception(context);
    if (array != NULL) g_object_unref(array);
  }
  g_object_unref(bridge);
  return taken;
}

/* The file's bytes, when it is sealed against change at `size` bytes. */
static gboolean hand_over_file(JSCContext* context, const char* id, int fd, guint64 size) {
  const int seals = fcntl(fd, F_GET_SEALS);
  const int wanted = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  struct stat file;
  if (seals < 0 || (seals & wanted) != wanted || fstat(fd, &file) != 0 || (guint64)file.st_size != size) {
    return FALSE;
  }
  if (size == 0) return hand_over(context, id, NULL, 0);
  void* data = mmap(NULL, size, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return FALSE;
  const gboolean taken = hand_over(context, id, data, size);
  munmap(data, size);
  return taken;
}

static gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer unused) {
  (void)unused;
  if (g_strcmp0(webkit_user_message_get_name(message), "tavrel-bytes") != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  gboolean taken = FALSE;
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  if (parameters != NULL && files != NULL && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sth)"))) {
    const char* id = NULL;
    guint64 size = 0;
    gint32 index = -1;
    g_variant_get(parameters, "(&sth)", &id, &size, &index);
    const int fd = index >= 0 && index < g_unix_fd_list_get_length(files) ? g_unix_fd_list_get(files, index, NULL) : -1;
    JSCContext* context = fd >= 0 ? main_context(page) : NULL;
    if (context != NULL) {
      taken = hand_over_file(context, id, fd, size);
      g_object_unref(context);
    }
    if (fd >= 0) close(fd);
  }
  webkit_user_message_send_reply(message, webkit_user_message_new(taken ? "taken" : "refused", NULL));
  return TRUE;
}

static void on_window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer unused) {
  (void)world;
  (void)unused;
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data_full(G_OBJECT(page), kMainFrameKey, g_object_ref(frame), g_object_unref);
}

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer unused) {
  (void)extension;
  (void)unused;
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_cleared), NULL);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
