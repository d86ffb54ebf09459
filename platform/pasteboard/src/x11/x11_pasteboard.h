#pragma once

// The X11 clipboard: the CLIPBOARD selection. Writing makes this program
// the selection's owner, serving text, HTML, a file list (text/uri-list)
// and a PNG image to whoever asks; reading converts the selection of
// whoever owns it. One connection and one thread of its own serve both.
// A paste of ours that the user's content is put back over is still
// served, for a moment, to a program that read it once and reads it again
// for the same paste (a browser's page after the browser), or that asks
// with a time stamp from before the replacement.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "pasteboard/pasteboard.h"

namespace pasteboard::x11 {

class X11Pasteboard final : public Pasteboard {
 public:
  // `selection`: the X selection's name ("CLIPBOARD", "PRIMARY").
  explicit X11Pasteboard(std::string display_name, std::string selection = "CLIPBOARD");
  ~X11Pasteboard() override;
  X11Pasteboard(const X11Pasteboard&) = delete;
  X11Pasteboard& operator=(const X11Pasteboard&) = delete;

  std::expected<Contents, PasteboardError> read(unsigned kinds) override;
  std::expected<std::uint64_t, PasteboardError> write(const Contents& contents) override;
  std::expected<std::uint64_t, PasteboardError> write_over_paste(const Contents& contents) override;
  // Grows on every change of the selection's owner the X server reports
  // (XFixes), so also on copies between two other programs.
  std::uint64_t change_count() override;
  std::expected<std::vector<std::string>, PasteboardError> targets() override;
  std::expected<std::optional<std::string>, PasteboardError> read_target(std::string_view target) override;
  // Counts the requests for the content itself (not for its list of
  // forms).
  std::optional<std::uint64_t> times_taken() override;
  // By the window each request names as its requestor.
  std::optional<std::vector<Taker>> takers() override;
  // Through the manager's SAVE_TARGETS request; only for CLIPBOARD.
  bool hand_to_manager(std::uint64_t count) override;
  // Seen through XFixes, without a round trip.
  bool hands_over() override;

 private:
  struct Server;
  // Runs `task` on the server thread and waits for it; false when the
  // display cannot be reached.
  bool run(const std::function<void(Server&)>& task);

  const std::string display_name_;
  const std::string selection_;
  std::mutex start_mutex_;
  std::unique_ptr<Server> server_;
};

}  // namespace pasteboard::x11
