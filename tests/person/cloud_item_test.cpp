// A snippet travels as personal sync carries it: made with two files in the
// main window of one home, its document built and applied with its state to
// the empty store of another home, where the program lists it and expands
// either abbreviation in another program.
#include "support/person.h"

#include <filesystem>

#include "tvl_cloud/personal_apply.h"
#include "tvl_cloud/personal_checksum.h"
#include "tvl_cloud/personal_content.h"
#include "tvl_models/config.h"
#include "tvl_sync/sync_store.h"

namespace tvl_person {
namespace {

class CloudItem : public PersonTest {};

TEST_F(CloudItem, ASnippetMadeInTheMainWindowArrivesInAnEmptyHomeAndExpands) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  // Home A: a group, then a snippet with two files, through the window.
  start();
  ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(new_group_and_snippet(main, "letters", "two files")) << page_text("main");
  const auto fill = [&](const char* abbr, const char* content) {
    ASSERT_TRUE(fill_labelled_field("main", main, "Abbreviation", abbr));
    ASSERT_TRUE(fill_labelled_field("main", main, "Content", content));
  };
  ASSERT_NO_FATAL_FAILURE(fill(";one", "first text"));
  ASSERT_TRUE(click_text("main", main, "Add file")) << page_text("main");
  ASSERT_TRUE(page_holds("main", "[...document.querySelectorAll('[role=tab]')].some((t) =>"
                                 " t.innerText.trim() === 'file2.txt' && t.getAttribute('aria-selected') === 'true')"))
      << page_text("main");
  ASSERT_NO_FATAL_FAILURE(fill(";two", "second text"));
  // Leaving the field saves it.
  ASSERT_TRUE(click_field("main", main, "Snippet name"));
  std::optional<tvl_models::Snippet> made;
  std::vector<tvl_models::File> files;
  std::string listed;
  ASSERT_TRUE(tvl_x11_test::eventually([&] {
    auto db = open_store();
    if (!db) {
      listed = "no store";
      return false;
    }
    auto all = db->get_snippets_raw();
    if (!all) {
      listed = all.error().text();
      return false;
    }
    listed.clear();
    for (const auto& s : *all) {
      listed += s.description + ";";
      if (s.description != "two files") continue;
      made = s;
      files = tvl_cloud::personal::collect_files(*db, s).value_or(std::vector<tvl_models::File>{});
    }
    return files.size() == 2 && files[1].content == "second text";
  }, 30s)) << [&] {
    std::string seen;
    for (const auto& f : files) seen += "[" + f.filename + "|" + f.abbr + "|" + f.content + "]";
    return listed + seen + "\n" + page_text("main");
  }();
  auto group = open_store()->get_group(made->super_key).value();
  stop();
  const tvl_cloud::PersonalGistDetail detail{
      .snippet_id = made->key,
      .current_version = 1,
      .checksum = "cloud-1",
      .content = nlohmann::json::parse(tvl_cloud::personal::build_personal_gist_payload(*made, files, group))};

  // Home B: the same folders emptied, a store with nothing in it yet but
  // its root, which the pulled snippet is applied to with its state.
  std::filesystem::remove_all(store_dir().parent_path());
  {
    auto db = open_store();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->create_root_group());
    ASSERT_TRUE(db->update_config([](tvl_models::Config& c) {
      c.enable_shortcut = true;
      c.enable_need_trigger_key = false;
      c.trigger_match_type = "right";
      c.word_boundary = true;
    }));
    tvl_cloud::personal::PullReport report;
    const auto applied = tvl_cloud::personal::apply_fetched_gist(
        *db, {.snippet_id = made->key, .current_version = 1, .checksum = "cloud-1"}, detail, {}, report);
    ASSERT_TRUE(applied.has_value()) << applied.error().text();
    ASSERT_TRUE(*applied);
    ASSERT_TRUE(db->flush());
  }
  start();
  main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(focus(main));
  ASSERT_TRUE(click_text("main", main, "letters")) << page_text("main");
  EXPECT_TRUE(page_holds("main", "document.querySelector('.tvl-snippet-list')?.innerText.includes('two files')"))
      << page_text("main");
  screenshot(main, "pulled-snippet-listed");
  auto text = text_window();
  type(";one");
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "first text"; }, 30s))
      << text->text() << "\n" << output();
  type(" ;two");
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text() == "first text second text"; }, 30s))
      << text->text() << "\n" << output();
  stop();
}

}  // namespace
}  // namespace tvl_person
