// A library damaged on disk (a full disk, a machine that lost power): the
// program started from the desktop, where nobody reads its log, says so in
// a window and offers to keep the damaged library aside and start with a
// new one; taken up, Tavrel starts with it.
#include "support/person.h"
#include "support/snippet_store.h"

namespace tvl_person {
namespace {

class DamagedStore : public PersonTest {};

TEST_F(DamagedStore, TheDesktopStartSaysSoAndOffersToStartAnew) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  {
    auto db = tvl_x11_test::open_snippet_store_with(store_dir(), {{";sig", tvl_x11_test::kSignature}});
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->flush());
  }
  const auto data = store_dir() / "data.mdb";
  std::filesystem::resize_file(data, std::filesystem::file_size(data) / 2);

  start({.wait_ready = false});
  const ::Window dialog = window("Tavrel cannot open its library", 120s);
  ASSERT_NE(dialog, 0u) << "no window said why:\n" << output();
  screenshot(dialog, "damaged-store");
  ASSERT_TRUE(focus(dialog));
  // OK, from the keyboard.
  chord({XK_Alt_L}, XK_o);
  // The same program starts again with the damaged library set aside.
  ASSERT_TRUE(says("[webview:main] [orvane-log] [Setup] Backend ready", 120s)) << output();
  EXPECT_NE(window("Tavrel"), 0u);
  stop();
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(store_dir())) {
    kept = kept || entry.path().filename().string().starts_with("data.mdb.damaged-");
  }
  EXPECT_TRUE(kept) << "the damaged file was not kept";
}

}  // namespace
}  // namespace tvl_person
