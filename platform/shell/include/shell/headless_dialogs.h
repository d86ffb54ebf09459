#pragma once

// The headless back end's dialogs. Nobody can answer a file dialog here, so
// every one is cancelled and kept with what it asked for; a confirmation is
// answered as the test scripted it, and cancelled when nothing was scripted.

#include <memory>
#include <string>
#include <vector>

#include "shell/dialogs.h"

namespace shell {

// A file dialog as it was asked for.
struct AskedFileDialog {
  bool save = false;  // else an open dialog
  FileDialogOptions options;

  bool operator==(const AskedFileDialog&) const = default;
};

class HeadlessDialogs : public Dialogs {
 public:
  HeadlessDialogs();
  ~HeadlessDialogs() override;

  std::optional<std::vector<std::filesystem::path>> open(const FileDialogOptions& options) override;
  std::optional<std::filesystem::path> save(const FileDialogOptions& options) override;
  void message(const std::string& title, const std::string& text) override;
  void notice(const std::string& title, const std::string& text) override;
  bool confirm(const std::string& title, const std::string& text) override;

  // The answer of the next confirmation not yet scripted; answers are used
  // in the order given.
  void answer_next_confirm(bool ok);
  // Every confirmation asked so far, as "title: text".
  std::vector<std::string> confirms_asked() const;
  // Every notice shown so far, as "title: text".
  std::vector<std::string> notices_shown() const;
  // Every file dialog asked for so far, in order.
  std::vector<AskedFileDialog> file_dialogs_asked() const;

 private:
  // The scripted answers and the questions, under their own lock.
  struct Guarded;
  const std::unique_ptr<Guarded> guarded_;
};

}  // namespace shell
