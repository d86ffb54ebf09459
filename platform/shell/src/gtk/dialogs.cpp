// File and message dialogs of GTK, run on the main thread while the caller
// waits. Each is kept above the program's window the user works in, and
// comes forward for the user's last action: without either, a window
// manager keeps it behind the window in front.
#include <gtk/gtk.h>

#include <string>

#include "gtk_backend.h"
#include "shell/dialogs.h"

namespace shell::gtk {
namespace {

// The pattern of the names ending in "." and `extension`, in any letter
// case: GTK's patterns tell case apart, and cameras and other systems name
// their files "IMG_0001.JPG".
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (lower || upper) {
      pattern += '[';
      pattern += static_cast<char>(lower ? c - 'a' + 'A' : c);
      pattern += static_cast<char>(upper ? c - 'A' + 'a' : c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';  // the character itself, not a wildcard
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(GtkBackend& backend) : backend_(backend) {}
  ~GtkDialogs() override {
    // A notice left on screen must not reach back into a gone object.
    if (shown_ != nullptr) {
      g_signal_handlers_disconnect_by_data(shown_, this);
      gtk_widget_destroy(shown_);
    }
  }

  std::optional<std::vector<std::filesystem::path>> open(const FileDialogOptions& options) override {
    std::optional<std::vector<std::filesystem::path>> chosen;
    backend_.invoke_sync([&] {
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          options.title.c_str(), focused_own_window(),
          options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
          nullptr, nullptr);
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_select_multiple(chooser, options.multiple);
      prepare(chooser, options);
      // Left to itself the chooser opens on its recent files, which hold no
      // folder, and a place typed there is only a search.
      if (options.directory && options.folder.empty()) gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        std::vector<std::filesystem::path> paths;
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* f = files; f != nullptr; f = f->next) {
          paths.emplace_back(static_cast<char*>(f->data));
        }
        g_slist_free_full(files, g_free);
        chosen = std::move(paths);
      }
      g_object_unref(dialog);
    });
    return chosen;
  }

  std::optional<std::filesystem::path> save(const FileDialogOptions& options) override {
    std::optional<std::filesystem::path> chosen;
    backend_.invoke_sync([&] {
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          options.title.c_str(), focused_own_window(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!options.file_name.empty()) gtk_file_chooser_set_current_name(chooser, options.file_name.c_str());
      prepare(chooser, options);
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(chooser)) {
          chosen = std::filesystem::path(name);
          g_free(name);
        }
      }
      g_object_unref(dialog);
    });
    return chosen;
  }

  bool confirm(const std::string& title, const std::string& text) override {
    bool confirmed = false;
    backend_.invoke_sync([&] {
      GtkWidget* dialog = gtk_message_dialog_new(focused_own_window(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                 GTK_BUTTONS_OK_CANCEL, "%s", title.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
      // Enter must not destroy anything by accident: Cancel is the default.
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      come_forward_when_mapped(GTK_WINDOW(dialog), backend_.user_times().latest());
      confirmed = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
      gtk_widget_destroy(dialog);
    });
    return confirmed;
  }

  void message(const std::string& title, const std::string& text) override {
    backend_.invoke_sync([&] {
      GtkWidget* dialog = gtk_message_dialog_new(focused_own_window(), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                 GTK_BUTTONS_OK, "%s", title.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
      come_forward_when_mapped(GTK_WINDOW(dialog), backend_.user_times().latest());
      gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
    });
  }

  void notice(const std::string& title, const std::string& text) override {
    backend_.invoke_sync([&] {
      if (shown_ == nullptr) {
        // Beside the windows, not over them: the person may go on working
        // and close it when they like.
        shown_ = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                        "%s", title.c_str());
        gtk_window_set_modal(GTK_WINDOW(shown_), FALSE);
        g_signal_connect(shown_, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer) {
                           gtk_widget_destroy(GTK_WIDGET(dialog));
                         }), nullptr);
        g_signal_connect(shown_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                           static_cast<GtkDialogs*>(self)->shown_ = nullptr;
                         }), this);
      } else {
        g_object_set(shown_, "text", title.c_str(), nullptr);
      }
      gtk_window_set_title(GTK_WINDOW(shown_), title.c_str());
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(shown_), "%s", text.c_str());
      come_forward_when_mapped(GTK_WINDOW(shown_), backend_.user_times().latest());
      gtk_widget_show_all(shown_);
      gtk_window_present(GTK_WINDOW(shown_));
    });
  }

 private:
  static void prepare(GtkFileChooser* chooser, const FileDialogOptions& options) {
    if (!options.folder.empty()) gtk_file_chooser_set_current_folder(chooser, options.folder.c_str());
    // The chooser shows the first filter added until the user picks another.
    for (const auto& named : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, named.name.c_str());
      for (const auto& extension : named.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
  }

  GtkBackend& backend_;
  // The notice on screen, or null. Main thread.
  GtkWidget* shown_ = nullptr;
};

}  // namespace

std::unique_ptr<Dialogs> make_dialogs(GtkBackend& backend) { return std::make_unique<GtkDialogs>(backend); }

}  // namespace shell::gtk
