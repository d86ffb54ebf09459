#pragma once

// The system's file and message dialogs. Each call waits until the user
// answers; call it from a worker thread, never from a thread the main loop
// waits on.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct FileDialogOptions {
  std::string title;
  std::filesystem::path folder;   // where it opens; empty: the system's choice
  std::string file_name;          // suggested name (save only)
  bool multiple = false;          // open only
  bool directory = false;         // choose folders instead of files (open only)
  std::vector<std::string> patterns;  // "*.png"; empty: every file
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen paths; nothing when the user cancels.
  virtual std::optional<std::vector<std::filesystem::path>> open(const FileDialogOptions& options) = 0;
  virtual std::optional<std::filesystem::path> save(const FileDialogOptions& options) = 0;
  // Shows a message until the user closes it.
  virtual void message(const std::string& title, const std::string& text) = 0;
  // Shows a message without waiting for it and without holding the other
  // windows; a notice still shown takes the new text and comes forward, so
  // there is one at most. Any thread.
  virtual void notice(const std::string& title, const std::string& text) = 0;
  // Asks the user to confirm `text` with OK or Cancel; true only for OK
  // (closing the dialog cancels).
  virtual bool confirm(const std::string& title, const std::string& text) = 0;
};

}  // namespace shell
