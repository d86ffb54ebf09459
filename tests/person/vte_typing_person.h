#pragma once

// What the scenarios typing on in xfce4-terminal share: the program started
// over two snippets, one of which presses a Tab after its first part, the
// terminal in front, and rounds of words typed on after each snippet
// without a pause, each checked as it shows.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/person.h"
#include "support/snippet_store.h"
#include "support/vte_terminal.h"

namespace tvl_person {

class VteTypingPersonTest : public PersonTest {
 protected:
  // What "qs1" puts in: past the length typed key by key, so that it is
  // pasted, as the terminal's reads of a paste are what these cases try.
  static constexpr std::string_view kSigned = "Best regards, Ann from the front desk";

  // Starts the program and the terminal; fails the test when the terminal
  // does not come to the front (call it inside ASSERT_NO_FATAL_FAILURE).
  // `asks`: the terminal asks before it pastes a text of several lines, as
  // it comes ("qm1" is one, two shell lines).
  void start_with_terminal(bool asks = false) {
    ASSERT_TRUE(tvl_x11_test::open_snippet_store_with(
        store_dir(),
        {{"qs1", std::string(kSigned)}, {"qt2", "to:%clavier&key=tab%end"}, {"qm1", "echo one\necho two"}}));
    start();
    terminal_.emplace(dir() / "terminal", asks);
    shell_ = terminal_->wait_in_front(display());
    ASSERT_NE(shell_, 0u) << terminal_->output();
    ASSERT_TRUE(focus(shell_));
  }

  // Four rounds of `typed` (" qs1 and qt2 more" unless given), each sent
  // by `type`; every word must show after the snippet before it, as
  // `shown` has them. The terminal kept as `picture`.
  void type_rounds(const std::function<void(std::string_view)>& type, const std::string& picture,
                   std::string_view typed = " qs1 and qt2 more",
                   std::optional<std::string> shown_each = std::nullopt) {
    using namespace std::chrono_literals;
    std::string shown;
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      // As a person looks before typing: the terminal still has the keys.
      ASSERT_EQ(tvl_x11_test::active_window(display()), shell_);
      type(typed);
      shown += shown_each ? *shown_each : " " + std::string(kSigned) + " and to:\tend more";
      EXPECT_TRUE(tvl_x11_test::eventually([&] { return terminal_->text() == shown; }, 20s))
          << "shows: " << terminal_->text() << "\n" << output();
      shown = terminal_->text();
    }
    screenshot(shell_, picture);
  }

  const tvl_x11_test::VteTerminal& terminal() const { return *terminal_; }
  ::Window shell() const { return shell_; }

 private:
  std::optional<tvl_x11_test::VteTerminal> terminal_;
  ::Window shell_ = 0;
};

}  // namespace tvl_person
