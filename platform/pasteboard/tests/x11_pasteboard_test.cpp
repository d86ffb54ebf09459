// The X11 clipboard between two programs' connections: what one writes the
// other reads, kind for kind and byte for byte; a later owner is noticed,
// also when two other programs pass the clipboard between them.
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "pasteboard/pasteboard.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace {

using pasteboard::Contents;

// What the clipboard holds in the form `target`; "(unreachable)" when it
// cannot be reached.
std::optional<std::string> form(pasteboard::Pasteboard& board, std::string_view target) {
  auto read = board.read_target(target);
  return read ? *read : std::optional<std::string>("(unreachable)");
}

using tvl_testing::eventually;

// Another program taking the clipboard with `bytes` offered as `target`,
// as a user's copy in it does; it holds the clipboard until it is taken.
std::unique_ptr<tvl_testing::ChildProcess> xclip_copy(const std::filesystem::path& dir, const std::string& bytes,
                                                      const std::string& target = "UTF8_STRING") {
  static int n = 0;
  const auto file = dir / ("copy" + std::to_string(++n));
  std::ofstream(file, std::ios::binary) << bytes;
  return std::make_unique<tvl_testing::ChildProcess>(
      std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()},
      tvl_testing::ChildProcess::Options{.env = {}, .output_file = (dir / "xclip.out").string()});
}

std::unique_ptr<pasteboard::Pasteboard> x11_board() {
  return pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
}

pasteboard::Image gradient(std::uint32_t w, std::uint32_t h) {
  pasteboard::Image image{w, h, {}};
  for (std::uint32_t i = 0; i < w * h * 4; ++i) image.rgba.push_back(static_cast<std::uint8_t>(i * 7));
  return image;
}

TEST(X11Pasteboard, AnotherClientReadsEveryKindByteForByte) {
  auto writer = x11_board();
  auto reader = x11_board();
  const Contents contents{.text = "grüße \xF0\x9F\x98\x80",
                          .html = "<html><body><b>x</b></body></html>",
                          .files = {"/tmp/a b.txt", "/tmp/\xC3\xA4.png"},
                          .image = gradient(40, 30)};
  ASSERT_TRUE(writer->write(contents));
  auto read = reader->read(pasteboard::kAll);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, contents);
  // The owner answers from memory.
  EXPECT_EQ(writer->read(pasteboard::kAll), contents);
}

// A reader that prefers a file list or HTML to a picture gets the picture
// in the same read only where neither came with it, from another program
// and from the owner's memory alike.
TEST(X11Pasteboard, AnImageAskedForAloneComesOnlyWithoutFilesOrHtml) {
  auto writer = x11_board();
  auto reader = x11_board();
  const auto image = gradient(8, 6);
  struct Case {
    const char* name;
    Contents contents;
    bool image_read;
  };
  const Case cases[] = {
      {"image", {.image = image}, true},
      {"image and text", {.text = "t", .image = image}, true},
      {"image and html", {.html = "<b>t</b>", .image = image}, false},
      {"image and files", {.files = {"/tmp/a.png"}, .image = image}, false},
  };
  constexpr unsigned kinds = pasteboard::kText | pasteboard::kHtml | pasteboard::kFiles | pasteboard::kImageAlone;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writer->write(c.contents));
    for (pasteboard::Pasteboard* board : {reader.get(), writer.get()}) {
      const auto read = board->read(kinds);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->image.has_value(), c.image_read);
      EXPECT_EQ(read->text, c.contents.text);
      EXPECT_EQ(read->files, c.contents.files);
      if (c.image_read) {
        EXPECT_EQ(read->image, image);
      }
    }
  }
}

TEST(X11Pasteboard, ALaterOwnerChangesTheCountAndItsContentIsRead) {
  auto first = x11_board();
  auto second = x11_board();
  auto mark = first->write(Contents{.text = "mine"});
  ASSERT_TRUE(mark);
  EXPECT_EQ(first->change_count(), *mark);
  ASSERT_TRUE(second->write(Contents{.text = "theirs"}));
  EXPECT_NE(first->change_count(), *mark);
  auto read = first->read(pasteboard::kText | pasteboard::kImage);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "theirs");
  EXPECT_EQ(read->image, std::nullopt);
}

// The PRIMARY selection (the text selected last) is a selection of its own:
// what one program selects is read there, and the clipboard is untouched.
TEST(X11Pasteboard, ThePrimarySelectionIsApartFromTheClipboard) {
  auto primary = [] {
    return pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11, .selection = "PRIMARY"});
  };
  auto clipboard = x11_board();
  ASSERT_TRUE(clipboard->write(Contents{.text = "copied"}));
  auto selecting_program = primary();
  auto reader = primary();
  ASSERT_TRUE(selecting_program->write(Contents{.text = "selected words"}));
  auto selected = reader->read(pasteboard::kText);
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->text, "selected words");
  auto copied = x11_board()->read(pasteboard::kText);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->text, "copied");
}

TEST(X11Pasteboard, LargeTextPassesWhole) {
  auto writer = x11_board();
  auto reader = x11_board();
  std::string big(600 * 1024, 'x');
  big.back() = 'y';
  ASSERT_TRUE(writer->write(Contents{.text = big}));
  auto read = reader->read(pasteboard::kText);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, big);
}

TEST(X11Pasteboard, WithoutADisplayEveryCallFails) {
  auto board = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11, .display = ":977"});
  EXPECT_FALSE(board->read(pasteboard::kText));
  EXPECT_FALSE(board->write(Contents{.text = "x"}));
}

// The clipboard history sees a copy the user makes from one program to
// another: the count moves on each new owner, not only on losing ours.
TEST(X11Pasteboard, CopiesBetweenOtherProgramsMoveTheCount) {
  tvl_testing::TempDir dir;
  auto watcher = x11_board();
  const auto start = watcher->change_count();
  auto first = xclip_copy(dir.path(), "first copy");
  const auto holds = [&](const char* text) {
    auto read = watcher->read(pasteboard::kText);
    return read && read->text == text;
  };
  ASSERT_TRUE(eventually([&] { return holds("first copy"); }));
  const auto after_first = watcher->change_count();
  EXPECT_GT(after_first, start);
  // Nothing changed since: reading does not move it.
  EXPECT_EQ(watcher->change_count(), after_first);

  auto second = xclip_copy(dir.path(), "second copy");
  ASSERT_TRUE(eventually([&] { return holds("second copy"); }));
  EXPECT_GT(watcher->change_count(), after_first);

  // Our own write is counted once, as `write` answers it.
  auto mark = watcher->write(Contents{.text = "ours"});
  ASSERT_TRUE(mark);
  EXPECT_EQ(watcher->change_count(), *mark);
  EXPECT_EQ(watcher->change_count(), *mark);
}

// The extra form of a write is offered to every program, and the forms of
// another program's content are listed and read by name.
TEST(X11Pasteboard, ExtraFormsAreOfferedListedAndRead) {
  tvl_testing::TempDir dir;
  auto writer = x11_board();
  auto reader = x11_board();
  ASSERT_TRUE(writer->write(pasteboard::as_transient(Contents{.text = "pasted"})));
  auto names = reader->targets();
  ASSERT_TRUE(names);
  EXPECT_NE(std::ranges::find(*names, pasteboard::kTransientTarget), names->end());
  EXPECT_NE(std::ranges::find(*names, "UTF8_STRING"), names->end());
  EXPECT_EQ(form(*reader, pasteboard::kTransientTarget), std::optional<std::string>("1"));
  EXPECT_EQ(reader->read(pasteboard::kText).value_or(Contents{}).text, "pasted");

  auto manager = xclip_copy(dir.path(), "secret", std::string(pasteboard::kPasswordHintTarget));
  ASSERT_TRUE(eventually([&] {
    return form(*reader, pasteboard::kPasswordHintTarget) == std::optional<std::string>("secret");
  }));
  names = reader->targets();
  ASSERT_TRUE(names);
  EXPECT_NE(std::ranges::find(*names, pasteboard::kPasswordHintTarget), names->end());
  EXPECT_EQ(std::ranges::find(*names, pasteboard::kTransientTarget), names->end());
  EXPECT_EQ(form(*reader, "text/html"), std::optional<std::string>());
}

// Who took a write of ours, and how often, is told apart by the window
// each request comes from; a request for the list of forms alone takes
// nothing, and the next write starts afresh. One from a reader after its
// read is noted as its last ask: a browser's page asks so until its paste
// is in.
TEST(X11Pasteboard, EachReaderOfAWriteIsCountedApartAndOnlyForTheContentItself) {
  tvl_testing::TempDir dir;
  auto writer = x11_board();
  auto twice = x11_board();
  auto once = x11_board();
  ASSERT_TRUE(writer->write(Contents{.text = "pasted"}));
  EXPECT_EQ(writer->takers(), std::optional<std::vector<pasteboard::Taker>>(std::vector<pasteboard::Taker>{}));

  ASSERT_TRUE(twice->targets());
  tvl_testing::ChildProcess lists({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"},
                                  {.env = {}, .output_file = (dir / "targets.out").string()});
  EXPECT_EQ(lists.wait_for(std::chrono::seconds(10)), 0);
  EXPECT_EQ(writer->times_taken(), std::uint64_t{0});
  EXPECT_EQ(writer->takers().value_or(std::vector<pasteboard::Taker>{{}}).size(), 0U);

  EXPECT_EQ(twice->read(pasteboard::kText).value_or(Contents{}).text, "pasted");
  EXPECT_EQ(once->read_target("UTF8_STRING").value_or(std::nullopt), "pasted");
  EXPECT_EQ(twice->read(pasteboard::kText).value_or(Contents{}).text, "pasted");
  EXPECT_EQ(writer->times_taken(), std::uint64_t{3});
  const auto takers = writer->takers();
  ASSERT_TRUE(takers);
  ASSERT_EQ(takers->size(), 2U);
  EXPECT_EQ((*takers)[0].times, 2U);
  EXPECT_EQ((*takers)[1].times, 1U);
  EXPECT_NE((*takers)[0].window, (*takers)[1].window);
  EXPECT_LT((*takers)[0].first, (*takers)[1].first);
  EXPECT_GT((*takers)[0].last, (*takers)[1].last);
  EXPECT_EQ((*takers)[1].asked, (*takers)[1].last);
  ASSERT_TRUE(twice->targets());
  const auto asking = writer->takers().value_or(std::vector<pasteboard::Taker>{});
  ASSERT_EQ(asking.size(), 2U);
  EXPECT_EQ(asking[0].times, 2U);
  EXPECT_EQ(asking[0].last, (*takers)[0].last);
  EXPECT_GT(asking[0].asked, (*takers)[0].last);
  EXPECT_EQ(asking[1], (*takers)[1]);

  ASSERT_TRUE(writer->write(Contents{.text = "next"}));
  EXPECT_EQ(writer->takers().value_or(std::vector<pasteboard::Taker>{{}}).size(), 0U);
  // Another program's content is not ours to count.
  auto copy = xclip_copy(dir.path(), "theirs");
  ASSERT_TRUE(eventually([&] { return !writer->takers(); }));
}

// A paste read once, then replaced (the user's clipboard put back): the
// program that read it may be a browser whose page reads it again for the
// same paste, late when the page is busy. That read still gets the paste,
// for a moment; everyone else, and the same program's next paste after
// that read, get what replaced it.
TEST(X11Pasteboard, AProgramReadingAPasteAgainJustAfterItWasReplacedGetsThePaste) {
  using namespace std::chrono_literals;
  for (const auto late_by : {50ms, 600ms}) {
    SCOPED_TRACE(late_by.count());
    auto writer = x11_board();
    auto browser = x11_board();
    auto other = x11_board();
    ASSERT_TRUE(writer->write(pasteboard::as_transient(Contents{.text = "snippet"})));
    EXPECT_EQ(browser->read_target("UTF8_STRING").value_or(std::nullopt), "snippet");
    ASSERT_TRUE(writer->write_over_paste(pasteboard::as_transient(Contents{.text = "user's"})));
    std::this_thread::sleep_for(late_by);
    EXPECT_EQ(browser->read(pasteboard::kText).value_or(Contents{}).text, "snippet") << "the page's late read";
    EXPECT_EQ(writer->takers().value_or(std::vector<pasteboard::Taker>{{}}).size(), 0U)
        << "a late read of the paste takes nothing of what replaced it";
    EXPECT_EQ(other->read(pasteboard::kText).value_or(Contents{}).text, "user's");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(browser->read(pasteboard::kText).value_or(Contents{}).text, "user's") << "the user's next paste";
  }
  // Past the moment a paste is served no more; and a write that goes
  // over no paste (a paste going over the user's content put back, read
  // once by a clipboard manager) leaves nothing to late reads.
  auto writer = x11_board();
  auto reader = x11_board();
  ASSERT_TRUE(writer->write(Contents{.text = "snippet"}));
  EXPECT_EQ(reader->read(pasteboard::kText).value_or(Contents{}).text, "snippet");
  ASSERT_TRUE(writer->write_over_paste(Contents{.text = "user's"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(reader->read(pasteboard::kText).value_or(Contents{}).text, "user's");
  ASSERT_TRUE(writer->write(Contents{.text = "next snippet"}));
  EXPECT_EQ(reader->read(pasteboard::kText).value_or(Contents{}).text, "next snippet");
}

// Another program asking for the clipboard over a connection of its own.
// Its window is its own to destroy whenever it likes, as a program quitting
// while it pastes does; XCB, so that its own requests never meet an error
// handler.
class Requestor {
 public:
  struct Free {
    void operator()(void* p) const noexcept { std::free(p); }
  };
  template <typename T>
  using Owned = std::unique_ptr<T, Free>;

  Requestor() : c_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const std::uint32_t news = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, &news);
    xcb_flush(c_);
  }
  ~Requestor() { xcb_disconnect(c_); }
  Requestor(const Requestor&) = delete;
  Requestor& operator=(const Requestor&) = delete;

  xcb_window_t window() const { return window_; }

  xcb_atom_t atom(std::string_view name) {
    const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : XCB_NONE;
  }

  // MULTIPLE's list of (target, property) pairs, into `property`; returns
  // once its own notice of the change is in, which is not the answer's.
  bool set_pairs(xcb_atom_t property, const std::vector<xcb_atom_t>& pairs) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, property, atom("ATOM_PAIR"), 32,
                        static_cast<std::uint32_t>(pairs.size()), pairs.data());
    xcb_flush(c_);
    return wait_for(XCB_PROPERTY_NOTIFY) != nullptr;
  }

  void ask(std::string_view target, xcb_atom_t property) {
    xcb_convert_selection(c_, window_, atom("CLIPBOARD"), atom(target), property, XCB_CURRENT_TIME);
    xcb_flush(c_);
  }

  // Asks, and closes the window right after, in one go: the server carries
  // out both before the owner hears of the request.
  void ask_and_close(std::string_view target, xcb_atom_t property) {
    xcb_convert_selection(c_, window_, atom("CLIPBOARD"), atom(target), property, XCB_CURRENT_TIME);
    close();
  }

  void close() {
    xcb_destroy_window(c_, window_);
    xcb_flush(c_);
  }

  // The next event of `type` on the connection; nothing within ten seconds.
  Owned<xcb_generic_event_t> wait_for(std::uint8_t type) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      while (Owned<xcb_generic_event_t> event{xcb_poll_for_event(c_)}) {
        if ((event->response_type & 0x7f) == type) return event;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || xcb_connection_has_error(c_) != 0) return nullptr;
      pollfd wait{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&wait, 1, static_cast<int>(left.count()));
    }
  }

  // The bytes of `property` on its window.
  std::string bytes(xcb_atom_t property) {
    const Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1U << 24), nullptr));
    if (!reply) return {};
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return {data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
  }

  std::vector<xcb_atom_t> atoms(xcb_atom_t property) {
    const std::string raw = bytes(property);
    std::vector<xcb_atom_t> out(raw.size() / sizeof(xcb_atom_t));
    std::memcpy(out.data(), raw.data(), out.size() * sizeof(xcb_atom_t));
    return out;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t window_ = XCB_NONE;
};

// A program that asks for our clipboard and closes its window before the
// answer (a large text, the list of forms, several forms at once through
// MULTIPLE), or while a MULTIPLE's forms come in, leaves the clipboard
// serving the next program; its request is dropped with a line in the log
// and takes nothing.
TEST(X11Pasteboard, ARequestorClosingItsWindowBeforeOrDuringTheAnswerLeavesTheClipboardServing) {
  tvl_testing::LogCapture log(orvane_utils::log::Level::Info);
  std::string big(4 * 1024 * 1024, 'x');
  big.back() = 'y';
  auto writer = x11_board();
  auto reader = x11_board();
  ASSERT_TRUE(writer->write(Contents{.text = big}));
  enum class Closes { RightAfterAsking, OnTheFirstPartOfTheAnswer };
  struct Case {
    const char* target;
    Closes closes;
  };
  for (const Case& c : {Case{"UTF8_STRING", Closes::RightAfterAsking}, Case{"TARGETS", Closes::RightAfterAsking},
                        Case{"MULTIPLE", Closes::RightAfterAsking},
                        Case{"MULTIPLE", Closes::OnTheFirstPartOfTheAnswer}}) {
    SCOPED_TRACE(std::string(c.target) + (c.closes == Closes::RightAfterAsking ? " closed right after asking"
                                                                                 : " closed as the answer came"));
    Requestor quitting;
    const xcb_atom_t into = quitting.atom("ANSWER");
    if (std::string_view(c.target) == "MULTIPLE") {
      ASSERT_TRUE(quitting.set_pairs(into, {quitting.atom("UTF8_STRING"), quitting.atom("PART1"),
                                            quitting.atom("text/plain;charset=utf-8"), quitting.atom("PART2"),
                                            quitting.atom("TEXT"), quitting.atom("PART3")}));
    }
    const auto gone_before = log.count("went away");
    if (c.closes == Closes::RightAfterAsking) {
      quitting.ask_and_close(c.target, into);
    } else {
      quitting.ask(c.target, into);
      ASSERT_TRUE(quitting.wait_for(XCB_PROPERTY_NOTIFY));
      quitting.close();
    }

    // Served after the program that quit, in the order the server asked.
    EXPECT_EQ(reader->read(pasteboard::kText).value_or(Contents{}).text, big);
    if (c.closes == Closes::RightAfterAsking) {
      const auto takers = writer->takers().value_or(std::vector<pasteboard::Taker>{});
      EXPECT_EQ(std::ranges::count(takers, std::uint64_t{quitting.window()}, &pasteboard::Taker::window), 0);
      EXPECT_EQ(log.count("went away"), gone_before + 1) << "one line for the request dropped";
    }
  }
  EXPECT_EQ(x11_board()->read(pasteboard::kText).value_or(Contents{}).text, big);
}

// MULTIPLE's list is the requestor's own data: a pair that names a target
// or a property no atom has is answered as unserved, and the others are
// served.
TEST(X11Pasteboard, AMultipleListNamingAtomsThatDoNotExistIsAnsweredPairByPair) {
  auto writer = x11_board();
  ASSERT_TRUE(writer->write(Contents{.text = "pasted"}));
  Requestor asking;
  const xcb_atom_t list = asking.atom("ANSWER");
  const xcb_atom_t part = asking.atom("PART");
  const xcb_atom_t utf8 = asking.atom("UTF8_STRING");
  constexpr xcb_atom_t kNoTarget = 0x7ffffff0;
  constexpr xcb_atom_t kNoProperty = 0x7ffffff1;
  ASSERT_TRUE(asking.set_pairs(list, {kNoTarget, asking.atom("PART0"), utf8, kNoProperty, utf8, part}));
  asking.ask("MULTIPLE", list);
  const auto notice = asking.wait_for(XCB_SELECTION_NOTIFY);
  ASSERT_TRUE(notice);
  EXPECT_EQ(reinterpret_cast<const xcb_selection_notify_event_t*>(notice.get())->property, list);
  EXPECT_EQ(asking.atoms(list), (std::vector<xcb_atom_t>{kNoTarget, XCB_NONE, utf8, XCB_NONE, utf8, part}));
  EXPECT_EQ(asking.bytes(part), "pasted");
  EXPECT_EQ(x11_board()->read(pasteboard::kText).value_or(Contents{}).text, "pasted");
}

}  // namespace
