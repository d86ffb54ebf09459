// The executor's actions against the in-memory desktop on a virtual clock:
// the exact events, pauses and clipboard writes of each output, and the
// release of the guards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "executor_test_support.h"
#include "keyboard_test_support.h"
#include "kept_clipboard.h"
#include "listener.h"
#include "orvane_utils/text.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::keyboard::executor {
namespace {

using pasteboard::Contents;
using test::backspaces;
using test::ctrl_v;
using test::config;
using test::seq;
using testing::ElementsAre;

// An expansion of `content`, which `contents` holds as the snippet's file.
action::Expand expand(test::StoredContents& contents, std::string abbr_prefix, std::string content,
                      bool need_trigger_key = false) {
  action::Expand a{.config = std::make_shared<const tvl_models::Config>(config()), .entry = test::make_entry({.abbr_prefix = abbr_prefix,
                                                                 .need_trigger_key = need_trigger_key})};
  contents.put(a.entry, std::move(content));
  test::edit(a.entry, [&](auto& f) { f.env = "plain"; });
  a.input_abbr = abbr_prefix;
  // A trigger key expands it: the space after it is in the text.
  if (need_trigger_key) a.typed_after = " ";
  return a;
}

// A renderer that hands out a fixed rendering for any content.
EnginePorts rendering(RenderedContent fixed) {
  EnginePorts ports;
  ports.render = [fixed](std::string_view, std::string_view, const std::optional<std::string>&,
                         const std::vector<tvl_models::CustomRuntime>&) -> std::expected<RenderedContent, std::string> {
    return fixed;
  };
  return ports;
}

TEST(Expand, DeletesTheAbbreviationAndTriggerKeyPastesAndGivesTheClipboardBack) {
  test::ExecutorRig rig;
  rig.board.inner.copy_from_elsewhere(Contents{.text = "user's", .html = "<i>user's</i>"});
  rig.executor.execute_expand(expand(rig.contents, "sig", "Best regards", true));
  EXPECT_EQ(rig.timeline.take(), seq("clip Best regards", backspaces(4), "sleep 40", ctrl_v()));
  // Output is over: detection and the toolbar events stay off until the
  // guards' release, 238 ms later, and the clipboard comes back at 219 ms.
  EXPECT_TRUE(rig.listener.detector_paused());
  EXPECT_TRUE(rig.listener.emit_suppressed());
  EXPECT_THAT(rig.pacer.pending_delays(), ElementsAre(219, 238, 238));
  EXPECT_EQ(rig.board.inner.contents().text, "Best regards");
  rig.pacer.run_delayed();
  EXPECT_EQ(rig.board.inner.contents(), pasteboard::as_transient(Contents{.text = "user's", .html = "<i>user's</i>"}));
  EXPECT_FALSE(rig.listener.detector_paused());
  EXPECT_FALSE(rig.listener.emit_suppressed());
}

TEST(Expand, DeletesOneBackspacePerCharacterTypedAndGivesBackWhatIsKept) {
  struct Case {
    std::string abbr_prefix;
    bool need_trigger_key;
    bool keep_trigger_key;
    std::string typed_after;  // the key typed after the abbreviation, in the text
    int backspaces;
    std::string pasted;
  };
  const Case cases[] = {
      {"sig", true, false, " ", 4, "out"},
      {"sig", true, true, " ", 4, "out "},   // the kept trigger key comes after the snippet
      {"sig", true, false, "\n", 4, "out"},  // a Return trigger key goes with the abbreviation
      {"sig", false, false, "", 3, "out"},
      {"sig", false, false, " ", 4, "out "},  // a key rolled over onto the last letter is the user's
      {"\xC3\xA4\xC3\xB6\xC3\xBC", false, false, "", 3, "out"},     // three umlauts, six bytes
      {";;\xC3\xA4\xC3\xB6\xC3\xBC", false, false, "", 5, "out"},   // a group prefix adds its own
      {"\xF0\x9F\x98\x80x", true, false, " ", 3, "out"},             // an emoji is one character
  };
  for (const auto& c : cases) {
    test::ExecutorRig rig;
    auto a = expand(rig.contents, c.abbr_prefix, "out", c.need_trigger_key);
    a.typed_after = c.typed_after;
    tvl_models::Config changed = *a.config;
    changed.keep_trigger_key = c.keep_trigger_key;
    a.config = std::make_shared<const tvl_models::Config>(std::move(changed));
    rig.executor.execute_expand(a);
    EXPECT_EQ(rig.timeline.take(), seq("clip " + c.pasted, backspaces(c.backspaces), "sleep 40", ctrl_v()))
        << c.abbr_prefix << " then \"" << c.typed_after << "\"";
  }
}

TEST(Expand, ASnippetThatCannotRenderLeavesTheTypedTextAlone) {
  test::LogLines log;
  test::ExecutorRig rig;
  rig.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
  auto a = expand(rig.contents, "sig", "print(1)");
  test::edit(a.entry, [&](auto& f) { f.env = "python"; });
  rig.executor.execute_expand(a);
  EXPECT_TRUE(rig.timeline.take().empty());
  EXPECT_EQ(log.count("[Executor] Code execution failed: "), 1u);
  // No restore: nothing was written. Both guards still come off.
  EXPECT_THAT(rig.pacer.pending_delays(), ElementsAre(238, 238));
  rig.pacer.run_delayed();
  EXPECT_FALSE(rig.listener.detector_paused());
  EXPECT_EQ(rig.board.inner.contents().text, "user's");
  EXPECT_TRUE(rig.board.inner.writes().empty());
}

// A short snippet of plain text is typed key by key: the clipboard stays
// the user's, owned by the program they copied from, so a kill of this one
// takes nothing along. Anything else still pastes and gives it back.
TEST(Expand, AShortPlainSnippetIsTypedAndLeavesTheClipboardAlone) {
  const auto click = [](std::string key) {
    return seq("+" + key, "sleep 5", "sleep 5", "-" + key, "sleep 5");
  };
  const auto left = std::vector<std::string>{"+LeftArrow", "sleep 10", "-LeftArrow", "sleep 10"};
  struct Case {
    std::string what;
    std::string text;
    std::string env = "plain";
    bool chosen = false;                     // a paste key chosen for the application
    std::optional<std::size_t> cursor;       // the caret's place, from the end
    std::vector<std::string> typed;          // the keys after the deletion; empty: pasted
  };
  const Case cases[] = {
      {.what = "plain and short", .text = "Hi 2",
       .typed = seq("+ShiftLeft", "sleep 5", click("KeyH"), "-ShiftLeft", "sleep 5", click("KeyI"), click("Space"),
                    click("Num2"))},
      {.what = "the caret goes back after typing", .text = "ab", .cursor = 1,
       .typed = seq(click("KeyA"), click("KeyB"), "sleep 50", left)},
      {.what = "past the limit", .text = std::string(kTypedSnippetLimit + 1, 'x')},
      {.what = "two lines", .text = "line one\nline two"},
      {.what = "rich", .text = "<b>hi</b>", .env = "rich"},
      {.what = "the application's own paste key", .text = "hi", .chosen = true},
  };
  for (const auto& c : cases) {
    test::ExecutorRig rig(rendering(RenderedContent{.cursor_from_end = c.cursor, .text = c.text, .template_text = c.text}));
    rig.hook.inner.set_keyboard(test::us_keyboard);
    const Contents users{.text = "user's line"};
    rig.board.inner.copy_from_elsewhere(users);
    const auto count = rig.board.inner.change_count();
    auto a = expand(rig.contents, "sig", c.text, true);
    test::edit(a.entry, [&](auto& f) { f.env = c.env; });
    a.paste_key = PasteKey::ControlV;
    a.paste_key_chosen = c.chosen;
    rig.executor.handle(std::move(a));
    const auto events = rig.timeline.take();
    rig.pacer.run_delayed();
    if (!c.typed.empty()) {
      EXPECT_EQ(events, seq(backspaces(4), c.typed)) << c.what;
      // Never read, never written, so never owned: the change count tells.
      EXPECT_EQ(rig.board.reads, 0) << c.what;
      EXPECT_TRUE(rig.board.inner.writes().empty()) << c.what;
      EXPECT_EQ(rig.board.inner.change_count(), count) << c.what;
      EXPECT_EQ(rig.board.inner.contents(), users) << c.what;
    } else {
      EXPECT_THAT(events, testing::IsSupersetOf(ctrl_v())) << c.what;
      EXPECT_FALSE(rig.board.inner.writes().empty()) << c.what;
      EXPECT_EQ(rig.board.inner.contents().text, users.text) << c.what;
    }
    EXPECT_FALSE(rig.listener.detector_paused()) << c.what;
  }
}

TEST(Expand, ACopyMadeAfterThePasteIsNotOverwritten) {
  test::ExecutorRig rig;
  rig.board.inner.copy_from_elsewhere(Contents{.text = "old"});
  rig.executor.execute_expand(expand(rig.contents, "sig", "text"));
  rig.board.inner.copy_from_elsewhere(Contents{.text = "copied meanwhile"});
  rig.pacer.run_delayed();
  EXPECT_EQ(rig.board.inner.contents().text, "copied meanwhile");
}

// Killed at any moment once its first write is out, the program would take
// the user's clipboard along: by every paste, what the user had is kept for
// the next start, the second expansion before the restore included, and
// stays kept while the content put back is the program's. Once the user
// copies anew, the clipboard is another program's, and nothing is kept.
TEST(Expand, TheUsersClipboardIsKeptFromThePasteOnUntilTheUserCopiesAnew) {
  tvl_testing::TempDir dir;
  const auto file = dir / "kept-clipboard";
  test::ExecutorRig rig;
  clipboard::KeptClipboard kept(file);
  rig.clipboard.set_keeper(&kept);
  const auto kept_now = [&]() -> std::optional<clipboard::SnapshotContent> {
    clipboard::KeptClipboard next_start(file);
    auto earlier = next_start.take_earlier();
    if (!earlier) return std::nullopt;
    return earlier->content;
  };
  std::vector<std::optional<clipboard::SnapshotContent>> at_pastes;
  rig.hook.on_paste = [&] { at_pastes.push_back(kept_now()); };
  const std::optional<clipboard::SnapshotContent> users = clipboard::content::Text{"user's"};
  rig.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
  rig.executor.execute_expand(expand(rig.contents, "sig", "first"));
  rig.executor.execute_expand(expand(rig.contents, "adr", "second"));
  EXPECT_THAT(at_pastes, ElementsAre(users, users));
  rig.pacer.run_delayed();
  ASSERT_EQ(rig.board.inner.contents().text, "user's");
  EXPECT_EQ(kept_now(), users);

  rig.executor.execute_expand(expand(rig.contents, "sig", "third"));
  EXPECT_EQ(kept_now(), users);
  rig.board.inner.copy_from_elsewhere(Contents{.text = "copied meanwhile"});
  rig.pacer.run_delayed();
  EXPECT_EQ(kept_now(), std::nullopt);
}

// Once the user's content is back, it goes over to the clipboard manager,
// but only after the late reads of the paste it replaced; a write of a
// paste begun meanwhile is never handed over, and that paste's own restore
// hands over in its turn.
TEST(Expand, TheUsersContentPutBackGoesToTheClipboardManagerOnceThePastesLateReadsAreOver) {
  using namespace std::chrono_literals;
  test::ExecutorRig rig;
  rig.board.manager = true;
  rig.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
  rig.executor.execute_expand(expand(rig.contents, "sig", "first"));
  rig.pacer.advance(219ms);
  ASSERT_EQ(rig.board.inner.contents().text, "user's");
  const auto restored = rig.board.inner.change_count();
  rig.pacer.advance(1100ms);
  EXPECT_THAT(rig.board.handed, ElementsAre());
  rig.pacer.advance(200ms);
  EXPECT_THAT(rig.board.handed, ElementsAre(restored));
  EXPECT_NE(rig.board.inner.change_count(), restored) << "the manager holds it";

  // The next restore's hand-over falls within the paste after it.
  rig.executor.execute_expand(expand(rig.contents, "sig", "second"));
  rig.pacer.advance(219ms);
  ASSERT_EQ(rig.board.inner.contents().text, "user's");
  rig.pacer.advance(900ms);
  rig.executor.execute_expand(expand(rig.contents, "sig", "third"));
  rig.pacer.advance(219ms);
  ASSERT_EQ(rig.board.inner.contents().text, "user's");
  const auto third_restored = rig.board.inner.change_count();
  rig.pacer.advance(400ms);
  EXPECT_THAT(rig.board.handed, ElementsAre(restored));
  rig.pacer.advance(1000ms);
  EXPECT_THAT(rig.board.handed, ElementsAre(restored, third_restored));
  EXPECT_EQ(rig.board.inner.contents().text, "user's");
}

TEST(Expand, TheRestoreWaitsUntilTheApplicationTookThePaste) {
  test::ExecutorRig rig;
  rig.board.taken = 0;
  rig.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
  rig.executor.execute_expand(expand(rig.contents, "sig", "text"));
  rig.pacer.run_delayed();
  // Not taken at 219 ms: asked again 50 ms later.
  EXPECT_THAT(rig.pacer.pending_delays(), ElementsAre(50));
  EXPECT_EQ(rig.board.inner.contents().text, "text");
  rig.board.taken = 1;
  rig.pacer.run_delayed();
  EXPECT_EQ(rig.board.inner.contents().text, "user's");

  // Never taken: restored all the same after two seconds.
  rig.board.taken = 0;
  rig.executor.execute_expand(expand(rig.contents, "sig", "again"));
  int rounds = 0;
  while (!rig.pacer.pending_delays().empty() && rounds < 100) {
    rig.pacer.run_delayed();
    ++rounds;
  }
  EXPECT_EQ(rounds, 1 + (2000 - 219 + 49) / 50);
  EXPECT_EQ(rig.board.inner.contents().text, "user's");
}

// A program that read each paste twice in a moment (a browser: as
// Control+V comes in, and its page after) has taken the next one only at
// its second read, however late; one seen reading once at its first; one
// that read a paste many times in a moment at its fourth. One that read
// twice over a long time (polling, or a paste again) tells nothing, and
// has taken it at its first read, as a program not seen before.
TEST(Expand, TheRestoreWaitsForAsManyReadsAsTheProgramTookForAPasteBefore) {
  const auto read = [](std::uint64_t times, int first_ms, int last_ms) {
    using Time = std::chrono::steady_clock::time_point;
    return std::vector<pasteboard::Taker>{{.window = 7,
                                           .times = times,
                                           .first = Time(std::chrono::milliseconds(first_ms)),
                                           .last = Time(std::chrono::milliseconds(last_ms))}};
  };
  const struct {
    const char* name;
    std::vector<pasteboard::Taker> before;
    std::uint64_t enough;
    bool seen;  // it counts as seen reading a paste
  } cases[] = {
      {"twice in a moment", read(2, 0, 4), 2, true},
      {"once", read(1, 0, 0), 1, true},
      {"twice, far apart", read(2, 0, 300), 1, false},
      {"ten times in a moment", read(10, 0, 40), 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExecutorRig rig;
    rig.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
    rig.board.readers = c.before;
    rig.executor.execute_expand(expand(rig.contents, "sig", "first"));
    for (int round = 0; round < 100 && !rig.pacer.pending_delays().empty(); ++round) rig.pacer.run_delayed();
    ASSERT_EQ(rig.board.inner.contents().text, "user's");

    rig.board.readers = std::vector<pasteboard::Taker>{};
    rig.executor.execute_expand(expand(rig.contents, "sig", "second"));
    rig.pacer.run_delayed();
    EXPECT_EQ(rig.board.inner.contents().text, "second") << "restored before any read";
    for (std::uint64_t times = 1; times < c.enough; ++times) {
      rig.board.readers = read(times, 0, 0);
      rig.pacer.run_delayed();
      EXPECT_EQ(rig.board.inner.contents().text, "second") << "restored after " << times << " reads";
    }
    // However late the last read comes, the clipboard goes back, a moment
    // after it from a program seen before (a browser's page still looks
    // at the clipboard then), at once from one that tells nothing.
    rig.board.readers = read(c.enough, 0, static_cast<int>(rig.pacer.elapsed().count()));
    rig.pacer.run_delayed();
    EXPECT_EQ(rig.board.inner.contents().text, c.seen ? "second" : "user's") << "as the last read came";
    rig.pacer.advance(Executor::kQuietBeforeRestore);
    EXPECT_EQ(rig.board.inner.contents().text, "user's");
  }
}

// The reads of one window, each this many milliseconds after the paste.
std::vector<test::ScriptedRead> scripted_reads(std::initializer_list<int> at) {
  std::vector<test::ScriptedRead> out;
  for (const int ms : at) out.push_back({.window = 7, .at = std::chrono::milliseconds(ms)});
  return out;
}

// A program not seen taking a paste before: its first read may be a
// browser's own, as the paste shortcut comes in, the page's read still to
// come, late when the page is busy; the clipboard serves that late read
// the paste it replaced. Whatever writes the clipboard next (the restore,
// the segment after a key, the next output taking the restore over, a
// voice insertion's restore) comes once it has read the paste once, as
// for a program that reads a paste only once (most do): waiting for a
// second read that never comes held the next write, and the user's keys
// typed meanwhile, a second (a snippet's own key waits for it at most
// 100 ms, once). What it read is learnt for the next paste; the user's
// keys follow the paste at its first read.
TEST(Expand, AProgramNotSeenBeforeGetsTheClipboardBackAfterItsFirstRead) {
  using std::chrono::milliseconds;
  const auto reads = scripted_reads;
  std::vector<test::ScriptedRead> polling;
  for (int ms = 1; ms < 3000; ms += 5) polling.push_back({.window = 9, .at = milliseconds(ms), .asks = true});
  enum class Then { Restore, NextSegment, NextOutput, Insert };
  struct Paste {
    std::vector<test::ScriptedRead> reads;
    long written_from;  // the clipboard's next write, ms after the paste shortcut
    long written_by;
  };
  const struct {
    const char* name;
    Then then;
    Paste first;
    Paste next;
  } cases[] = {
      {"one read (an editor)", Then::Restore, {reads({1}), 219, 300}, {reads({1}), 219, 300}},
      // Back a moment after the late read: the page still looks then.
      {"two reads 30 ms apart: twice is learnt", Then::Restore, {reads({1, 31}), 219, 300},
       {reads({1, 600}), 650, 660}},
      {"a late second read (a busy page) is not waited for", Then::Restore, {reads({1, 600}), 219, 300},
       {reads({1, 650}), 219, 300}},
      {"a second read after a second", Then::Restore, {reads({1, 1500}), 219, 300}, {reads({1, 600}), 219, 300}},
      {"a program polling the clipboard is not waited for", Then::Restore, {polling, 219, 300}, {polling, 219, 300}},
      // The snippet's key waited for a second read the first time, at most
      // 100 ms; learnt as reading once, it is not waited for again.
      {"the segment after a key into a busy page", Then::NextSegment, {reads({1, 600}), 145, 160},
       {reads({1, 600}), 45, 60}},
      {"the segment after a key into an editor", Then::NextSegment, {reads({1}), 145, 160}, {reads({1}), 45, 60}},
      {"the next output taking the restore over, into a busy page", Then::NextOutput, {reads({1, 600}), 50, 60},
       {reads({1, 600}), 50, 60}},
      {"a voice insertion's restore, into a busy page", Then::Insert, {reads({1, 600}), 150, 160},
       {reads({1, 600}), 150, 160}},
      {"a voice insertion into an editor", Then::Insert, {reads({1}), 150, 160}, {reads({1}), 150, 160}},
  };
  // "Name:", a Tab, "Address".
  const std::string form = "Name:{key:tab}Address";
  const RenderedContent with_key{
      .text = form, .keystroke_vars = {KeystrokeToken{5, 14, "tab", std::nullopt}}, .template_text = form};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExecutorRig rig(c.then == Then::NextSegment ? rendering(with_key) : EnginePorts{});
    rig.hook.holds = true;
    rig.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
    for (const auto& [paste, text] : {std::pair{&c.first, "first"}, std::pair{&c.next, "next"}}) {
      SCOPED_TRACE(text);
      rig.script_reads(paste->reads);
      const std::size_t pastes_before = rig.pastes.size();
      if (c.then == Then::Insert) {
        EXPECT_EQ(rig.executor.insert_text_at_foreground(text), InsertOutcome::Inserted);
      } else {
        rig.executor.execute_expand(expand(rig.contents, "sig", text));
        if (c.then == Then::NextOutput) {
          rig.pacer.advance(milliseconds(50));
          rig.executor.execute_expand(expand(rig.contents, "sig", "then"));
        }
        const auto timeline = rig.timeline.take();
        EXPECT_EQ(std::ranges::count(timeline, "keys given back"), c.then == Then::NextOutput ? 2 : 1);
        EXPECT_LE(rig.pacer.now() - rig.last_paste, milliseconds(20)) << "keys held past the first read";
      }
      rig.pacer.advance(milliseconds(3000));
      EXPECT_EQ(rig.board.inner.contents().text, "user's");
      ASSERT_GT(rig.pastes.size(), pastes_before);
      const auto pasted = rig.pastes[pastes_before];
      const auto next_write = std::ranges::upper_bound(rig.board.written_at, pasted);
      ASSERT_NE(next_write, rig.board.written_at.end()) << "nothing written after the paste";
      const long written = std::chrono::duration_cast<milliseconds>(*next_write - pasted).count();
      EXPECT_GE(written, paste->written_from);
      EXPECT_LE(written, paste->written_by);
      EXPECT_NE(std::ranges::find(rig.board.written_over_paste_at, *next_write), rig.board.written_over_paste_at.end())
          << "not written over the paste: a late read of it gets what replaced it";
    }
  }
}

// With nothing copied, the restore leaves the paste where it is: it is
// over, as one put back is, and the next output's paste does not go over
// it (a program's read of the next paste got the one before); the parts
// of one output still go over each other's.
TEST(Expand, ThePasteAfterOneLeftOnAnEmptyClipboardGoesOverNoPaste) {
  using std::chrono::milliseconds;
  const std::string form = "Name:{key:tab}Address";
  const RenderedContent with_key{
      .text = form, .keystroke_vars = {KeystrokeToken{5, 14, "tab", std::nullopt}}, .template_text = form};
  const struct {
    const char* name;
    bool parts;  // pasted in two parts, a key between them
  } cases[] = {{"one paste", false}, {"two parts", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExecutorRig rig(c.parts ? rendering(with_key) : EnginePorts{});
    rig.hook.holds = true;
    rig.script_reads(scripted_reads({1}));
    for (const char* text : {"first", "second"}) {
      SCOPED_TRACE(text);
      const std::size_t pastes_before = rig.pastes.size();
      rig.executor.execute_expand(expand(rig.contents, "sig", text));
      EXPECT_LE(rig.pacer.now() - rig.last_paste, milliseconds(20)) << "keys held past the first read";
      rig.pacer.advance(milliseconds(3000));
      ASSERT_EQ(rig.pastes.size() - pastes_before, c.parts ? 2U : 1U);
      // Whether the write pasted by the output's `paste`-th paste went over
      // a paste.
      const auto over = [&](std::size_t paste) {
        const auto after = std::ranges::upper_bound(rig.board.written_at, rig.pastes[pastes_before + paste]);
        EXPECT_NE(after, rig.board.written_at.begin());
        return std::ranges::find(rig.board.written_over_paste_at, *std::prev(after)) !=
               rig.board.written_over_paste_at.end();
      };
      EXPECT_FALSE(over(0)) << "the output's first paste went over the one left";
      if (c.parts) {
        EXPECT_TRUE(over(1)) << "the second part went over no paste";
      }
    }
  }
}

// Past two seconds the restore asks the application in front: one still
// busy with the paste's keys keeps the paste on the clipboard (at most ten
// seconds); one that answered and took nothing gets its clipboard back a
// moment later, as does one that cannot be asked. One that was busy first
// is given as long again once it answers, at most two seconds more: the
// keys it held come back to it together, the paste's among them.
TEST(Expand, TheRestoreWaitsForAnApplicationStillBusyWithThePaste) {
  using keyhook::FocusedAnswer;
  using std::chrono::milliseconds;
  const struct {
    const char* name;
    int busy;  // questions answered busy first
    FocusedAnswer then;
    int takes_at_question;  // 0: never
    std::optional<milliseconds> takes_after_answer;
    int questions;
    // When the clipboard comes back after the answer, at least and at most.
    std::optional<std::pair<milliseconds, milliseconds>> restored_after_answer;
  } cases[] = {
      {"busy, then takes it", 1000, FocusedAnswer::Busy, 5, std::nullopt, 5, std::nullopt},
      // From 2,019 ms: each round a question of 200 ms and a retry of 50 ms
      // until 10 s.
      {"busy throughout", 1000, FocusedAnswer::Busy, 0, std::nullopt, 32, std::nullopt},
      {"answers and never takes it", 0, FocusedAnswer::Answered, 0, std::nullopt, 1,
       std::pair{milliseconds{100}, milliseconds{150}}},
      {"cannot be asked", 0, FocusedAnswer::CannotAsk, 0, std::nullopt, 1, std::nullopt},
      // Busy from its first question, 2,019 ms, to its fifth, 3,019 ms.
      {"busy a second, answers, takes it 700 ms later", 4, FocusedAnswer::Answered, 0, milliseconds{700}, 5,
       std::nullopt},
      {"busy a second, answers and never takes it", 4, FocusedAnswer::Answered, 0, std::nullopt, 5,
       std::pair{milliseconds{1000}, milliseconds{1050}}},
      // Busy 2,019 to 7,019 ms: two seconds more at most.
      {"busy five seconds, answers and never takes it", 20, FocusedAnswer::Answered, 0, std::nullopt, 21,
       std::pair{milliseconds{2000}, milliseconds{2050}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExecutorRig rig;
    rig.board.taken = 0;
    rig.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
    int questions = 0;
    std::optional<milliseconds> answered_at;
    std::optional<milliseconds> restored_at;
    bool restored_before_taken = false;
    rig.hook.answer = [&](milliseconds limit) {
      ++questions;
      const FocusedAnswer answer = questions <= c.busy ? FocusedAnswer::Busy : c.then;
      if (answer == FocusedAnswer::Busy) rig.pacer.sleep(limit);
      if (answer == FocusedAnswer::Answered && !answered_at) answered_at = rig.pacer.elapsed();
      if (questions == c.takes_at_question) rig.board.taken = 1;
      return answer;
    };
    rig.executor.execute_expand(expand(rig.contents, "sig", "text"));
    const bool takes = c.takes_at_question != 0 || c.takes_after_answer;
    while (!rig.pacer.pending_delays().empty() && rig.pacer.elapsed() < std::chrono::seconds{20}) {
      rig.pacer.advance(milliseconds{10});
      const bool restored = rig.board.inner.contents().text == "user's";
      if (restored && !restored_at) restored_at = rig.pacer.elapsed();
      if (rig.board.taken == std::optional<std::uint64_t>{0} && restored && takes) restored_before_taken = true;
      if (c.takes_after_answer && answered_at && rig.pacer.elapsed() - *answered_at >= *c.takes_after_answer) {
        rig.board.taken = 1;
      }
    }
    EXPECT_FALSE(restored_before_taken);
    EXPECT_EQ(questions, c.questions);
    EXPECT_EQ(rig.board.inner.contents().text, "user's");
    if (c.restored_after_answer) {
      ASSERT_TRUE(answered_at && restored_at);
      EXPECT_GE((*restored_at - *answered_at).count(), c.restored_after_answer->first.count());
      EXPECT_LE((*restored_at - *answered_at).count(), c.restored_after_answer->second.count());
    }
  }
}

TEST(Expand, AnExpansionBeforeTheRestoreKeepsTheUsersClipboard) {
  test::ExecutorRig rig;
  rig.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
  rig.executor.execute_expand(expand(rig.contents, "sig", "first"));
  rig.executor.execute_expand(expand(rig.contents, "adr", "second"));
  rig.pacer.run_delayed();
  EXPECT_EQ(rig.board.inner.contents().text, "user's");
  // One restore only: the first one's was taken over.
  const auto writes = rig.board.inner.writes();
  EXPECT_EQ(std::count_if(writes.begin(), writes.end(), [](const Contents& c) { return c.text == "user's"; }), 1);
}

// A step that takes over the waiting restore and then writes nothing (it
// cannot render, or types without pasting) must hand the user's clipboard
// back, not leave the earlier snippet on it.
TEST(Expand, AStepThatWritesNothingBeforeTheRestoreStillGivesTheClipboardBack) {
  test::StoredContents contents;
  const struct {
    const char* name;
    std::function<void(Executor&)> step;
  } cases[] = {
      {"expansion that cannot render",
       [&](Executor& e) {
         auto a = expand(contents, "adr", "print(1)");
         test::edit(a.entry, [&](auto& f) { f.env = "python"; });
         e.execute_expand(a);
       }},
      {"direct insertion that cannot render",
       [](Executor& e) { e.execute_direct(tvl_models::File{.content = "print(1)", .env = "python"}, config(), 3); }},
      {"copy-only that cannot render",
       [](Executor& e) { e.execute_copy_only(tvl_models::File{.content = "print(1)", .env = "python"}, config()); }},
      {"typing without a paste", [](Executor& e) { ASSERT_TRUE(e.type_text("ab").has_value()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExecutorRig rig({.current_content = contents.reader()});
    rig.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
    rig.executor.execute_expand(expand(contents, "sig", "first"));
    c.step(rig.executor);
    rig.pacer.run_delayed();
    EXPECT_EQ(rig.board.inner.contents().text, "user's");
  }
  // A step that did write keeps its result: a copy-only stays copied.
  test::ExecutorRig rig;
  rig.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
  rig.executor.execute_expand(expand(rig.contents, "sig", "first"));
  rig.executor.execute_copy_only(tvl_models::File{.content = "copied", .env = "plain"}, config());
  rig.pacer.run_delayed();
  EXPECT_EQ(rig.board.inner.contents().text, "copied");
}

TEST(Expand, NestedFailuresAndFillInsInTheFillInWindowOnlyNotify) {
  std::vector<std::string> notices;
  EnginePorts ports;
  ports.resolve_nested = [](const std::string& content, const tvl_models::Config&)
      -> std::expected<std::string, std::string> {
    if (content == "cycle") return std::unexpected("nested cycle (a)");
    return content;
  };
  ports.needs_fillin = [](std::string_view content) { return content == "form"; };
  ports.show_notification = [&](const std::string& body) { notices.push_back(body); };
  bool handed_off = false;
  ports.show_fillin_if_needed = [&](const FillInHandoff& h) {
    handed_off = h.from_expansion && h.content == "form";
    return true;
  };
  test::ExecutorRig rig(ports);
  rig.executor.execute_expand(expand(rig.contents, "a", "cycle"));
  auto in_window = expand(rig.contents, "a", "form");
  in_window.in_fillin_window = true;
  rig.executor.execute_expand(in_window);
  EXPECT_THAT(notices, ElementsAre("nested cycle (a)", "Can't expand a Fill-in snippet inside the Fill-in window."));
  rig.executor.execute_expand(expand(rig.contents, "a", "form"));
  EXPECT_TRUE(handed_off);
  EXPECT_TRUE(rig.timeline.take().empty());
  EXPECT_TRUE(rig.pacer.pending_delays().empty());
}

// The default renderer: the template language over the clipboard, and
// nested snippets looked up in the trigger list.
TEST(Expand, TemplatesRenderAndNestedSnippetsComeFromTheTriggerList) {
  // The library's contents, read by every rig of the test.
  test::StoredContents contents;
  auto library = std::make_shared<std::vector<tvl_trigger::TriggerEntry>>();
  auto add = [&](std::string abbr, std::string content) {
    auto e = test::make_entry({.abbr_prefix = std::move(abbr)});
    contents.put(e, std::move(content));
    library->push_back(std::move(e));
  };
  add("addr", "Main St %c%1");
  add("loop", "again %s:loop%");
  add("outer", "[%s:addr%]");
  std::vector<std::string> notices;
  EnginePorts ports;
  ports.triggers = [&] { return tvl_trigger::TriggerList(library); };
  ports.current_content = contents.reader();
  ports.show_notification = [&](const std::string& body) { notices.push_back(body); };

  const std::vector<std::string> left = {"+LeftArrow", "sleep 10", "-LeftArrow", "sleep 10"};
  struct Case {
    std::string content;
    std::string pasted;
    std::vector<std::string> timeline;  // after the two Backspaces
  };
  const std::vector<Case> cases = {
      {"Copied: %cv&trim=1%!", "Copied: x!", seq("sleep 40", ctrl_v())},
      {"At %s:addr%.", "At Main St 1.", seq("sleep 40", ctrl_v(), "sleep 50", left, left)},
      {"%s:outer%", "[Main St 1]", seq("sleep 40", ctrl_v(), "sleep 50", left, left)},
  };
  for (const auto& c : cases) {
    test::ExecutorRig rig(ports);
    rig.board.inner.copy_from_elsewhere(Contents{.text = "  x  "});
    rig.executor.execute_expand(expand(contents, "ab", c.content));
    EXPECT_EQ(rig.timeline.take(), seq("clip " + c.pasted, backspaces(2), c.timeline)) << c.content;
  }
  EXPECT_TRUE(notices.empty());

  // A snippet that asks the user for a field waits for the fill-in form:
  // nothing is deleted or pasted yet.
  {
    auto form_ports = ports;
    std::vector<std::string> handed;
    form_ports.show_fillin_if_needed = [&](const FillInHandoff& h) {
      handed.push_back(h.content);
      return true;
    };
    test::ExecutorRig rig(form_ports);
    rig.executor.execute_expand(expand(contents, "ab", "Dear %filltext%,"));
    EXPECT_TRUE(rig.timeline.take().empty());
    EXPECT_THAT(handed, ElementsAre("Dear %filltext%,"));
  }

  // A failed nested snippet deletes nothing and tells the user why; the log
  // names the failure itself, not the notice.
  test::LogLines log;
  for (const std::string content : {"%s:loop%", "%s:missing%"}) {
    test::ExecutorRig rig(ports);
    rig.executor.execute_expand(expand(contents, "ab", content));
    EXPECT_TRUE(rig.timeline.take().empty()) << content;
  }
  EXPECT_THAT(log.messages("tavrel_lib::keyboard::executor"),
              testing::IsSupersetOf({"[Executor] nested snippet failed: nested snippet cycle: loop",
                                     "[Executor] nested snippet failed: nested snippet not found: missing"}));
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0],
            "Didn't expand: nested cycle (loop). Check the trigger key / ExpandIn, or type // for inline search.");
  EXPECT_EQ(notices[1],
            "Didn't expand: abbreviation missing not found. Check the trigger key / ExpandIn, or type // for "
            "inline search.");
}

TEST(Expand, AdaptiveCaseFollowsTheTypedAbbreviation) {
  test::ExecutorRig rig;
  auto a = expand(rig.contents, "sig", "hello world");
  test::edit(a.entry, [&](auto& f) { f.abbr_match = "adaptive"; });
  a.input_abbr = "SIG";
  rig.executor.execute_expand(a);
  const auto writes = rig.board.inner.writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].text, "HELLO WORLD");
}

TEST(AdaptiveCase, Table) {
  struct Case {
    std::string typed;
    std::string text;
    std::string result;
  };
  const Case cases[] = {
      {"sig", "hello world", "hello world"}, {"Sig", "hello world", "Hello world"},
      {"SIG", "hello world", "HELLO WORLD"}, {"S", "hello world", "HELLO WORLD"},
      {"SiG", "hello world", "hello world"}, {"1SIG", "hello world", "HELLO WORLD"},
      {"123", "hello world", "hello world"}, {"Sig", "\xC3\x9F" "e", "SSe"},
      {"", "x", "x"},                        {"Sig", "", ""},
      {"\xE4\xB8\xAD" "A", "abc", "abc"},  // a Han letter is neither upper nor lower case
  };
  for (const auto& c : cases) EXPECT_EQ(apply_adaptive_case(c.text, c.typed), c.result) << c.typed;
}

TEST(Output, KeystrokeTokensSplitThePasteAndPressTheirKeys) {
  // "Name:" TAB-token "Address"; the token spans characters 5..14.
  const std::string content = "Name:{key:tab}Address";
  RenderedContent r{.text = content,
                    .keystroke_vars = {KeystrokeToken{5, 14, "tab", std::nullopt}},
                    .template_text = content};
  test::ExecutorRig rig(rendering(r));
  rig.executor.execute_expand(expand(rig.contents, "ad", content));
  EXPECT_EQ(rig.timeline.take(), seq(backspaces(2), "clip Name:", "sleep 40", ctrl_v(), "sleep 20", "+Tab",
                                     "sleep 10", "-Tab", "sleep 15", "clip Address", "sleep 40", ctrl_v()));
}

TEST(Output, KeystrokeCases) {
  struct Case {
    std::string name;
    std::string content;
    std::vector<KeystrokeToken> tokens;
    std::size_t deletion;
    std::vector<std::string> events;
  };
  const auto tab = std::vector<std::string>{"+Tab", "sleep 10", "-Tab", "sleep 15"};
  const auto enter = std::vector<std::string>{"+Return", "sleep 10", "-Return", "sleep 15"};
  const Case cases[] = {
      {"adjacent tokens: no segment and no 20 ms between them", "xy",
       {{0, 1, "tab", std::nullopt}, {1, 2, "enter", std::nullopt}}, 0, seq(tab, enter)},
      {"a token without a key vanishes", "a#b", {{1, 2, std::nullopt, std::nullopt}}, 0,
       seq("clip a", "sleep 40", ctrl_v(), "sleep 20", "clip b", "sleep 40", ctrl_v())},
      {"a leading key waits for the deletion", "#text", {{0, 1, "tab", std::nullopt}}, 3,
       seq(backspaces(3), tab, "clip text", "sleep 40", ctrl_v())},
      {"tokens only: the deletion comes first", "##",
       {{1, 2, "enter", std::nullopt}, {0, 1, "tab", std::nullopt}}, 3, seq(backspaces(3), tab, enter)},
      {"an unknown key is skipped", "#a", {{0, 1, "PageDown", std::nullopt}}, 0,
       seq("sleep 15", "clip a", "sleep 40", ctrl_v())},
      {"positions count code points", "a\xF0\x9F\x98\x80" "b#", {{3, 4, "tab", std::nullopt}}, 0,
       seq("clip a\xF0\x9F\x98\x80" "b", "sleep 40", ctrl_v(), "sleep 20", tab)},
  };
  for (const auto& c : cases) {
    test::ExecutorRig rig;
    rig.executor.execute_with_clavier(c.content, c.tokens, "plain", c.deletion, std::nullopt, {});
    EXPECT_EQ(rig.timeline.take(), c.events) << c.name;
  }
}

// A submitted form whose template presses keys: the abbreviation goes
// first, whatever the template starts with. A Tab or an arrow sent before
// the Backspaces moves the caret away, and the Backspaces then erase the
// text of the field it lands in.
TEST(FillInResult, TheAbbreviationIsErasedBeforeAnyKeyOfTheTemplate) {
  const auto tab = std::vector<std::string>{"+Tab", "sleep 10", "-Tab", "sleep 15"};
  const auto enter = std::vector<std::string>{"+Return", "sleep 10", "-Return", "sleep 15"};
  const auto down = std::vector<std::string>{"+DownArrow", "sleep 10", "-DownArrow", "sleep 15"};
  const auto paste = [](std::string text) { return seq("clip " + text, "sleep 40", ctrl_v()); };
  const struct {
    const char* name;
    std::string template_text;  // `#` where a token stands
    std::vector<KeystrokeToken> tokens;
    std::vector<std::string> events;
  } cases[] = {
      {"a leading Tab", "#second field", {{0, 1, "tab", std::nullopt}},
       seq(backspaces(3), tab, paste("second field"))},
      {"a Tab alone", "#", {{0, 1, "tab", std::nullopt}}, seq(backspaces(3), tab)},
      {"a leading arrow with a Tab after the text", "#row#x",
       {{0, 1, "down", std::nullopt}, {4, 5, "tab", std::nullopt}},
       seq(backspaces(3), down, paste("row"), "sleep 20", tab, paste("x"))},
      {"text, then a Tab", "Name:#", {{5, 6, "tab", std::nullopt}},
       seq("clip Name:", backspaces(3), "sleep 40", ctrl_v(), "sleep 20", tab)},
      {"Tab and Enter back to back before the text", "##sent", {{0, 1, "tab", std::nullopt}, {1, 2, "enter", std::nullopt}},
       seq(backspaces(3), tab, enter, paste("sent"))},
      {"text between two Tabs", "#mid#", {{0, 1, "tab", std::nullopt}, {4, 5, "tab", std::nullopt}},
       seq(backspaces(3), tab, paste("mid"), "sleep 20", tab)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExecutorRig rig;
    rig.executor.execute_fillin_complete(action::FillInComplete{.config = config(),
                                                                .request_id = "r",
                                                                .content = c.template_text,
                                                                .template_text = c.template_text,
                                                                .env = "plain",
                                                                .abbr = "fi;",
                                                                .delete_count = 3,
                                                                .keystroke_vars = c.tokens});
    EXPECT_EQ(rig.timeline.take(), c.events);
  }
}

// Where the desktop tells, a key of the snippet's (a token, an arrow, a
// typed character) is followed by a question instead of its pause, the
// pause being the longest it may take; a pasted segment keeps its whole
// wait, since an application may insert what it fetched after it answered.
TEST(Output, AnAcknowledgingDesktopIsAskedAfterTheSnippetsKeys) {
  const std::string content = "Name:{key:tab}Address";
  RenderedContent r{.text = content,
                    .keystroke_vars = {KeystrokeToken{5, 14, "tab", std::nullopt}},
                    .template_text = content};
  test::ExecutorRig rig(rendering(r));
  rig.hook.taken = [](std::chrono::milliseconds) { return keyhook::InputTaken::ByApplication; };
  const auto backspace = std::vector<std::string>{"+Backspace", "-Backspace"};
  const auto paste = std::vector<std::string>{"+ControlLeft", "+KeyV", "-KeyV", "-ControlLeft"};
  rig.executor.execute_expand(expand(rig.contents, "ad", content));
  EXPECT_EQ(rig.timeline.take(), seq(backspace, backspace, "taken 30", "clip Name:", "taken 40", paste, "sleep 20",
                                     "+Tab", "-Tab", "taken 15", "clip Address", "taken 40", paste));

  rig.executor.place_caret(2, {});
  const auto left = std::vector<std::string>{"+LeftArrow", "-LeftArrow", "taken 10"};
  EXPECT_EQ(rig.timeline.take(), seq("sleep 50", left, left));

  ASSERT_TRUE(rig.executor.type_text("ab", 1, false).has_value());
  // The Backspace's question, then the two clicks' six left-out pauses.
  EXPECT_EQ(rig.timeline.take(), seq(backspace, "taken 15", "+KeyA", "-KeyA", "+KeyB", "-KeyB", "taken 30"));
}

TEST(Output, TheCaretGoesToTheCursorOrTheFirstTabStop) {
  test::ExecutorRig rig;
  rig.executor.place_caret(2, {});
  const auto left = std::vector<std::string>{"+LeftArrow", "sleep 10", "-LeftArrow", "sleep 10"};
  EXPECT_EQ(rig.timeline.take(), seq("sleep 50", left, left));
  EXPECT_FALSE(rig.listener.detector_paused());
  rig.executor.place_caret(0, {});
  EXPECT_TRUE(rig.timeline.take().empty());

  std::vector<std::vector<std::size_t>> sessions;
  EnginePorts ports;
  ports.activate_tabstop_session = [&](const std::vector<std::size_t>& stops) { sessions.push_back(stops); };
  test::ExecutorRig with_sessions(ports);
  with_sessions.executor.place_caret(7, {7, 1});
  EXPECT_THAT(sessions, ElementsAre(ElementsAre(7, 1)));
  EXPECT_TRUE(with_sessions.timeline.take().empty());
}

// Tab stops: the caret goes to the first stop and each jump moves it right
// to the next, the newest session first, then the one below it.
TEST(Output, TabStopJumpsMoveTheCaretThroughTheOpenSessions) {
  using namespace std::chrono_literals;
  test::LogLines log;
  auto now = fillin_core::tabstops::Clock::time_point{};
  EnginePorts ports;
  ports.tabstop_sessions = std::make_shared<fillin_core::tabstops::TabstopSessions>([&] { return now; });
  test::ExecutorRig rig(ports);
  const auto keys = [](std::string key, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out = seq(out, "+" + key, "sleep 10", "-" + key, "sleep 10");
    return out;
  };
  const auto jump = [&] { (void)rig.executor.handle(action::TabstopJump{}); };

  // "Hello  world!" with stops [7, 1].
  rig.executor.place_caret(7, {7, 1});
  EXPECT_EQ(rig.timeline.take(), seq("sleep 50", keys("LeftArrow", 7)));
  EXPECT_TRUE(log.contains("[Tabstop] Activating session with 2 tabstops: [7, 1]"));
  jump();
  EXPECT_EQ(rig.timeline.take(), keys("RightArrow", 6));
  EXPECT_FALSE(rig.listener.detector_paused());
  EXPECT_TRUE(log.contains("[Tabstop] Jumping to next tabstop (right_moves: 6)"));
  EXPECT_TRUE(log.contains("[Tabstop] Detector unpaused (tabstop guard)"));
  jump();
  EXPECT_TRUE(rig.timeline.take().empty());
  EXPECT_TRUE(log.contains("[Tabstop] Session completed, popping"));
  EXPECT_TRUE(ports.tabstop_sessions->empty());
  jump();
  EXPECT_TRUE(log.contains("[Tabstop] No active tabstops to jump"));
  EXPECT_TRUE(rig.timeline.take().empty());

  // An inner session used up hands the jump to the outer one.
  rig.executor.place_caret(12, {12, 5, 0});
  jump();
  rig.executor.place_caret(3, {3, 0});
  jump();
  (void)rig.timeline.take();
  log.clear();
  jump();
  EXPECT_EQ(rig.timeline.take(), keys("RightArrow", 5));
  EXPECT_TRUE(log.contains("[Tabstop] Jumping to outer next tabstop (right_moves: 5)"));
  jump();
  EXPECT_TRUE(ports.tabstop_sessions->empty());

  // Two stops in one place: nothing pressed, the detector left alone.
  rig.executor.place_caret(0, {0, 0});
  log.clear();
  jump();
  EXPECT_TRUE(rig.timeline.take().empty());
  EXPECT_TRUE(log.contains("[Tabstop] Jumping to next tabstop (right_moves: 0)"));
  EXPECT_FALSE(log.contains("[Tabstop] Detector unpaused"));
  jump();

  // A session older than 300 whole seconds goes when the next one opens.
  rig.executor.place_caret(1, {1});
  now += 301s;
  rig.executor.place_caret(1, {1});
  EXPECT_TRUE(log.contains("[Tabstop] Cleaned up 1 expired sessions"));
  EXPECT_EQ(ports.tabstop_sessions->sessions().size(), 1u);
}

TEST(Output, CaretMovesKeepAnOuterPauseAndStopAtTheFirstFailure) {
  test::LogLines log;
  test::ExecutorRig rig;
  rig.listener.set_detector_paused(true);
  rig.executor.move_cursor_right(1);
  EXPECT_TRUE(rig.listener.detector_paused());
  EXPECT_EQ(rig.timeline.take(), (std::vector<std::string>{"+RightArrow", "sleep 10", "-RightArrow", "sleep 10"}));
  rig.listener.set_detector_paused(false);
  rig.hook.refuse = true;
  rig.executor.move_cursor_left(10);
  EXPECT_EQ(log.count("[Executor] Failed to move cursor at 0: "), 1u);
  EXPECT_FALSE(rig.listener.detector_paused());
}

TEST(Output, RichContentIsPastedPartByPartOnNewLines) {
  EnginePorts ports;
  ports.prepare_rich_paste = [](std::string_view, bool allow_split) -> std::optional<std::vector<RichPastePart>> {
    if (!allow_split) return std::nullopt;
    return std::vector<RichPastePart>{{RichPastePart::Kind::Html, "<p>A</p>"},
                                      {RichPastePart::Kind::ImageFile, "/tmp/x.png"},
                                      {RichPastePart::Kind::Html, "<p>B</p>"}};
  };
  test::ExecutorRig rig(ports);
  rig.executor.sequential_paste("<p>A</p><img><p>B</p>", 2);
  const auto doc = [](std::string f) { return "clip html " + clipboard::wrap_html_document(f); };
  EXPECT_EQ(rig.timeline.take(),
            seq(doc("<p>A</p>"), backspaces(2), "sleep 40", ctrl_v(), "sleep 120",  //
                "clip \n", "sleep 40", ctrl_v(), "sleep 80", "clip files /tmp/x.png", "sleep 40", ctrl_v(),
                "sleep 120",  //
                "clip \n", "sleep 40", ctrl_v(), "sleep 80", doc("<p>B</p>"), "sleep 40", ctrl_v()));

  test::ExecutorRig whole;
  whole.executor.sequential_paste("<b>x</b>", 0);
  EXPECT_EQ(whole.timeline.take(), seq(doc("<b>x</b>"), "sleep 40", ctrl_v()));
}

TEST(Output, RichPartsTheClipboardDoesNotTakeAreNeverPasted) {
  EnginePorts ports;
  ports.prepare_rich_paste = [](std::string_view, bool) -> std::optional<std::vector<RichPastePart>> {
    return std::vector<RichPastePart>{{RichPastePart::Kind::Html, "<p>A</p>"},
                                      {RichPastePart::Kind::ImageFile, "/tmp/x.png"}};
  };
  test::ExecutorRig rig(ports);
  rig.board.inner.set_reachable(false);
  rig.executor.sequential_paste("<p>A</p><img>", 2);
  // The writes are tried; no key follows them, so the abbreviation stays.
  for (const auto& event : rig.timeline.take()) {
    EXPECT_FALSE(event.starts_with("+") || event.starts_with("-")) << event;
  }
}

TEST(Direct, WaitsForTheFocusToLeaveTheProgram) {
  test::LogLines log;
  int restores = 0;
  std::chrono::milliseconds restored_at{0};
  bool self = true;
  EnginePorts ports;
  ports.is_self_focused = [&] { return self; };
  test::ExecutorRig* rig_ptr = nullptr;
  ports.restore_last_window = [&] {
    ++restores;
    restored_at = rig_ptr->pacer.elapsed();
  };
  test::ExecutorRig rig(ports);
  rig_ptr = &rig;
  tvl_models::File file{.content = "x", .env = "plain", .abbr = ""};
  rig.executor.execute_direct(file, config(), 0);
  EXPECT_EQ(restores, 1);
  EXPECT_EQ(restored_at.count(), 300);
  EXPECT_EQ(log.count("[Executor] Focus still on Tavrel after 1200ms, proceeding with fallback"), 1u);
  EXPECT_EQ(rig.pacer.elapsed().count(), 1200 + 120 + 40 + 10);
  (void)rig.timeline.take();

  // Focus elsewhere already: no wait, only the settle pause; the result goes
  // on the clipboard, then the inline-search text goes, then the paste.
  self = false;
  rig.executor.execute_direct(file, config(), 5);
  EXPECT_EQ(rig.timeline.take(), seq("sleep 120", "clip x", backspaces(5), "sleep 40", ctrl_v()));
  EXPECT_EQ(restores, 1);
}

TEST(CopyOnly, LeavesTheResultOnTheClipboardAndTypesNothing) {
  std::vector<std::pair<std::string, std::size_t>> tracked;
  EnginePorts ports;
  ports.track_expansion = [&](const std::string& key, std::size_t saved) { tracked.emplace_back(key, saved); };
  test::ExecutorRig rig(ports);
  rig.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
  rig.executor.execute_copy_only(tvl_models::File{.content = "copied {key:tab}", .env = "plain"}, config());
  EXPECT_EQ(rig.timeline.take(), (std::vector<std::string>{"clip copied {key:tab}"}));
  EXPECT_THAT(rig.pacer.pending_delays(), ElementsAre(238, 238));
  rig.pacer.run_delayed();
  EXPECT_EQ(rig.board.inner.contents().text, "copied {key:tab}");
  EXPECT_THAT(tracked, ElementsAre(std::pair<std::string, std::size_t>{"copy_only", 16}));
}

TEST(Statistics, SavedCharactersNeverGoBelowZero) {
  std::vector<std::pair<std::string, std::size_t>> tracked;
  std::vector<std::string> last;
  EnginePorts ports;
  ports.track_expansion = [&](const std::string& key, std::size_t saved) { tracked.emplace_back(key, saved); };
  ports.set_last_expanded = [&](const std::string& s, const std::string& f, const std::string& a,
                                const std::string& t) { last = {s, f, a, t}; };
  test::ExecutorRig rig(ports);
  auto a = expand(rig.contents, "longabbr", "ab");
  test::edit(a.entry, [&](auto& f) { f.super_key = "snippet_id_1"; });
  rig.executor.execute_expand(a);
  rig.executor.execute_expand(expand(rig.contents, "hi", "hello"));
  EXPECT_THAT(tracked, ElementsAre(std::pair<std::string, std::size_t>{"longabbr", 0},
                                   std::pair<std::string, std::size_t>{"hi", 3}));
  EXPECT_THAT(last, ElementsAre("", "file_id_hi", "hi", "hello"));
}

// A fill-in result is finished text: what the user typed into its fields
// is not read as template tokens again (a typed keystroke token presses no
// key); only its placeholders are filled. Code still goes to the renderer.
TEST(FillInResult, IsNotReadByTheTemplateLanguageAgain) {
  EnginePorts ports;
  ports.render = [](std::string_view content, std::string_view env, const std::optional<std::string>&,
                    const std::vector<tvl_models::CustomRuntime>&) -> std::expected<RenderedContent, std::string> {
    RenderedContent out;
    out.text = fmt::format("ran {} as {}", content, env);
    out.template_text = out.text;
    return out;
  };
  ports.fill_placeholders = [](std::string_view text, const std::optional<std::string>& clipboard) {
    std::string filled(text);
    orvane_utils::text::replace_all(filled, "{{clipboard}}", clipboard.value_or(""));
    return filled;
  };
  const struct {
    const char* env;
    const char* content;
    const char* pasted;
  } cases[] = {
      {"plain", "typed %clavier&key=tab%%c% and {{clipboard}}", "typed %clavier&key=tab%%c% and copied"},
      {"py", "print(1)", "ran print(1) as py"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    test::ExecutorRig rig(ports);
    ASSERT_TRUE(rig.board.inner.write(Contents{.text = "copied"}).has_value());
    rig.executor.execute_fillin_complete(action::FillInComplete{
        .config = config(), .request_id = "r", .content = c.content, .template_text = c.content, .env = c.env,
        .abbr = "fi", .delete_count = 2});
    const auto timeline = rig.timeline.take();
    EXPECT_EQ(std::count(timeline.begin(), timeline.end(), std::string("clip ") + c.pasted), 1) << testing::PrintToString(timeline);
    EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "+Tab"), 0);
    EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "+LeftArrow"), 0);
  }
}

// Writes the executor's log lines into the timeline, so that one sequence
// shows them among the events they describe.
class LogInTimeline {
 public:
  explicit LogInTimeline(test::Timeline& timeline) {
    orvane_utils::log::LogPluginOptions options;
    options.level = orvane_utils::log::Level::Trace;
    options.stdout_output = false;
    options.line_listener = [&timeline](std::string_view line, orvane_utils::log::Level) {
      constexpr std::string_view kMarker = "][tavrel_lib::keyboard::executor] ";
      if (const auto at = line.find(kMarker); at != std::string_view::npos) {
        timeline.add("log " + std::string(line.substr(at + kMarker.size())));
      }
    };
    (void)orvane_utils::log::install(std::move(options));
  }
  ~LogInTimeline() { orvane_utils::log::shutdown(); }
  LogInTimeline(const LogInTimeline&) = delete;
  LogInTimeline& operator=(const LogInTimeline&) = delete;
};

// Every output step runs through the same stages, but not alike: the sound
// plays before the output for the copies and the fill-in results (so also
// when they cannot render), after the render for an expansion, after the
// deletion for a direct insertion; a text pasted whole is on the clipboard
// before the deletion, and the clipboard refusing it ends the step there,
// with the typed text kept; a failed deletion is logged and the step goes
// on; a step counts in the statistics, and is the last expansion, only once
// its result went out: the clipboard refusing the text leaves it
// uncounted, the caret unmoved and no line saying it was copied; only
// pastes give the clipboard back. One
// sequence per step and outcome: log lines, sound, statistics, key events,
// clipboard writes and pauses, then the delays left waiting (219 ms for the
// clipboard's restore, 238 ms for each guard).
TEST(OutputSteps, EachStepKeepsItsOrderOfEffects) {
  const auto left = std::vector<std::string>{"+LeftArrow", "sleep 10", "-LeftArrow", "sleep 10"};
  const std::string cannot_render = "Code execution failed: unsupported environment: python";
  const std::string no_key = "Input simulation failed: Failed to create key down event";
  auto sounding = [] {
    auto c = config();
    c.enable_sound = true;
    return c;
  };
  test::StoredContents contents;
  auto typed = [&](std::string env) {
    auto a = expand(contents, "sig", "output");
    a.config = std::make_shared<const tvl_models::Config>(sounding());
    test::edit(a.entry, [&](auto& f) { f.env = std::move(env); });
    return a;
  };
  auto file = [](std::string content, std::string env) {
    return tvl_models::File{.content = std::move(content), .env = std::move(env)};
  };
  auto form = [&](std::string env) {
    return action::FillInComplete{.config = sounding(),
                                  .cursor = 1,
                                  .request_id = "r",
                                  .content = "text",
                                  .template_text = "text",
                                  .env = std::move(env),
                                  .abbr = "fi",
                                  .snippet_key = "s",
                                  .file_key = "f",
                                  .delete_count = 2};
  };
  auto form_copy = [&](std::string env) {
    return action::FillInCopyOnly{.config = sounding(), .request_id = "r", .content = "Hi", .env = std::move(env)};
  };
  enum class Refused { Nothing, Clipboard, Keys };
  const struct {
    const char* name;
    std::function<void(Executor&)> step;
    Refused refused;
    std::vector<std::string> timeline;
    std::vector<long> waiting;
  } cases[] = {
      {"expansion", [&](Executor& e) { e.execute_expand(typed("plain")); }, Refused::Nothing,
       seq("log [Executor] Executing: abbr=sig, env=plain", "sound", "clip output", backspaces(3),
           "log [Executor] Result length: 6", "sleep 40", ctrl_v(), "log [Executor] [timing] after clipboard+paste: 50ms",
           "log [Executor] [timing] execute_output total: 50ms", "track sig 3", "last |file_id_sig|sig|output"),
       {219, 238, 238}},
      {"expansion that cannot render", [&](Executor& e) { e.execute_expand(typed("python")); }, Refused::Nothing,
       seq("log [Executor] Executing: abbr=sig, env=python", "log [Executor] " + cannot_render), {238, 238}},
      {"expansion the clipboard refuses", [&](Executor& e) { e.execute_expand(typed("plain")); }, Refused::Clipboard,
       seq("log [Executor] Executing: abbr=sig, env=plain", "sound", "clip output",
           "log [Executor] Not pasted: the clipboard took no text"),
       {238, 238}},
      {"direct insertion", [&](Executor& e) { e.execute_direct(file("x", "plain"), sounding(), 2); }, Refused::Nothing,
       seq("log [Executor] Direct executing: env=plain, delete_count=2", "sleep 120", "clip x", backspaces(2), "sound",
           "log [Executor] Direct result length: 1", "sleep 40", ctrl_v(),
           "log [Executor] [timing] after clipboard+paste: 50ms",
           "log [Executor] [timing] execute_output total: 50ms", "track direct 1", "last |||x"),
       {219, 238, 238}},
      {"expansion whose keys go nowhere", [&](Executor& e) { e.execute_expand(typed("plain")); }, Refused::Keys,
       seq("log [Executor] Executing: abbr=sig, env=plain", "sound", "clip output",
           "log [Executor] Failed to delete abbr: " + no_key, "log [Executor] Result length: 6", "sleep 40",
           "log [Executor] [timing] after clipboard+paste: 40ms",
           "log [Executor] [timing] execute_output total: 40ms", "track sig 3", "last |file_id_sig|sig|output"),
       {219, 238, 238}},
      {"direct insertion whose keys go nowhere",
       [&](Executor& e) { e.execute_direct(file("x", "plain"), sounding(), 2); }, Refused::Keys,
       seq("log [Executor] Direct executing: env=plain, delete_count=2", "sleep 120", "clip x",
           "log [Executor] Failed to delete inline search text: " + no_key, "sound",
           "log [Executor] Direct result length: 1", "sleep 40",
           "log [Executor] [timing] after clipboard+paste: 40ms",
           "log [Executor] [timing] execute_output total: 40ms", "track direct 1", "last |||x"),
       {219, 238, 238}},
      {"direct insertion that cannot render",
       [&](Executor& e) { e.execute_direct(file("x", "python"), sounding(), 2); }, Refused::Nothing,
       seq("log [Executor] Direct executing: env=python, delete_count=2", "sleep 120",
           "log [Executor] " + cannot_render),
       {238, 238}},
      {"copy-only", [&](Executor& e) { e.execute_copy_only(file("copied", "plain"), sounding()); }, Refused::Nothing,
       seq("log [Executor] Copy-only executing: env=plain", "sound", "log [Executor] Copy-only result length: 6",
           "clip copied", "track copy_only 6", "log [Executor] Content copied to clipboard"),
       {238, 238}},
      {"copy-only that cannot render",
       [&](Executor& e) { e.execute_copy_only(file("copied", "python"), sounding()); }, Refused::Nothing,
       seq("log [Executor] Copy-only executing: env=python", "sound", "log [Executor] " + cannot_render), {238, 238}},
      {"copy-only the clipboard refuses",
       [&](Executor& e) { e.execute_copy_only(file("copied", "plain"), sounding()); }, Refused::Clipboard,
       seq("log [Executor] Copy-only executing: env=plain", "sound", "log [Executor] Copy-only result length: 6",
           "clip copied", "log [Executor] Not copied: the clipboard took no text"),
       {238, 238}},
      {"fill-in result", [&](Executor& e) { e.execute_fillin_complete(form("plain")); }, Refused::Nothing,
       seq("log [Executor] Executing FillIn result: env=plain, cursor: Some(1)", "sound",
           "log [Executor] FillIn result length: 4", "clip text", backspaces(2), "sleep 40", ctrl_v(), "sleep 50",
           "log [Executor] Moving cursor left 1 chars", left, "track fi 2", "last s|f|fi|text"),
       {219, 238, 238}},
      {"fill-in result that cannot render", [&](Executor& e) { e.execute_fillin_complete(form("python")); }, Refused::Nothing,
       seq("log [Executor] Executing FillIn result: env=python, cursor: Some(1)", "sound",
           "log [Executor] FillIn execution failed: " + cannot_render),
       {238, 238}},
      {"fill-in result the clipboard refuses", [&](Executor& e) { e.execute_fillin_complete(form("plain")); }, Refused::Clipboard,
       seq("log [Executor] Executing FillIn result: env=plain, cursor: Some(1)", "sound",
           "log [Executor] FillIn result length: 4", "clip text",
           "log [Executor] Not pasted: the clipboard took no text",
           "log [Executor] Clipboard changed since the paste, not restored"),
       {238, 238}},
      {"fill-in copy-only", [&](Executor& e) { e.execute_fillin_copy_only(form_copy("plain")); }, Refused::Nothing,
       seq("log [Executor] Executing FillIn copy-only: env=plain", "sound",
           "log [Executor] FillIn copy-only result length: 2", "clip Hi", "track fillin_copy_only 2",
           "log [Executor] FillIn content copied to clipboard"),
       {238, 238}},
      {"fill-in copy-only that cannot render",
       [&](Executor& e) { e.execute_fillin_copy_only(form_copy("python")); }, Refused::Nothing,
       seq("log [Executor] Executing FillIn copy-only: env=python", "sound",
           "log [Executor] FillIn copy-only execution failed: " + cannot_render),
       {238, 238}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Timeline* effects = nullptr;
    EnginePorts ports;
    ports.play_sound = [&] { effects->add("sound"); };
    ports.track_expansion = [&](const std::string& key, std::size_t saved) {
      effects->add(fmt::format("track {} {}", key, saved));
    };
    ports.set_last_expanded = [&](const std::string& s, const std::string& f, const std::string& a,
                                  const std::string& t) { effects->add(fmt::format("last {}|{}|{}|{}", s, f, a, t)); };
    ports.current_content = contents.reader();
    test::ExecutorRig rig(ports);
    effects = &rig.timeline;
    rig.board.inner.set_reachable(c.refused != Refused::Clipboard);
    rig.hook.refuse = c.refused == Refused::Keys;
    {
      LogInTimeline log(rig.timeline);
      c.step(rig.executor);
    }
    EXPECT_EQ(rig.timeline.take(), c.timeline);
    EXPECT_EQ(rig.pacer.pending_delays(), c.waiting);
  }
}

TEST(InsertText, OutcomesAndTheClipboardAfterwards) {
  test::LogLines log;
  bool secure = false;
  EnginePorts ports;
  ports.secure_input = [&] { return secure; };
  test::ExecutorRig rig(ports);
  const Contents users{.text = "user", .html = "<b>user</b>"};
  rig.board.inner.copy_from_elsewhere(users);

  EXPECT_EQ(rig.executor.insert_text_at_foreground(""), InsertOutcome::CopiedFallback);
  EXPECT_TRUE(rig.timeline.take().empty());
  EXPECT_EQ(log.count("[Executor] insert_text_at_foreground CopiedFallback (no paste)"), 1u);

  EXPECT_EQ(rig.executor.insert_text_at_foreground("dictated"), InsertOutcome::Inserted);
  EXPECT_EQ(rig.timeline.take(), seq("clip dictated", "sleep 40", ctrl_v(), "sleep 150", "clip html <b>user</b>"));
  // Put back as the program's own write: clipboard history skips it.
  EXPECT_EQ(rig.board.inner.contents(), pasteboard::as_transient(users));
  // The guards come off without a second restore.
  EXPECT_THAT(rig.pacer.pending_delays(), ElementsAre(238, 238));
  rig.pacer.run_delayed();

  // Somebody copies during the 150 ms wait: that text stays.
  rig.pacer.on_sleep = [&](std::chrono::milliseconds) {
    if (rig.board.inner.contents().text == "again") rig.board.inner.copy_from_elsewhere(Contents{.text = "theirs"});
  };
  EXPECT_EQ(rig.executor.insert_text_at_foreground("again"), InsertOutcome::Inserted);
  EXPECT_EQ(rig.board.inner.contents().text, "theirs");
  EXPECT_EQ(log.count("[Executor] insert_text_at_foreground skip restore: clipboard changed"), 1u);
  // A picture copied meanwhile has no text, and stays all the same.
  const Contents picture{.image = pasteboard::Image{.width = 1, .height = 1, .rgba = {1, 2, 3, 255}}};
  rig.pacer.on_sleep = [&](std::chrono::milliseconds) {
    if (rig.board.inner.contents().text == "once more") rig.board.inner.copy_from_elsewhere(picture);
  };
  EXPECT_EQ(rig.executor.insert_text_at_foreground("once more"), InsertOutcome::Inserted);
  EXPECT_EQ(rig.board.inner.contents(), picture);
  EXPECT_EQ(log.count("[Executor] insert_text_at_foreground skip restore: clipboard changed"), 2u);
  rig.pacer.on_sleep = nullptr;

  (void)rig.timeline.take();
  rig.hook.refuse = true;
  EXPECT_EQ(rig.executor.insert_text_at_foreground("by hand"), InsertOutcome::CopiedFallback);
  EXPECT_EQ(rig.board.inner.contents().text, "by hand");
  rig.hook.refuse = false;

  secure = true;
  (void)rig.timeline.take();
  EXPECT_EQ(rig.executor.insert_text_at_foreground("secret"), InsertOutcome::SecureInput);
  EXPECT_EQ(rig.timeline.take(), (std::vector<std::string>{"clip secret"}));
}

// A clipboard that does not take the text is never pasted: the paste
// would put what the user had copied into the application instead.
TEST(InsertText, AClipboardThatTakesNoTextIsNeverPasted) {
  test::LogLines log;
  test::ExecutorRig rig;
  rig.board.inner.set_reachable(false);
  EXPECT_EQ(rig.executor.insert_text_at_foreground("dictated"), InsertOutcome::CopiedFallback);
  // The write was tried, but no Ctrl+V follows.
  EXPECT_EQ(rig.timeline.take(), (std::vector<std::string>{"clip dictated"}));
  EXPECT_EQ(log.count("[Clipboard] Failed to set text: "), 1u);
  EXPECT_EQ(log.count("[Executor] Not pasted: the clipboard took no text"), 1u);
}

// A clipboard that will not take the text (its selection cannot be owned)
// must not cost the user what they typed: the text goes on the clipboard
// before anything is deleted, so no Backspace and no paste go out, and the
// clipboard is theirs afterwards, also when the previous expansion's
// restore was still waiting for its turn.
TEST(Output, AClipboardThatTakesNoTextIsNeverPasted) {
  test::StoredContents contents;
  const struct {
    const char* name;
    bool after_an_expansion;
    std::function<void(Executor&)> step;
    std::vector<std::string> timeline;
  } cases[] = {
      {"expansion", false, [&](Executor& e) { e.execute_expand(expand(contents, "sig", "text")); }, seq("clip text")},
      {"expansion right after another", true, [&](Executor& e) { e.execute_expand(expand(contents, "sig", "text")); },
       seq("clip text")},
      {"inline-search insertion", false,
       [](Executor& e) { e.execute_direct(tvl_models::File{.content = "x", .env = "plain"}, config(), 2); },
       seq("sleep 120", "clip x")},
      {"typing a character without a key", false,
       [](Executor& e) {
         const auto typed = e.type_text("\xE2\x82\xAC");
         ASSERT_FALSE(typed.has_value());
         EXPECT_EQ(typed.error().text(), "Input simulation failed: the clipboard took no text");
       },
       seq("clip \xE2\x82\xAC")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExecutorRig rig({.current_content = contents.reader()});
    rig.board.inner.copy_from_elsewhere(Contents{.text = "theirs"});
    if (c.after_an_expansion) rig.executor.execute_expand(expand(contents, "bye", "earlier"));
    (void)rig.timeline.take();
    rig.board.inner.set_reachable(false);
    c.step(rig.executor);
    EXPECT_EQ(rig.timeline.take(), c.timeline);
    rig.board.inner.set_reachable(true);
    rig.pacer.run_delayed();
    EXPECT_EQ(rig.board.inner.contents().text, "theirs");
  }
}

// The user types on while the program outputs: every key typed from the
// moment the output was decided reaches the application after the
// program's last key, in the order typed, and detection sees it at once.
// One case per output path; the user types "x", "y", "z" during the first
// pauses of the output.
TEST(HeldKeys, EveryOutputPathKeepsTheUsersKeysAfterItsOwn) {
  const std::string tokens = "Name:{key:tab}Address";
  test::StoredContents contents;
  auto with_tokens = [&] {
    auto ports = rendering(RenderedContent{.text = tokens,
                                           .keystroke_vars = {KeystrokeToken{5, 14, "tab", std::nullopt}},
                                           .template_text = tokens});
    ports.current_content = contents.reader();
    return ports;
  };
  auto rich_parts = [&] {
    EnginePorts ports;
    ports.current_content = contents.reader();
    ports.prepare_rich_paste = [](std::string_view, bool split) -> std::optional<std::vector<RichPastePart>> {
      if (!split) return std::nullopt;
      return std::vector<RichPastePart>{{RichPastePart::Kind::Html, "<p>A</p>"},
                                        {RichPastePart::Kind::Html, "<p>B</p>"}};
    };
    return ports;
  };
  auto file = [](std::string content, std::string env) {
    return tvl_models::File{.content = std::move(content), .env = std::move(env)};
  };
  auto rich_expand = [&] {
    auto a = expand(contents, "rp", "<p>A</p><p>B</p>");
    test::edit(a.entry, [&](auto& f) { f.env = "rich"; });
    return a;
  };
  const struct {
    const char* name;
    EnginePorts ports;
    std::function<ExecutorAction(input::Input&)> action;
  } cases[] = {
      {"expansion held from the match", {.current_content = contents.reader()},
       [&](input::Input& in) {
         auto a = expand(contents, "sig", "Best regards");
         a.hold = in.hold_user_keys();
         return ExecutorAction(a);
       }},
      {"expansion", {.current_content = contents.reader()},
       [&](input::Input&) { return ExecutorAction(expand(contents, "sig", "Best regards")); }},
      {"expansion with a keystroke token", with_tokens(),
       [&](input::Input&) { return ExecutorAction(expand(contents, "ad", tokens)); }},
      {"rich expansion pasted in parts", rich_parts(), [&](input::Input&) { return ExecutorAction(rich_expand()); }},
      {"direct insertion", {},
       [&](input::Input&) { return ExecutorAction(action::Direct{.config = config(), .file = file("x", "plain")}); }},
      {"inline search", {},
       [&](input::Input&) {
         return ExecutorAction(
             action::InlineSearch{.config = config(), .file = file("found", "plain"), .delete_count = 3});
       }},
      {"fill-in result", {},
       [](input::Input&) {
         return ExecutorAction(action::FillInComplete{.config = config(),
                                                      .content = "text",
                                                      .template_text = "text",
                                                      .env = "plain",
                                                      .delete_count = 2});
       }},
      {"typed text", {},
       [](input::Input&) { return ExecutorAction(action::TypeText{.text = "Hi there \xC3\xA9t\xC3\xA9"}); }},
      {"inserted text", {}, [](input::Input&) { return ExecutorAction(action::VoiceInsert{.text = "dictated"}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExecutorRig rig(c.ports);
    rig.hook.holds = true;
    rig.board.taken = 1;
    auto& desktop = rig.hook.inner;
    const keyhook::Key user_keys[] = {keyhook::Key::KeyX, keyhook::Key::KeyY, keyhook::Key::KeyZ};
    std::size_t typed = 0;
    rig.pacer.on_sleep = [&](std::chrono::milliseconds) {
      if (typed == std::size(user_keys)) return;
      const keyhook::Key key = user_keys[typed++];
      desktop.feed(keyhook::HookEvent{.kind = keyhook::KeyPress{key}});
      desktop.feed(keyhook::HookEvent{.kind = keyhook::KeyRelease{key}});
    };
    ExecutorAction action = c.action(rig.input);
    ASSERT_TRUE(rig.executor.handle(std::move(action)));
    rig.pacer.on_sleep = nullptr;

    const auto reached = desktop.application_input();
    ASSERT_EQ(typed, std::size(user_keys)) << "the output paused too little to type into";
    ASSERT_GE(reached.size(), 6u);
    const auto first_users = std::find_if(reached.begin(), reached.end(), [](const auto& e) { return !e.own; });
    EXPECT_TRUE(std::all_of(reached.begin(), first_users, [](const auto& e) { return e.own; }));
    EXPECT_TRUE(std::none_of(first_users, reached.end(), [](const auto& e) { return e.own; }))
        << "a key of the user's reached the application among the program's";
    std::vector<keyhook::HookEventKind> users;
    for (auto it = first_users; it != reached.end(); ++it) users.push_back(it->kind);
    EXPECT_EQ(users, (std::vector<keyhook::HookEventKind>{
                         keyhook::KeyPress{keyhook::Key::KeyX}, keyhook::KeyRelease{keyhook::Key::KeyX},
                         keyhook::KeyPress{keyhook::Key::KeyY}, keyhook::KeyRelease{keyhook::Key::KeyY},
                         keyhook::KeyPress{keyhook::Key::KeyZ}, keyhook::KeyRelease{keyhook::Key::KeyZ}}));
    EXPECT_FALSE(desktop.holding());
    EXPECT_FALSE(rig.listener.detector_paused()) << "the keys given back must feed the abbreviation buffer";
    EXPECT_FALSE(rig.listener.emit_suppressed());
  }
}

// Keys the user typed right after the abbreviation, before the hold took
// effect, follow it in the application: the deletion takes them too, and
// they come again after the output, where they belong; the listener sees
// them then.
TEST(HeldKeys, KeysThatGotInBeforeTheHoldAreErasedAndTypedAgainAfterTheOutput) {
  using keyhook::HookEvent;
  using keyhook::Key;
  const std::vector<HookEvent> slipped{
      HookEvent{.kind = keyhook::KeyPress{Key::Space}, .name = " "},
      HookEvent{.kind = keyhook::KeyRelease{Key::Space}},
      HookEvent{.kind = keyhook::KeyPress{Key::KeyX}, .name = "\xC3\xA9"},
      HookEvent{.kind = keyhook::KeyRelease{Key::KeyX}},
  };
  std::vector<keyhook::HookEventKind> slipped_kinds;
  for (const auto& e : slipped) slipped_kinds.push_back(e.kind);
  auto kinds_where = [](const std::vector<HookEvent>& events, bool own) {
    std::vector<keyhook::HookEventKind> out;
    for (const auto& e : events) {
      if (e.own == own) out.push_back(e.kind);
    }
    return out;
  };
  test::ExecutorRig rig;
  rig.hook.holds = true;
  rig.board.taken = 1;
  auto& desktop = rig.hook.inner;
  desktop.slip_in_before_next_hold(slipped);
  auto a = expand(rig.contents, "sig", "Best regards");
  a.hold = rig.input.hold_user_keys();
  ASSERT_TRUE(rig.executor.handle(ExecutorAction(std::move(a))));

  const auto reached = desktop.application_input();
  ASSERT_GE(reached.size(), slipped.size());
  const std::vector<HookEvent> first(reached.begin(), reached.begin() + 4);
  EXPECT_EQ(kinds_where(first, false), slipped_kinds) << "they reached the application first";
  const auto own = kinds_where(reached, true);
  EXPECT_EQ(std::count(own.begin(), own.end(), keyhook::HookEventKind(keyhook::KeyPress{Key::Backspace})), 3 + 2)
      << "the abbreviation and the two characters after it";
  const std::vector<HookEvent> later(reached.begin() + 4, reached.end());
  EXPECT_EQ(kinds_where(later, false), slipped_kinds) << "typed again after the output";
  EXPECT_FALSE(later.back().own);
  EXPECT_FALSE(desktop.holding());
}

// Output of the program's own, taken up while an expansion the user's keys
// started waits behind it (those keys were held during an earlier output
// and given back late), lets that expansion go first: the user typed it
// first. Nothing else changes places, nothing passes a stop, and without a
// hold out the order is the queue's.
TEST(HeldKeys, AnExpansionOfKeysTypedEarlierGoesBeforeTheProgramsOwnOutput) {
  enum Step { Typed, Expansion, Copy, Halt };
  const struct {
    const char* name;
    std::vector<Step> queued;
    std::vector<Step> carried_out;
    // Queued while the first action is carried out: keys given back at the
    // end of an expansion's output complete another abbreviation.
    std::vector<Step> queued_meanwhile = {};
  } cases[] = {
      {"an expansion behind typed text", {Typed, Copy, Expansion}, {Expansion, Typed, Copy}},
      {"no expansion waiting", {Typed, Copy}, {Typed, Copy}},
      {"an expansion behind a stop", {Typed, Halt, Expansion}, {Typed, Halt, Expansion}},
      {"the expansion first already", {Expansion, Typed}, {Expansion, Typed}},
      {"another expansion queued while the first ran", {Typed, Expansion}, {Expansion, Expansion, Typed}, {Expansion}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExecutorRig rig;
    rig.hook.holds = true;
    tvl_runtime::Channel<ExecutorAction> queue;
    auto send = [&](Step step) {
      switch (step) {
        case Typed:
          queue.send(action::TypeText{nullptr, "typed"});
          break;
        case Expansion: {
          auto a = expand(rig.contents, "sig", "Best regards");
          a.hold = rig.input.hold_user_keys();
          ASSERT_NE(a.hold, nullptr);
          queue.send(std::move(a));
          break;
        }
        case Copy:
          queue.send(action::CopyOnly{});
          break;
        case Halt:
          queue.send(action::Stop{});
          break;
      }
    };
    for (const Step step : c.queued) send(step);
    if (c.queued_meanwhile.empty()) queue.close();
    ActionOrder order;
    std::vector<Step> carried_out;
    while (auto a = order.next(queue, rig.executor)) {
      if (carried_out.empty() && !c.queued_meanwhile.empty()) {
        for (const Step step : c.queued_meanwhile) send(step);
        queue.close();
      }
      carried_out.push_back(std::holds_alternative<action::TypeText>(*a)  ? Typed
                            : std::holds_alternative<action::Expand>(*a) ? Expansion
                            : std::holds_alternative<action::Stop>(*a)   ? Halt
                                                                         : Copy);
    }
    EXPECT_EQ(carried_out, c.carried_out);
  }
}

// Expands "sig" with the application taking the paste after `taken_after`
// polls of the clipboard (never: none), and gives what followed the paste.
std::vector<std::string> after_the_paste(test::ExecutorRig& rig, std::optional<int> taken_after) {
  const std::uint64_t pastes_before = rig.input.pastes_sent();
  int polls = 0;
  rig.pacer.on_sleep = [&](std::chrono::milliseconds) {
    if (taken_after && rig.input.pastes_sent() > pastes_before && ++polls == *taken_after) {
      rig.board.taken = 1;
    }
  };
  rig.executor.execute_expand(expand(rig.contents, "sig", "Best regards"));
  rig.pacer.on_sleep = nullptr;
  const auto timeline = rig.timeline.take();
  const auto pasted = std::find(timeline.rbegin(), timeline.rend(), "-ControlLeft");
  if (pasted == timeline.rend()) return {"no paste"};
  return {pasted.base(), timeline.end()};
}

// After a paste the keys wait until the application has taken it (at most
// 500 ms, when it has not taken one before): a key that came first would land before the pasted text. A
// clipboard that cannot tell lets them go at once.
TEST(HeldKeys, KeysWaitForTheApplicationToTakeThePaste) {
  const struct {
    std::optional<std::uint64_t> taken;
    std::optional<int> taken_after_polls;  // the application takes it then
    std::size_t polls;
  } cases[] = {{std::nullopt, std::nullopt, 0}, {1, std::nullopt, 0}, {0, 6, 6}, {0, std::nullopt, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "taken " << c.taken.value_or(99) << " after "
                                    << c.taken_after_polls.value_or(-1));
    test::ExecutorRig rig;
    rig.hook.holds = true;
    rig.board.taken = c.taken;
    EXPECT_EQ(after_the_paste(rig, c.taken_after_polls),
              seq(std::vector<std::string>(c.polls, "sleep 5"), "keys given back"));
  }
}

// An application that took the last paste pastes, and one slow to take the
// next (a busy machine) is waited for longer: the keys, or the next
// clipboard write, would overtake the paste. One that stops taking pastes
// costs the longer wait once.
TEST(HeldKeys, AnApplicationThatTookTheLastPasteIsWaitedForLonger) {
  const struct {
    std::optional<int> taken_after_polls;
    std::size_t polls;
  } expansions[] = {
      {std::nullopt, 100},  // never took one: 500 ms
      {3, 3},
      {200, 200},           // a second later
      {std::nullopt, 400},  // no more: two seconds
      {std::nullopt, 100},
  };
  test::ExecutorRig rig;
  rig.hook.holds = true;
  for (std::size_t i = 0; i < std::size(expansions); ++i) {
    const auto& e = expansions[i];
    SCOPED_TRACE(testing::Message() << "expansion " << i);
    rig.board.taken = 0;
    EXPECT_EQ(after_the_paste(rig, e.taken_after_polls),
              seq(std::vector<std::string>(e.polls, "sleep 5"), "keys given back"));
  }
}

// Past the limit the application in front is asked whether it has handled
// the paste's keys. One still busy with them (each question waits 200 ms)
// may take the paste yet, and is waited for up to ten seconds from the
// paste; one that answered gets 100 ms more for its request to come, and
// one that answered after being busy as long again as it was busy, two
// seconds at most: the keys held from it come back to it all at once.
TEST(HeldKeys, AnApplicationStillBusyWithThePasteIsWaitedFor) {
  using keyhook::FocusedAnswer;
  const auto answered_after_busy = [](std::size_t busy) {
    std::vector<FocusedAnswer> answers(busy, FocusedAnswer::Busy);
    answers.push_back(FocusedAnswer::Answered);
    return answers;
  };
  const auto busy_questions = [](int questions) {
    std::vector<std::string> out;
    for (int i = 0; i < questions; ++i) out.insert(out.end(), {"ask", "sleep 200"});
    return out;
  };
  const struct {
    const char* name;
    std::vector<FocusedAnswer> answers;  // the last one repeats
    bool takes_when_answers_end;         // the paste is taken as the answers run out
    std::vector<std::string> after_the_limit;
  } cases[] = {
      {"busy twice, then takes it", {FocusedAnswer::Busy, FocusedAnswer::Busy}, true,
       {"ask", "sleep 200", "ask", "sleep 200", "keys given back"}},
      {"answers and never takes it", {FocusedAnswer::Answered}, false,
       seq("ask", std::vector<std::string>(20, "sleep 5"), "keys given back")},
      {"busy twice, then answers and never takes it", answered_after_busy(2), false,
       seq(busy_questions(2), "ask", std::vector<std::string>(80, "sleep 5"), "keys given back")},
      {"busy for three seconds, then answers and never takes it", answered_after_busy(15), false,
       seq(busy_questions(15), "ask", std::vector<std::string>(400, "sleep 5"), "keys given back")},
      {"cannot be asked", {FocusedAnswer::CannotAsk}, false, {"ask", "keys given back"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExecutorRig rig;
    rig.hook.holds = true;
    rig.board.taken = 0;
    std::size_t asked = 0;
    rig.hook.answer = [&](std::chrono::milliseconds limit) {
      const FocusedAnswer answer = c.answers[std::min(asked, c.answers.size() - 1)];
      ++asked;
      if (answer == FocusedAnswer::Busy) rig.pacer.sleep(limit);
      if (c.takes_when_answers_end && asked == c.answers.size()) rig.board.taken = 1;
      return answer;
    };
    EXPECT_EQ(after_the_paste(rig, std::nullopt),
              seq(std::vector<std::string>(100, "sleep 5"), c.after_the_limit));
  }

  // Never answering: asked until ten seconds have passed since the paste
  // (500 ms of polls, then 48 questions of 200 ms), then the keys go back.
  test::ExecutorRig rig;
  rig.hook.holds = true;
  rig.board.taken = 0;
  rig.hook.answer = [&](std::chrono::milliseconds limit) {
    rig.pacer.sleep(limit);
    return FocusedAnswer::Busy;
  };
  std::vector<std::string> stalled(100, "sleep 5");
  for (int i = 0; i < 48; ++i) stalled = seq(stalled, "ask", "sleep 200");
  EXPECT_EQ(after_the_paste(rig, std::nullopt), seq(stalled, "keys given back"));
}

// Within one output, what follows a paste (the next clipboard write, a key
// of a keystroke token, a typed character) waits until the application has
// taken it: a busy application would otherwise paste the next write, or
// take the key before the pasted text. Here it takes each paste after
// three polls.
TEST(HeldKeys, WhatFollowsAPasteWaitsUntilTheApplicationTookIt) {
  const std::string tokens = "to:{key:tab}end";
  test::StoredContents contents;
  auto with_tokens = rendering(RenderedContent{.text = tokens,
                                               .keystroke_vars = {KeystrokeToken{3, 12, "tab", std::nullopt}},
                                               .template_text = tokens});
  with_tokens.current_content = contents.reader();
  const struct {
    const char* name;
    EnginePorts ports;
    std::function<void(Executor&)> step;
    std::vector<std::string> after_paste;  // what follows the first paste
  } cases[] = {
      {"typed text", {}, [](Executor& e) { (void)e.type_text("\xC3\xA9."); },
       {"sleep 5", "sleep 5", "sleep 5", "+Dot"}},
      {"keystroke token", with_tokens,
       // The pause after a segment counts as the first of the three.
       [&](Executor& e) { e.execute_expand(expand(contents, "td", tokens)); }, {"sleep 20", "sleep 5", "sleep 5", "+Tab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExecutorRig rig(c.ports);
    rig.board.taken = 0;
    int polls = 0;
    std::uint64_t pastes = 0;
    rig.pacer.on_sleep = [&](std::chrono::milliseconds) {
      if (rig.input.pastes_sent() != pastes) {
        pastes = rig.input.pastes_sent();
        polls = 0;
        rig.board.taken = 0;
      }
      if (pastes > 0 && ++polls == 3) rig.board.taken = 1;
    };
    c.step(rig.executor);
    rig.pacer.on_sleep = nullptr;
    const auto timeline = rig.timeline.take();
    const auto pasted = std::find(timeline.begin(), timeline.end(), "-ControlLeft");
    ASSERT_NE(pasted, timeline.end());
    const std::vector<std::string> next(pasted + 1, std::min(pasted + 5, timeline.end()));
    EXPECT_EQ(next, c.after_paste);
  }
}

// Text typed on after a paste (a page's or voice's "caf\u00e9.", the "\u00e9"
// pasted) goes on once the application has made the reads it makes at
// once: xfce4-terminal reads each paste twice, 3 ms apart, the second
// asked only once the first was answered, and a key before that lands
// ahead of the paste. A program seen before is waited for until it read
// as often as it did then; one not seen until no read came for 15 ms.
TEST(HeldKeys, TypedTextGoesOnOnceTheApplicationMadeTheReadsItMakesAtOnce) {
  using std::chrono::milliseconds;
  const auto reads = scripted_reads;
  const struct {
    const char* name;
    std::vector<test::ScriptedRead> reads;
    long first_from, first_by;  // ms from the paste's V to the key after it, the first paste
    long next_from, next_by;    // and the next, the program seen
  } cases[] = {
      // The paste's stroke takes 10 ms; the reads come after it.
      {"a terminal reading twice at once", reads({12, 19}), 19, 40, 19, 25},
      // Not seen before, it costs the wait for a second read; seen, nothing.
      {"an editor reading once", reads({12}), 12, 35, 12, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExecutorRig rig;
    rig.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
    rig.script_reads(c.reads);
    for (const bool seen : {false, true}) {
      SCOPED_TRACE(seen ? "seen before" : "not seen before");
      ASSERT_TRUE(rig.executor.type_text("caf\xC3\xA9.").has_value());
      const auto timeline = rig.timeline.take();
      const auto pasted = std::find(timeline.begin(), timeline.end(), "+KeyV");
      const auto key = std::find(pasted, timeline.end(), "+Dot");
      ASSERT_NE(key, timeline.end()) << testing::PrintToString(timeline);
      long waited = 0;
      for (auto at = pasted; at != key; ++at) {
        if (at->starts_with("sleep ")) waited += std::stol(at->substr(6));
      }
      EXPECT_GE(waited, seen ? c.next_from : c.first_from);
      EXPECT_LE(waited, seen ? c.next_by : c.first_by);
      // The clipboard comes back, and who read the paste is learnt.
      rig.pacer.advance(milliseconds(3000));
      EXPECT_EQ(rig.board.inner.contents().text, "user's");
    }
  }
}

// The milliseconds paused from the first paste's V to `what` in `timeline`;
// nothing when `what` does not follow it.
std::optional<long> paused_from_paste_to(const std::vector<std::string>& timeline, const std::string& what) {
  const auto pasted = std::find(timeline.begin(), timeline.end(), "+KeyV");
  const auto found = std::find(pasted, timeline.end(), what);
  if (found == timeline.end()) return std::nullopt;
  long waited = 0;
  for (auto at = pasted; at != found; ++at) {
    if (at->starts_with("sleep ")) waited += std::stol(at->substr(6));
  }
  return waited;
}

// Expects `what` in `timeline` from `from` to `by` ms after the first paste,
// then lets the restore come: the clipboard comes back, and who read the
// paste is learnt.
void expect_from_paste_and_restored(test::ExecutorRig& rig, const std::string& what, long from, long by) {
  const auto timeline = rig.timeline.take();
  const auto waited = paused_from_paste_to(timeline, what);
  ASSERT_TRUE(waited) << testing::PrintToString(timeline);
  EXPECT_GE(*waited, from);
  EXPECT_LE(*waited, by);
  rig.pacer.advance(std::chrono::milliseconds(3000));
  EXPECT_EQ(rig.board.inner.contents().text, "user's");
}

// The user's keys held through an expansion go back once the application
// has made the reads it makes at once of a paste into a terminal: the VTE
// terminal reads it a second time once the first is answered, and puts in
// what that read brings only as it comes, while a key goes to its shell
// at once, so a key given back before that read landed ahead of the paste
// (" Bold and k\u00e4secg" for " Bold and k\u00e4se cg"). Elsewhere they
// go at the first read: a browser reading twice takes keys in order, and
// another of its fields may read a paste only once. A key of the snippet's
// own after a paste into a terminal waits the same way ("\tto:" for
// "to:{key:tab}"). A terminal that answers the window manager's ping does
// so from its main loop, once it has handled what came before, and asks
// for the paste again from there: the keys go once it answered with no
// read to come. Starved, it reads the paste the second time 440 ms after
// the first, after the restore (which must not take it for one reading
// once); asked for the list of forms first, it reads the text only once
// that answer is in, after its first answer here; reading once, it costs
// two answers, not a wait for a read that never comes.
TEST(HeldKeys, KeysTypedOnGoBackOnceATerminalMadeTheReadsItMakesAtOnce) {
  using std::chrono::milliseconds;
  const auto reads = scripted_reads;
  // How the terminal answers a ping: not until `busy_until` ms after the
  // paste's V, then in `answer_in` ms.
  struct Answers {
    long busy_until, answer_in;
  };
  const struct {
    const char* name;
    PasteKey key;
    std::vector<test::ScriptedRead> reads;
    long first_from, first_by;  // ms from the paste's V to the keys given back, the first paste
    long next_from, next_by;    // and the next, the program seen
    std::optional<Answers> answers = std::nullopt;  // none: it cannot be asked
  } cases[] = {
      {"a terminal reading twice, the second late", PasteKey::ControlShiftV, reads({12, 40}), 40, 110, 40, 46},
      // Not seen before, it costs the wait for a second read; seen, nothing.
      {"a terminal reading once", PasteKey::ControlShiftV, reads({12}), 70, 80, 12, 18},
      {"a browser reading twice, its page late", PasteKey::ControlV, reads({12, 300}), 12, 18, 12, 18},
      {"an editor reading once", PasteKey::ControlV, reads({12}), 12, 18, 12, 18},
      {"a starved terminal asked, its second read 440 ms late, after the clipboard came back",
       PasteKey::ControlShiftV, reads({12, 450}), 450, 460, 450, 460, Answers{450, 2}},
      {"a terminal asked, reading the text once the list of forms is in", PasteKey::ControlShiftV,
       reads({12, 19}), 19, 30, 19, 25, Answers{0, 3}},
      {"a terminal asked, reading once", PasteKey::ControlShiftV, reads({12}), 12, 20, 12, 18, Answers{0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExecutorRig rig;
    rig.hook.holds = true;
    rig.input.set_paste_route({.key_in_front = [&] { return c.key; }});
    rig.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
    rig.script_reads(c.reads);
    if (c.answers) {
      rig.hook.answer = [&rig, answers = *c.answers](milliseconds limit) {
        const auto busy_for = milliseconds(answers.busy_until) - (rig.pacer.now() - rig.last_paste);
        if (busy_for > milliseconds(0)) {
          rig.pacer.sleep(std::min(limit, std::chrono::ceil<milliseconds>(busy_for)));
          // The restore comes meanwhile.
          rig.pacer.advance(milliseconds(0));
          return keyhook::FocusedAnswer::Busy;
        }
        rig.pacer.sleep(milliseconds(answers.answer_in));
        return keyhook::FocusedAnswer::Answered;
      };
    }
    for (const bool seen : {false, true}) {
      SCOPED_TRACE(seen ? "seen before" : "not seen before");
      rig.executor.execute_expand(expand(rig.contents, "sig", "Best regards"));
      expect_from_paste_and_restored(rig, "keys given back", seen ? c.next_from : c.first_from,
                                     seen ? c.next_by : c.first_by);
    }
  }

  const std::string tokens = "to:{key:tab}end";
  test::ExecutorRig rig(rendering(RenderedContent{.text = tokens,
                                                  .keystroke_vars = {KeystrokeToken{3, 12, "tab", std::nullopt}},
                                                  .template_text = tokens}));
  rig.input.set_paste_route({.key_in_front = [] { return PasteKey::ControlShiftV; }});
  rig.script_reads(reads({12, 40}));
  for (const bool seen : {false, true}) {
    SCOPED_TRACE(seen ? "the token's key, seen before" : "the token's key, not seen before");
    rig.executor.execute_expand(expand(rig.contents, "td", tokens));
    const auto timeline = rig.timeline.take();
    const auto waited = paused_from_paste_to(timeline, "+Tab");
    ASSERT_TRUE(waited) << testing::PrintToString(timeline);
    EXPECT_GE(*waited, 40);
    EXPECT_LE(*waited, seen ? 46 : 110);
    rig.pacer.advance(std::chrono::milliseconds(3000));
  }
}

// Lines pasted into a terminal that may ask about them (in a window of its
// own, which keys given back would answer) hold the keys typed on until
// its question is in front, for 1.5 s when none comes. A terminal that
// read such a paste once and asked nothing pastes what it reads: the next
// time its keys go back at its read. Seen asking later (a setting of its
// own switched on), it is waited for again.
TEST(HeldKeys, LinesPastedIntoATerminalThatNeverAskedHoldTheKeysOnlyForItsReads) {
  using std::chrono::milliseconds;
  constexpr std::uint64_t kTerminal = 31;
  constexpr std::uint64_t kQuestion = 32;
  // Asking, the terminal shows its question 60 ms after this round's paste
  // until the user answers it.
  bool asks = false;
  std::size_t pastes_before = 0;
  std::optional<std::chrono::steady_clock::time_point> answered_at;
  test::ExecutorRig* on = nullptr;
  const auto question_up = [&] {
    if (!asks || on == nullptr || on->pastes.size() == pastes_before) return false;
    const auto now = on->pacer.now();
    return now - on->last_paste >= milliseconds(60) && (!answered_at || now < *answered_at);
  };
  test::ExecutorRig rig({.front_window = [&] { return question_up() ? kQuestion : kTerminal; },
                         .terminal_asks = [&](std::uint64_t pasted_into, std::uint64_t front) {
                           return pasted_into == kTerminal && front == kQuestion;
                         }});
  on = &rig;
  rig.hook.holds = true;
  rig.input.set_paste_route({.key_in_front = [] { return PasteKey::ControlShiftV; }});
  rig.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
  rig.script_reads(scripted_reads({12}));
  rig.hook.answer = [&](std::chrono::milliseconds) {
    rig.pacer.sleep(milliseconds(1));
    return keyhook::FocusedAnswer::Answered;
  };
  const struct {
    const char* name;
    bool asks;
    long from, by;  // ms from the paste's V to the keys given back
  } rounds[] = {
      {"not seen before, asking nothing", false, 1500, 1530},
      {"seen pasting at once", false, 12, 20},
      {"asking now, still taken for one pasting at once", true, 12, 20},
      {"seen asking", true, 60, 70},
  };
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.name);
    asks = r.asks;
    pastes_before = rig.pastes.size();
    answered_at.reset();
    rig.executor.execute_expand(expand(rig.contents, "cmd", "echo one\necho two"));
    const auto timeline = rig.timeline.take();
    const auto waited = paused_from_paste_to(timeline, "keys given back");
    ASSERT_TRUE(waited) << testing::PrintToString(timeline);
    EXPECT_GE(*waited, r.from);
    EXPECT_LE(*waited, r.by);
    // The user answers the question a second after the paste.
    answered_at = rig.last_paste + milliseconds(1000);
    rig.pacer.advance(milliseconds(5000));
  }
}

// Once the user has answered a terminal's question about lines pasted
// into it, the keys typed on go straight into the terminal until the
// program sees the question gone, at its next look, and holds the keyboard
// again: detection sees them land there, so an abbreviation typed on at
// once after the answer expands. Keys typed into the question answer it,
// and leave the buffer as it was.
TEST(HeldKeys, AnAbbreviationTypedIntoTheTerminalRightAfterItsQuestionExpands) {
  using std::chrono::milliseconds;
  constexpr std::uint64_t kTerminal = 31;
  constexpr std::uint64_t kQuestion = 32;
  const struct {
    const char* name;
    bool into_question;  // typed while the question is up, else at once after the answer
    std::size_t matched;
  } rows[] = {{"into the question", true, 0}, {"into the terminal as the question goes", false, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The question shows 60 ms after the paste; the user answers it a
    // second after the paste.
    test::ExecutorRig* on = nullptr;
    const auto front = [&] {
      if (on == nullptr || on->pastes.empty()) return kTerminal;
      const auto since = on->pacer.now() - on->last_paste;
      return since >= milliseconds(60) && since < milliseconds(1000) ? kQuestion : kTerminal;
    };
    test::ExecutorRig rig({.front_window = front, .terminal_asks = [&](std::uint64_t pasted_into, std::uint64_t asking) {
                             return pasted_into == kTerminal && asking == kQuestion;
                           }});
    on = &rig;
    rig.hook.holds = true;
    rig.hook.sets_aside = true;
    rig.input.set_paste_route({.key_in_front = [] { return PasteKey::ControlShiftV; }});
    rig.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
    rig.script_reads(scripted_reads({12}));
    rig.hook.answer = [&](milliseconds) {
      rig.pacer.sleep(milliseconds(1));
      return keyhook::FocusedAnswer::Answered;
    };
    // The listener's routing of the user's keys, as the engine has it.
    auto source = std::make_shared<test::MemorySource>();
    source->set_triggers({test::make_entry({.abbr_prefix = "qm1"})});
    std::size_t matched = 0;
    trigger::TriggerEvaluator evaluator{rig.listener, trigger::TriggerPorts{.send_action = [&](ExecutorAction a) {
                                          matched += std::holds_alternative<action::Expand>(a) ? 1 : 0;
                                        }}};
    evaluator.set_db_instance(source);
    listener::EventRouter router{rig.listener, evaluator, [](ExecutorAction) {}};
    router.set_focus_source(front);
    bool typed = false;
    rig.pacer.on_sleep = [&](milliseconds) {
      if (typed || rig.pastes.empty()) return;
      const auto since = rig.pacer.now() - rig.last_paste;
      if (r.into_question ? since < milliseconds(500) : since < milliseconds(1000)) return;
      typed = true;
      for (const keyhook::Key key : {keyhook::Key::KeyQ, keyhook::Key::KeyM, keyhook::Key::Num1}) {
        router.handle_event(keyhook::HookEvent{.kind = keyhook::KeyPress{key}}, {});
        router.handle_event(keyhook::HookEvent{.kind = keyhook::KeyRelease{key}}, {});
      }
    };
    rig.executor.execute_expand(expand(rig.contents, "cmd", "echo one\necho two"));
    const auto timeline = rig.timeline.take();
    ASSERT_TRUE(typed) << testing::PrintToString(timeline);
    // The keyboard was the user's: set aside for the question, taken back
    // once it had gone.
    EXPECT_THAT(timeline, testing::IsSupersetOf({"set aside", "taken back", "keys given back"}));
    EXPECT_EQ(matched, r.matched);
    rig.pacer.advance(milliseconds(5000));
  }
}

// A program seen reading each paste twice (a browser, and its page after):
// the snippet's own key that follows a paste goes once it has read it
// twice and stopped asking about it (its list of forms), and so does the
// next write. Chromium's page, busy, reads a paste 50 ms after the browser
// did, asks for the list of forms for a few milliseconds more before its
// text is in, and takes a key or a write that comes meanwhile first: the
// key lands ahead of the text, which is lost.
TEST(HeldKeys, ASnippetsKeyAndTheNextWriteWaitUntilTheBrowserIsDoneWithThePaste) {
  const std::string tokens = "to:{key:tab}end";
  test::ExecutorRig rig(rendering(RenderedContent{.text = tokens,
                                                  .keystroke_vars = {KeystrokeToken{3, 12, "tab", std::nullopt}},
                                                  .template_text = tokens}));
  const auto reads = [](std::uint64_t times, std::chrono::steady_clock::time_point asked = {}) {
    return std::vector<pasteboard::Taker>{{.window = 7, .times = times, .asked = asked}};
  };
  rig.board.taken = 2;
  rig.board.readers = reads(2);
  rig.executor.execute_expand(expand(rig.contents, "sig", "first"));
  rig.pacer.run_delayed();
  (void)rig.timeline.take();

  // Each wait a poll: the first read at the third, the second at the sixth,
  // asked about at each up to the ninth.
  int polls = 0;
  const std::uint64_t pastes_before = rig.input.pastes_sent();
  std::uint64_t pastes = pastes_before;
  rig.pacer.on_sleep = [&](std::chrono::milliseconds) {
    if (rig.input.pastes_sent() != pastes) {
      pastes = rig.input.pastes_sent();
      polls = 0;
      rig.board.taken = 0;
      rig.board.readers = reads(0);
    }
    if (pastes == pastes_before) return;
    ++polls;
    if (polls == 3 || polls == 6) {
      rig.board.taken = polls / 3;
      rig.board.readers = reads(rig.board.taken.value_or(0));
      rig.timeline.add("read " + std::to_string(polls / 3));
    }
    if (polls >= 6 && polls <= 9) rig.board.readers = reads(2, rig.pacer.now());
    if (polls == 10) rig.timeline.add("a poll after the last ask");
  };
  rig.executor.execute_expand(expand(rig.contents, "td", tokens));
  rig.pacer.on_sleep = nullptr;
  const auto timeline = rig.timeline.take();
  const auto at = [&](const std::string& what) {
    return std::find(timeline.begin(), timeline.end(), what) - timeline.begin();
  };
  ASSERT_LT(at("read 2"), std::ssize(timeline));
  EXPECT_LT(at("read 1"), at("read 2"));
  EXPECT_LT(at("a poll after the last ask"), at("+Tab"));
  EXPECT_LT(at("+Tab"), at("clip end"));
}

// A snippet's key after a paste into a program not seen before waits for
// its second read: behind a busy page Chromium's page reads a paste 50 ms
// after its browser did, and a Tab sent at the browser's read came ahead
// of "to:". A program reading once costs at most `PasteReaders::kOnePaste`
// the first time; seen, neither waits longer than for its own reads.
TEST(HeldKeys, ASnippetsKeyAfterAPasteIntoAProgramNotSeenWaitsForItsSecondRead) {
  const struct {
    const char* name;
    std::vector<test::ScriptedRead> reads;
    long first_from, first_by;  // ms from the paste's V to the Tab, the program not seen
    long next_from, next_by;    // and seen
  } cases[] = {
      // The paste's stroke and the pause after a segment take 30 ms.
      {"a browser behind a busy page", scripted_reads({12, 62}), 62, 75, 62, 75},
      {"a text view reading once", scripted_reads({12}), 30, 135, 30, 35},
  };
  const std::string tokens = "to:{key:tab}end";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExecutorRig rig(rendering(RenderedContent{.text = tokens,
                                                    .keystroke_vars = {KeystrokeToken{3, 12, "tab", std::nullopt}},
                                                    .template_text = tokens}));
    rig.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
    rig.script_reads(c.reads);
    for (const bool seen : {false, true}) {
      SCOPED_TRACE(seen ? "seen before" : "not seen before");
      rig.executor.execute_expand(expand(rig.contents, "td", tokens));
      expect_from_paste_and_restored(rig, "+Tab", seen ? c.next_from : c.first_from, seen ? c.next_by : c.first_by);
    }
  }
}

// Where the keys were not held, nothing waited for the last paste to be
// taken; the next output does not wait for it either (the clipboard holds
// the user's content again by then, which nobody takes).
TEST(HeldKeys, AnOutputDoesNotWaitForTheLastOnesPaste) {
  test::ExecutorRig rig;
  rig.board.taken = 0;
  rig.executor.execute_expand(expand(rig.contents, "sig", "Best regards"));
  rig.pacer.run_delayed();
  (void)rig.timeline.take();
  rig.executor.execute_expand(expand(rig.contents, "sig", "Best regards"));
  EXPECT_EQ(rig.timeline.take(), seq("clip Best regards", backspaces(3), "sleep 40", ctrl_v()));
}

// Where the keys cannot be held (another program holds the keyboard) the
// output goes on as it would, a warning says so, and detection resumes
// 238 ms later as before.
TEST(HeldKeys, ARefusedHoldLogsAWarningAndTheOutputGoesOn) {
  test::LogLines log;
  test::ExecutorRig rig;
  rig.hook.holds = true;
  rig.hook.inner.refuse_holds(true);
  rig.executor.execute_expand(expand(rig.contents, "sig", "Best regards"));
  EXPECT_EQ(rig.timeline.take(), seq("clip Best regards", backspaces(3), "sleep 40", ctrl_v()));
  EXPECT_EQ(log.count("[Input] Keys typed during the output are not held: KeyboardTaken"), 1u);
  EXPECT_THAT(rig.pacer.pending_delays(), ElementsAre(219, 238, 238));
  EXPECT_TRUE(rig.listener.detector_paused());
}

// A hot key's Control is still down when its insertion starts and let go
// during it: the hold gives that release back before the program's keys,
// which therefore neither wait for it nor go out as shortcuts.
TEST(HeldKeys, AHotKeysControlLetGoDuringTheHoldIsGivenBackBeforeOurKeys) {
  test::ExecutorRig rig;
  rig.hook.holds = true;
  rig.board.taken = 1;
  auto& desktop = rig.hook.inner;
  desktop.feed(keyhook::HookEvent{.kind = keyhook::KeyPress{keyhook::Key::ControlLeft}});
  rig.listener.set_modifier_active(true);
  bool let_go = false;
  rig.pacer.on_sleep = [&](std::chrono::milliseconds) {
    if (std::exchange(let_go, true)) return;
    desktop.feed(keyhook::HookEvent{.kind = keyhook::KeyRelease{keyhook::Key::ControlLeft}});
    desktop.feed(keyhook::HookEvent{.kind = keyhook::KeyPress{keyhook::Key::KeyQ}});
  };
  ASSERT_TRUE(rig.executor.handle(action::Direct{.config = config(), .file = {.content = "x", .env = "plain"}}));
  const auto timeline = rig.timeline.take();
  EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "sleep 8"), 0) << "waited for a Control already let go";
  const auto reached = desktop.application_input();
  ASSERT_GE(reached.size(), 3u);
  EXPECT_EQ(reached[1].kind, keyhook::HookEventKind(keyhook::KeyRelease{keyhook::Key::ControlLeft}));
  EXPECT_FALSE(reached[1].own);
  EXPECT_EQ(reached.back().kind, keyhook::HookEventKind(keyhook::KeyPress{keyhook::Key::KeyQ}));
}

// The names of this process's threads, as `top -H` shows them.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

TEST(ExecutorThread, RunsActionsInQueueOrderAndEndsOnStop) {
  test::LogLines log;
  test::ExecutorRig rig;
  ExecutorQueue queue(rig.executor);
  const auto send_action = [&](ExecutorAction action) { queue.send(std::move(action)); };
  auto& timeline = rig.timeline;
  auto first = std::make_shared<tvl_runtime::Channel<InsertOutcome>>(1);
  auto second = std::make_shared<tvl_runtime::Channel<InsertOutcome>>(1);
  send_action(action::VoiceInsert{first, "one"});
  send_action(action::VoiceInsert{second, ""});
  send_action(action::VoiceInsert{nullptr, "two"});
  EXPECT_EQ(first->recv_for(std::chrono::seconds(5)), InsertOutcome::Inserted);
  EXPECT_EQ(second->recv_for(std::chrono::seconds(5)), InsertOutcome::CopiedFallback);
  // The executor's thread goes by its name in `top -H` and `perf`.
  EXPECT_THAT(thread_names(), testing::Contains("tvl-executor"));
  queue.shutdown();
  const auto clips = [&] {
    std::vector<std::string> out;
    for (auto& e : timeline.take()) {
      if (e == "clip one" || e == "clip two") out.push_back(e);
    }
    return out;
  }();
  // "two" is pasted after "one", which then comes back.
  EXPECT_THAT(clips, ElementsAre("clip one", "clip two", "clip one"));
  EXPECT_EQ(log.count("[Executor] Starting executor thread..."), 1u);
  EXPECT_EQ(log.count("[Executor] Executor thread started"), 1u);
  EXPECT_EQ(log.count("[Executor] Received stop signal"), 1u);
  EXPECT_EQ(log.count("[Executor] Executor thread exiting"), 1u);
  // An ended executor takes nothing more.
  send_action(action::VoiceInsert{nullptr, "late"});
  EXPECT_EQ(log.count("[Executor] Failed to send action: "), 1u);
}

// A voice insertion that waited in the queue past its time is withdrawn:
// its text is left on the clipboard and the executor, once free, never
// pastes it after the user has moved on.
TEST(ExecutorThread, AVoiceInsertionNotStartedInTimeIsWithdrawnAndOnlyCopied) {
  test::LogLines log;
  test::ExecutorRig rig;
  ExecutorQueue queue(rig.executor);
  // The first insertion holds the executor in its pause before the paste.
  std::mutex mutex;
  std::condition_variable cv;
  bool held = false;
  bool release = false;
  rig.pacer.on_sleep = [&](std::chrono::milliseconds) {
    std::unique_lock lock(mutex);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  ASSERT_TRUE(queue.send(action::VoiceInsert{.text = "first"}));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return held; }));
  }
  EXPECT_EQ(queue.insert_voice_text("second", std::chrono::milliseconds(50)), InsertOutcome::CopiedFallback);
  const auto copied = rig.timeline.take();
  EXPECT_THAT(copied, testing::Contains("clip second"));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  // Behind the withdrawn one, a later insertion still goes through.
  EXPECT_EQ(queue.insert_voice_text("third", std::chrono::seconds(5)), InsertOutcome::Inserted);
  queue.shutdown();
  std::vector<std::string> clips;
  for (auto& e : rig.timeline.take()) {
    if (e.starts_with("clip ")) clips.push_back(e);
  }
  // "third" pasted and the copied "second" given back after it; "second"
  // itself is never put there for a paste.
  EXPECT_THAT(clips, ElementsAre("clip third", "clip second"));
  EXPECT_EQ(log.count("[Executor] Voice insertion withdrawn before it started"), 1u);
}

}  // namespace
}  // namespace tavrel_lib::keyboard::executor
