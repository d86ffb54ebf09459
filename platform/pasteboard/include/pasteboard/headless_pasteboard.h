#pragma once

// The in-memory clipboard for tests and machines without a display. Tests
// play another program with `copy_from_elsewhere` and read what was written.

#include <memory>
#include <vector>

#include "pasteboard/pasteboard.h"

namespace pasteboard {

class HeadlessPasteboard final : public Pasteboard {
 public:
  HeadlessPasteboard();
  ~HeadlessPasteboard() override;
  HeadlessPasteboard(const HeadlessPasteboard&) = delete;
  HeadlessPasteboard& operator=(const HeadlessPasteboard&) = delete;

  std::expected<Contents, PasteboardError> read(unsigned kinds) override;
  std::expected<std::uint64_t, PasteboardError> write(const Contents& contents) override;
  std::uint64_t change_count() override;
  std::expected<std::vector<std::string>, PasteboardError> targets() override;
  std::expected<std::optional<std::string>, PasteboardError> read_target(std::string_view target) override;

  // Another program copies `contents`.
  void copy_from_elsewhere(Contents contents);
  // While unreachable, every call but `change_count` fails.
  void set_reachable(bool reachable);

  // What the clipboard holds, and every write of this program in order.
  Contents contents() const;
  std::vector<Contents> writes() const;

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

}  // namespace pasteboard
