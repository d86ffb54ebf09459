#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk {

// A page's command answers too large to cross the message port as they are.
// An answer sent through the port becomes a string of the program's own
// script engine first, and the engine's collector then ran on the main loop
// now and then for as long as 200 ms after large answers. Such an answer is
// kept here instead, and the page fetches it once from its own scheme, under
// a name no other page can guess. Main thread only.
class HeldAnswers {
 public:
  // From this size on an answer is held; smaller ones go through the port.
  static constexpr std::size_t kFromBytes = 32 * 1024;
  // Answers kept at most, for pages that never fetch theirs (a page that
  // went away before its answer came); the oldest go first.
  static constexpr std::size_t kAtMost = 64;
  // Where held answers are fetched from on the application's scheme.
  static constexpr std::string_view kPath = "/.answer/";

  // An answer as it is fetched: its text, and where a long list's text may
  // be cut into lists of its records (`list_parts`), written as the
  // response's header says them; empty: it is read whole.
  struct Answer {
    std::string text;
    std::string parts;
    // `text` is raw bytes, served as such, not JSON.
    bool bytes = false;
  };

  // Keeps `answer`; answers the path the page fetches it from.
  std::string hold(Answer answer);
  // The answer kept at `path`, given up: a second fetch finds nothing.
  std::optional<Answer> take(std::string_view path);
  // Drops every answer (the view shows a new page).
  void clear() { held_.clear(); }

 private:
  struct Held {
    std::string path;
    Answer answer;
  };
  std::deque<Held> held_;  // oldest first; a few at a time, looked through
};

// The key under which a web view holds its page's answers, as a
// std::shared_ptr<HeldAnswers>.
inline constexpr char kHeldAnswersKey[] = "tavrel-held-answers";

// 128 random bits as 32 hexadecimal digits.
std::string random_token();

}  // namespace shell::gtk
