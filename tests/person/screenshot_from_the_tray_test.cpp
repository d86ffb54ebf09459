// A person takes a screenshot of the whole screen from the tray: the
// monitor under the pointer is written to a file and the screenshot editor
// opens on it; the person saves the picture through the save dialog, which
// offers the picture types by name, and copies it, and both hold the pixels
// the screen showed. Then a script of the library is saved as a picture
// from the main window.
#include "capture_person.h"

#include <sys/stat.h>

#include <algorithm>

#include "tavrel_lib/capture/background_files.h"

namespace tvl_person {
namespace {

namespace fs = std::filesystem;

class PersonScreenshot : public CapturePersonTest {
 protected:
  // The rectangle (`x`, `y`, `width`, `height`) of an RGBA picture
  // `stride` pixels wide.
  static std::vector<std::uint8_t> cut(const std::vector<std::uint8_t>& rgba, int stride, int x, int y, int width,
                                       int height) {
    std::vector<std::uint8_t> out;
    for (int row = y; row < y + height; ++row) {
      const auto from = rgba.begin() + (static_cast<std::ptrdiff_t>(row) * stride + x) * 4;
      out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(width) * 4);
    }
    return out;
  }
};

TEST_F(PersonScreenshot, ScreenshotFromTheTray) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_TRUE(tvl_x11_test::split_screen());
  // The person's home has the Downloads folder a desktop's first login
  // makes, and the library a shell script.
  fs::create_directories(home() / "Downloads");
  {
    auto db = open_store();
    ASSERT_TRUE(db);
    const auto root = db->create_root_group();
    ASSERT_TRUE(root);
    const auto group = db->create_group("Scripts", *root);
    ASSERT_TRUE(group);
    const nlohmann::ordered_json raw = {
        {"description", "Backup"},
        {"public", false},
        {"files", {{{"filename", ""}, {"content", "tar czf backup.tgz ~/notes"}, {"env", "shell"}, {"abbr", ";bk"}}}}};
    ASSERT_TRUE(db->create_snippet(group->key, raw.dump()));
    ASSERT_TRUE(db->reset_triggers() && db->flush());
  }
  set_tray_host(true);
  start();
  // A window of another program's on the left-hand monitor, its pattern
  // laid to the screen's plane.
  int left = 0;
  int top = 0;
  const auto painted = painted_window(100, 150, 600, 500, left, top);
  ASSERT_TRUE(painted) << "the painted window did not show";
  ASSERT_LT(left + 600, 960) << "the painted window is not on the left-hand monitor";
  pointer().move(left + 300, top + 250);

  // Offered once the capture has started beside the main window.
  std::string clicked;
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return (clicked = tray_click("Fullscreen Capture")).empty(); }, 30s))
      << clicked;
  const ::Window editor = window("Screenshot Editor");
  ASSERT_NE(editor, 0u) << output();
  ASSERT_TRUE(page_holds("editor_1", "document.querySelector('.tvl-editor-picture')?.naturalWidth === 960", 60s))
      << page_text("editor_1") << output();
  EXPECT_TRUE(page_holds("editor_1", "document.querySelector('.tvl-editor-picture').naturalHeight === 1080"));
  screenshot(editor, "screenshot-editor");

  // The file it shows holds the left-hand monitor as it was.
  const auto hash = page("editor_1", "new URLSearchParams(location.hash.split('?')[1]).get('path')");
  ASSERT_TRUE(hash && hash->is_string()) << page_text("editor_1");
  const fs::path shot = hash->get<std::string>();
  EXPECT_EQ(shot.parent_path().filename(), "captures");
  const auto captured = tavrel_lib::capture::basic::read_background_lz4(shot);
  ASSERT_TRUE(captured.has_value()) << captured.error();
  ASSERT_EQ(captured->width, 960u);
  ASSERT_EQ(captured->height, 1080u);
  const auto painted_pixels = tvl_x11_test::expected_rgba(left, top, 600, 500);
  EXPECT_TRUE(cut(captured->pixels, 960, left, top, 600, 500) == painted_pixels)
      << "the file holds other pixels than the screen showed";

  // Saved where the dialog proposes, under the name it proposes.
  ASSERT_TRUE(focus(editor));
  ASSERT_TRUE(click_text("editor_1", editor, "Save\u2026")) << page_text("editor_1");
  const ::Window dialog = own_dialog_over(editor);
  ASSERT_NE(dialog, 0u) << "no save dialog came up\n" << output();
  // It offers the picture types by name, PNG first: the person opens the
  // type box, reads its choices in their order, keeps PNG and saves.
  std::vector<ReadText> in_dialog;
  const auto read = [](const std::vector<ReadText>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
      text += words[i].text + (i + 1 < words.size() && words[i + 1].line == words[i].line ? " " : "\n");
    }
    return text;
  };
  ASSERT_TRUE(tvl_x11_test::eventually(
      [&] {
        in_dialog = read_words(dialog, "screenshot-save-dialog");
        return find_text(in_dialog, "PNG Image") && find_text(in_dialog, "Save");
      },
      30s))
      << "the save dialog shows no \"PNG Image\" type; it reads:\n" << read(in_dialog);
  const auto box = *find_text(in_dialog, "PNG Image");
  click(dialog, box.x + box.width / 2, box.y + box.height / 2);
  std::vector<ReadText> choices;
  const auto top_of = [&](std::string_view text) {
    const auto found = find_text(choices, text);
    return found ? found->y : -1;
  };
  ::Window menu = 0;
  ASSERT_TRUE(tvl_x11_test::eventually(
      [&] {
        menu = shown_menu();
        if (menu == 0) return false;
        choices = read_words(menu, "screenshot-save-dialog-types");
        return top_of("PNG Image") >= 0 && top_of("PNG Image") < top_of("JPEG Image") &&
               top_of("JPEG Image") < top_of("WebP Image");
      },
      30s))
      << "the type box does not offer PNG, JPEG and WebP in turn; the screen reads:\n" << read(choices);
  const auto png = *find_text(choices, "PNG Image");
  click(menu, png.x + png.width / 2, png.y + png.height / 2);
  const auto save = *find_text(in_dialog, "Save");
  click(dialog, save.x + save.width / 2, save.y + save.height / 2);
  EXPECT_TRUE(page_holds("editor_1", "document.querySelector('[role=status]')?.textContent.startsWith('Saved to ')"))
      << page_text("editor_1");
  std::vector<fs::path> saved;
  for (const auto& entry : fs::directory_iterator(home() / "Downloads")) saved.push_back(entry.path());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].extension(), ".png");
  const auto file = pasteboard::decode_png(tvl_testing::read_file(saved[0]));
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->rgba == captured->pixels) << "the saved picture is not the screenshot";
  struct stat st{};
  ASSERT_EQ(::stat(saved[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Copied: another program pastes the same picture.
  ASSERT_TRUE(focus(editor));
  ASSERT_TRUE(click_text("editor_1", editor, "Copy")) << page_text("editor_1");
  std::optional<pasteboard::Image> copied;
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return (copied = clipboard_png()).has_value(); }, 20s)) << output();
  EXPECT_EQ(copied->width, 960u);
  EXPECT_TRUE(copied->rgba == captured->pixels) << "the clipboard holds another picture";
  screenshot(editor, "screenshot-editor-copied");

  // In the main window, the script saved as a picture.
  const ::Window main = main_window();
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(page_holds("main", "!!document.querySelector('[data-group-key]')", 60s)) << page_text("main");
  ASSERT_TRUE(click_element("main", main, "[data-group-key]"));
  ASSERT_TRUE(page_holds("main", "!!document.querySelector('.tvl-snippet-list [role=option]')")) << page_text("main");
  ASSERT_TRUE(click_text("main", main, "Backup"));
  ASSERT_TRUE(page_holds("main", "!!document.querySelector('.cm-content')")) << page_text("main");
  ASSERT_TRUE(click_text("main", main, "Save as image")) << page_text("main");
  ASSERT_TRUE(page_holds("main", "document.body.innerText.includes('Image saved to ')")) << page_text("main");
  screenshot(main, "code-saved-as-image");
  const auto shown = page("main", "document.body.innerText.match(/Image saved to (\\S+\\.png)/)?.[1] ?? null");
  ASSERT_TRUE(shown && shown->is_string()) << page_text("main");
  const auto code = pasteboard::decode_png(tvl_testing::read_file(shown->get<std::string>()));
  ASSERT_TRUE(code.has_value()) << shown->get<std::string>();
  EXPECT_GT(code->width, 0u);
  EXPECT_GT(code->height, 0u);
  // Not one colour: the text is drawn on it.
  bool drawn = false;
  for (std::size_t i = 4; i + 4 <= code->rgba.size() && !drawn; i += 4) {
    drawn = !std::equal(code->rgba.begin(), code->rgba.begin() + 4, code->rgba.begin() + static_cast<std::ptrdiff_t>(i));
  }
  EXPECT_TRUE(drawn) << "the picture is blank";
  stop();
}

}  // namespace
}  // namespace tvl_person
