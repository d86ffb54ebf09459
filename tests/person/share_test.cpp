// Sharing what a person made in the app: a group and a snippet made in the
// main window with the keyboard, then shared as a link. Files made in the
// app have no file name; the pack names them after their snippet.
#include "support/person.h"

namespace tvl_person {
namespace {

class Sharing : public PersonTest {};

TEST_F(Sharing, AGroupMadeInTheAppIsSharedAsALink) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  start();
  const ::Window main = window("Tavrel");
  ASSERT_TRUE(focus(main)) << output();

  // A group, and a new snippet in it, named, with an abbreviation and a
  // content.
  ASSERT_NO_FATAL_FAILURE(make_snippet_with_keys(main, "letters", "greeting", "zqw", "sent from the page"));

  // Shared as a link: the dialog's first button copies it.
  chord({XK_Control_L, XK_Shift_L}, XK_e);
  ASSERT_TRUE(page_holds("main", "!!document.querySelector('.tvl-dialog') && "
                                 "!document.querySelector('.tvl-dialog [role=status]')?.innerText.startsWith('Packing')"))
      << page_text("main");
  const auto dialog = page("main", "document.querySelector('.tvl-dialog').innerText");
  screenshot(main, "share-group");
  EXPECT_EQ(dialog->get<std::string>().find("cannot be shared"), std::string::npos) << *dialog;
  // Counted as a person reads counts.
  EXPECT_NE(dialog->get<std::string>().find("1 group, 1 snippet, 1 file"), std::string::npos) << *dialog;
  keys().tap(XK_Return);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return clipboard_text().starts_with("tavrel://import?d="); }, 30s))
      << clipboard_text() << "\n" << page_text("main");
  stop();
}

}  // namespace
}  // namespace tvl_person
