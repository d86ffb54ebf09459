#pragma once

// The system's file and message dialogs. Each call waits until the user
// answers; call it from a worker thread, never from a thread the main loop
// waits on.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// A named choice of file types the dialog offers, such as "PNG Image" for
// "png"; a file matches by its name's ending.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "png", "jpeg"

  bool operator==(const FileFilter&) const = default;
};

struct FileDialogOptions {
  std::string title;
  std::filesystem::path folder;   // where it opens; empty: the system's choice
  std::string file_name;          // suggested name (save only)
  bool multiple = false;          // open only
  bool directory = false;         // choose folders instead of files (open only)
  std::vector<FileFilter> filters;  // offered in this order, the first chosen; empty: every file

  bool operator==(const FileDialogOptions&) const = default;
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
