// Rich snippet content on its way to the clipboard: which img srcs name
// local pictures, how those are embedded and offered (by their bytes'
// signature, within the size limit), the lone picture, the plan of a paste
// in parts, and the executor pasting a rich snippet through the in-memory
// clipboard and keyboard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "executor_test_support.h"
#include "keyboard_test_support.h"
#include "rich_content.h"
#include "tvl_testing/files.h"
#include "tvl_testing/scoped_env.h"
#include "tvl_image_testing/pictures.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::keyboard::clipboard {
namespace {

namespace fs = std::filesystem;
using pasteboard::Contents;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

using tvl_image_testing::bmp_bytes;
using tvl_image_testing::gif_bytes;
using tvl_image_testing::jpeg_bytes;
using tvl_image_testing::picture;
using tvl_image_testing::png_bytes;
using tvl_image_testing::webp_bytes;

constexpr std::string_view kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>)";

std::string file_url(const fs::path& path) { return "file://" + path.string(); }

class RichContentTest : public testing::Test {
 protected:
  fs::path put(const std::string& name, std::string_view bytes) {
    const auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path temp() const { return dir_.path() / "tmp"; }
  std::optional<std::vector<RichPasteSegment>> set(std::string_view html, bool sequential) {
    return set_rich_content(clipboard_, html, sequential, temp());
  }
  // The file list on the clipboard, read back.
  std::vector<std::string> files_on_board() const { return board_.contents().files; }

  tvl_testing::TempDir dir_;
  pasteboard::HeadlessPasteboard board_;
  Clipboard clipboard_{board_};
  test::LogLines log_;
};

TEST_F(RichContentTest, CollectsQuotedSrcsInOrderAsWritten) {
  EXPECT_THAT(collect_img_srcs(R"(<img src="a.png"><IMG alt='x' SRC = 'b&amp;.png'><img src=c.png>)"
                               R"(<img src=""><p src="d"></p><img data-src="e" src="f"><img src="a.png">)"),
              ElementsAre("a.png", "b&amp;.png", "f", "a.png"));
  // A src whose value holds ">" is still read to its closing quote.
  EXPECT_THAT(collect_img_srcs(R"(<img title="x" src="a>b">)"), ElementsAre("a>b"));
}

TEST_F(RichContentTest, ResolvesAssetAndFileUrlsOfExistingFilesOnly) {
  const auto plain = put("x.png", "p");
  const auto spaced = put("b c.png", "p");
  fs::create_directory(dir_.path() / "folder.png");
  fs::create_symlink(plain, dir_.path() / "link.png");
  const std::string d = dir_.path().string();
  std::string encoded;
  for (const char c : d) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  struct Case {
    std::string src;
    std::optional<fs::path> path;
  };
  const Case cases[] = {
      {"file://" + d + "/x.png", plain},
      {"FILE://" + d + "/x.png", plain},
      {"file://localhost" + d + "/b%20c.png", spaced},
      {"asset://localhost/" + encoded + "%2Fx.png", plain},
      {"asset://localhost/" + d.substr(1) + "/x.png", plain},
      {"http://asset.localhost/" + d.substr(1) + "/x.png", plain},
      {"HTTPS://Asset.Localhost/" + encoded + "/x.png", plain},
      {"file://" + d + "/link.png", dir_.path() / "link.png"},
      // "+" is not a space.
      {"file://" + d + "/b+c.png", std::nullopt},
      {"http://example.com" + d + "/x.png", std::nullopt},
      {d + "/x.png", std::nullopt},
      {"data:image/png;base64,AAAA", std::nullopt},
      {"file://" + d + "/x.png%FF", std::nullopt},
      // A NUL would cut the path short at an existing file: "x.png" read
      // as if it were an SVG.
      {"file://" + d + "/x.png%00.svg", std::nullopt},
      {"asset://localhost/" + encoded + "%2Fx.png%00", std::nullopt},
      {"file://" + d + "/folder.png", std::nullopt},
      {"file://" + d + "/missing.png", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto ref = resolve_local_image(c.src);
    if (!c.path) {
      EXPECT_EQ(ref, std::nullopt) << c.src;
      continue;
    }
    ASSERT_NE(ref, std::nullopt) << c.src;
    EXPECT_EQ(ref->src, c.src);
    EXPECT_EQ(ref->path, *c.path) << c.src;
  }
}

// The bytes decide the format; the name counts only for SVG, which has no
// signature.
TEST_F(RichContentTest, FormatsAreToldBySignatureNotByName) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> media_type;  // embedded as
    bool offered;                            // on the pasteboard as PNG
    std::string log;
  };
  const Case cases[] = {
      {"png-named.jpg", png_bytes(), "image/png", true, ""},
      {"jpeg-named.png", jpeg_bytes(), "image/jpeg", true, ""},
      {"gif-named.dat", gif_bytes(), "image/gif", true, ""},
      {"webp-named.gif", webp_bytes(), "image/webp", true, ""},
      {"bmp-named.png", bmp_bytes(), std::nullopt, true, "[Clipboard] Unsupported inline image format Bmp"},
      {"tiff.tif", std::string("II*\0rest", 8), std::nullopt, false, "[Clipboard] Unsupported inline image format Tiff"},
      {"drawing.SVG", std::string(kSvg), "image/svg+xml", false, "[Clipboard] Failed to decode local image"},
      {"notes.txt", "hello", std::nullopt, false, "[Clipboard] Unknown local image format: \""},
      {"fake.png", "\x89PNG\r\n\x1a\n broken", "image/png", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    const auto path = put(c.name, c.bytes);
    const LocalImageRef ref{file_url(path), path};
    const std::string html = "<img src=\"" + ref.src + "\">";
    const auto inlined = inline_local_images(html, {ref});
    if (c.media_type) {
      EXPECT_THAT(inlined, StartsWith("<img src=\"data:" + *c.media_type + ";base64,"));
    } else {
      EXPECT_EQ(inlined, html);
    }
    const auto png = load_pasteboard_image(ref);
    EXPECT_EQ(png.has_value(), c.offered);
    if (png && c.bytes.starts_with("\x89PNG")) {
      EXPECT_EQ(*png, c.bytes);
    }
    if (png && !c.bytes.starts_with("\x89PNG")) {
      const auto decoded = pasteboard::decode_png(*png);
      ASSERT_TRUE(decoded.has_value());
      EXPECT_GT(decoded->width, 0u);
    }
    if (!c.log.empty()) {
      EXPECT_TRUE(log_.contains(c.log)) << c.log;
    }
  }
}

TEST_F(RichContentTest, PicturesAtTheSizeLimitAreTakenAndOneByteMoreIsNot) {
  const auto at_limit = put("at.png", png_bytes());
  fs::resize_file(at_limit, kMaxLocalImageBytes);
  const auto over = put("over.png", png_bytes());
  fs::resize_file(over, kMaxLocalImageBytes + 1);

  const LocalImageRef ok{file_url(at_limit), at_limit};
  EXPECT_THAT(inline_local_images("<img src=\"" + ok.src + "\">", {ok}), StartsWith("<img src=\"data:image/png;"));
  const auto png = load_pasteboard_image(ok);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->size(), kMaxLocalImageBytes);

  const std::string html = "<p>x</p><img src=\"" + file_url(over) + "\">";
  EXPECT_EQ(set(html, true), std::nullopt);
  EXPECT_EQ(log_.count("[Clipboard] Local image too large to inline (31457281 bytes): \"" + over.string() + "\""), 1u);
  EXPECT_EQ(log_.count("[Clipboard] Local image too large for pasteboard (31457281 bytes): \"" + over.string() + "\""),
            1u);
  // The picture keeps its file URL in the HTML, and no file is offered.
  EXPECT_EQ(board_.contents(), pasteboard::as_transient(Contents{.text = "x", .html = wrap_html_document(html)}));
}

TEST_F(RichContentTest, MissingOrUnreadablePicturesAreLeftOut) {
  const auto gone = put("gone.png", png_bytes());
  const LocalImageRef ref{file_url(gone), gone};
  fs::remove(gone);
  EXPECT_EQ(inline_local_images("<img src=\"" + ref.src + "\">", {ref}), "<img src=\"" + ref.src + "\">");
  EXPECT_EQ(load_pasteboard_image(ref), std::nullopt);
  EXPECT_EQ(log_.count("[Clipboard] Failed to stat local image \"" + gone.string() + "\": "), 2u);

  // A regular file whose reading fails: the process's own memory at
  // address 0.
  log_.clear();
  const auto unreadable = resolve_local_image("file:///proc/self/mem");
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_EQ(load_pasteboard_image(*unreadable), std::nullopt);
  EXPECT_EQ(log_.count("[Clipboard] Failed to read local image \"/proc/self/mem\": "), 1u);
}

TEST_F(RichContentTest, HtmlWithoutPicturesGoesOnTheClipboardWithItsText) {
  EXPECT_EQ(set("<p>Hi <b>there</b></p>", true), std::nullopt);
  EXPECT_EQ(board_.contents(), pasteboard::as_transient(Contents{.text = "Hi there", .html = wrap_html_document("<p>Hi <b>there</b></p>")}));
}

TEST_F(RichContentTest, ALonePictureGoesOnTheClipboardAsImageData) {
  const auto path = put("lone.png", png_bytes());
  EXPECT_EQ(set("<p> </p><img src=\"" + file_url(path) + "\"><p></p>", true), std::nullopt);
  EXPECT_EQ(board_.contents(), pasteboard::as_transient(Contents{.image = picture()}));
  EXPECT_EQ(log_.count("[Clipboard] Rich content is a single local image, writing image data instead of HTML"), 1u);
}

TEST_F(RichContentTest, ALonePictureMisnamedIsOfferedAsAFileInstead) {
  // PNG bytes under a name that says JPEG: decoding by name fails, the
  // bytes still tell PNG.
  const auto path = put("lone.jpg", png_bytes());
  EXPECT_EQ(set("<img src=\"" + file_url(path) + "\">", true), std::nullopt);
  EXPECT_EQ(log_.count("[Clipboard] Failed to decode local image \"" + path.string() + "\": "), 1u);
  const auto files = files_on_board();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(tvl_testing::read_file(files[0]), png_bytes());
  EXPECT_EQ(board_.contents().image, std::nullopt);
}

TEST_F(RichContentTest, TwoTagsOfOneFileAreNotALonePicture) {
  const auto path = put("twice.png", png_bytes());
  const std::string tag = "<img src=\"" + file_url(path) + "\">";
  EXPECT_EQ(set("<p>a</p>" + tag + tag, false), std::nullopt);
  EXPECT_EQ(files_on_board().size(), 2u);
  EXPECT_EQ(board_.contents().text, "a\n");
}

TEST_F(RichContentTest, TextAndPicturesMakeAPlanAndLeaveTheClipboardAlone) {
  const auto path = put("x.png", png_bytes());
  const std::string html = "<p>A</p><img src=\"" + file_url(path) + "\"><p>B</p>";
  EXPECT_EQ(set(html, false), std::nullopt);
  const auto writes = board_.writes().size();

  const auto plan = set(html, true);
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->size(), 3u);
  EXPECT_EQ((*plan)[0], (RichPasteSegment{RichPasteSegment::Kind::Html, "<p>A</p>"}));
  EXPECT_EQ((*plan)[2], (RichPasteSegment{RichPasteSegment::Kind::Html, "<p>B</p>"}));
  EXPECT_EQ((*plan)[1].kind, RichPasteSegment::Kind::ImageFile);
  const fs::path file = (*plan)[1].value;
  EXPECT_EQ(file.parent_path(), temp() / "clipboard-paste");
  EXPECT_THAT(file.filename().string(), StartsWith("clipboard_paste_"));
  EXPECT_TRUE(file.filename().string().ends_with("_0.png"));
  EXPECT_EQ(tvl_testing::read_file(file), png_bytes());
  EXPECT_EQ(log_.count("[Clipboard] Sequential paste planned (3 parts, HTML styles kept)"), 1u);
  EXPECT_EQ(board_.writes().size(), writes);
}

TEST_F(RichContentTest, ContentThatCannotBeSplitIsWrittenAtOnce) {
  const auto png = put("x.png", png_bytes());
  const auto bmp = put("x.bmp", bmp_bytes());
  const auto svg = put("x.svg", kSvg);
  const std::string png_tag = "<img src=\"" + file_url(png) + "\">";
  struct Case {
    std::string name;
    std::string html;
    std::size_t files;
  };
  const Case cases[] = {
      {"PicturesWithoutText", "<p> </p>" + png_tag + png_tag, 2},
      {"TextWithoutLocalPictures", "<p>A</p><img src=\"http://example.com/x.png\">", 0},
      // The BMP stays a file URL, so no part carries it.
      {"TextAndAnUnembeddedBmp", "<p>A</p><img src=\"" + file_url(bmp) + "\">", 1},
      // Pairing by order would hand the PNG to the SVG's tag.
      {"AnSvgBeforeAPng", "<p>A</p><img src=\"" + file_url(svg) + "\">" + png_tag, 1},
      // Or to a picture that was embedded from the start.
      {"AnEmbeddedPictureBeforeAPng", "<p>A</p><img src=\"data:image/gif;base64,R0lG\">" + png_tag, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    EXPECT_EQ(set(c.html, true), std::nullopt);
    EXPECT_EQ(files_on_board().size(), c.files);
    EXPECT_FALSE(log_.contains("Sequential paste planned"));
  }
}

TEST_F(RichContentTest, APlanWhosePictureCannotBeWrittenIsWrittenWhole) {
  const auto path = put("x.png", png_bytes());
  fs::create_directories(temp());
  std::ofstream(temp() / "clipboard-paste") << "in the way";
  const std::string html = "<p>A</p><img src=\"" + file_url(path) + "\">";
  EXPECT_EQ(set(html, true), std::nullopt);
  EXPECT_GE(log_.count("[Clipboard] Failed to create paste temp dir: "), 2u);
  EXPECT_EQ(log_.count("[Clipboard] NSPasteboard rich write failed, falling back to the clipboard port"), 1u);
  // The picture still travels inside the HTML.
  const auto contents = board_.contents();
  ASSERT_TRUE(contents.html.has_value());
  EXPECT_THAT(*contents.html, HasSubstr("<img src=\"data:image/png;base64,"));
  EXPECT_EQ(contents.text, "A");
  EXPECT_TRUE(contents.files.empty());
}

TEST_F(RichContentTest, PictureFilesGoOnlyToAPrivateFolder) {
  tvl_testing::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", dir_.path().string());
  // The program's folder is taken by a file: no safe place for pictures.
  std::ofstream(dir_.path() / "tavrel") << "not a folder";
  // Content without pictures never asks for the folder.
  EXPECT_EQ(set_rich_content(clipboard_, "<p>A</p>", true), std::nullopt);
  EXPECT_FALSE(log_.contains("[Clipboard] Failed to create paste temp dir: "));
  const auto path = put("x.png", png_bytes());
  EXPECT_EQ(set_rich_content(clipboard_, "<p>A</p><img src=\"" + file_url(path) + "\">", true), std::nullopt);
  EXPECT_EQ(log_.count("[Clipboard] Failed to create paste temp dir: "), 1u);
  const auto contents = board_.contents();
  EXPECT_TRUE(contents.files.empty());
  ASSERT_TRUE(contents.html.has_value());
  EXPECT_THAT(*contents.html, HasSubstr("data:image/png;base64,"));
}

// ---------------------------------------------------------------------------
// The executor pasting a rich snippet with its default rich-paste port.

using test::config;

// An expansion of the rich `content`, which `contents` holds as the snippet's file.
executor::action::Expand rich_expand(test::StoredContents& contents, std::string abbr, std::string content) {
  executor::action::Expand a{.config = std::make_shared<const tvl_models::Config>(config()), .entry = test::make_entry({.abbr_prefix = abbr})};
  contents.put(a.entry, std::move(content));
  test::edit(a.entry, [&](auto& f) { f.env = "rich"; });
  a.input_abbr = abbr;
  return a;
}

class RichExpansionTest : public RichContentTest {
 protected:
  RichExpansionTest() { env_.set("XDG_RUNTIME_DIR", dir_.path().string()); }
  tvl_testing::ScopedEnv env_;
  test::ExecutorRig rig_;
};

TEST_F(RichExpansionTest, TextAndPicturePasteAsPartsOnNewLines) {
  const auto path = put("x.png", png_bytes());
  rig_.board.inner.copy_from_elsewhere(Contents{.text = "user's"});
  rig_.executor.execute_expand(rich_expand(rig_.contents, "sig", "<p>A</p><img src=\"" + file_url(path) + "\"><p>B</p>"));
  auto timeline = rig_.timeline.take();
  // The picture's file name carries the time: check it apart.
  const auto file_entry = std::ranges::find_if(timeline, [](const auto& e) { return e.starts_with("clip files "); });
  ASSERT_NE(file_entry, timeline.end());
  const fs::path file = file_entry->substr(std::string("clip files ").size());
  EXPECT_EQ(file.parent_path(), dir_.path() / "tavrel" / "clipboard-paste");
  EXPECT_EQ(tvl_testing::read_file(file), png_bytes());
  *file_entry = "clip files <picture>";
  const auto doc = [](std::string f) { return "clip html " + wrap_html_document(f); };
  EXPECT_EQ(timeline, test::seq(test::backspaces(3), doc("<p>A</p>"), "sleep 40", test::ctrl_v(), "sleep 120",
                                "clip \n", "sleep 40", test::ctrl_v(), "sleep 80", "clip files <picture>", "sleep 40",
                                test::ctrl_v(), "sleep 120", "clip \n", "sleep 40", test::ctrl_v(), "sleep 80",
                                doc("<p>B</p>"), "sleep 40", test::ctrl_v()));
  // The user's clipboard comes back afterwards.
  rig_.pacer.run_delayed();
  EXPECT_EQ(rig_.board.inner.contents().text, "user's");
}

TEST_F(RichExpansionTest, ALonePicturePastesAsAnImage) {
  const auto path = put("x.png", png_bytes());
  rig_.executor.execute_expand(rich_expand(rig_.contents, "pic", "<img src=\"" + file_url(path) + "\">"));
  EXPECT_EQ(rig_.timeline.take(), test::seq(test::backspaces(3), "sleep 40", test::ctrl_v()));
  EXPECT_EQ(rig_.board.inner.contents(), pasteboard::as_transient(Contents{.image = picture()}));
}

TEST_F(RichExpansionTest, CopyOnlyWritesTheContentWhole) {
  const auto path = put("x.png", png_bytes());
  rig_.executor.execute_copy_only(
      tvl_models::File{.content = "<p>A</p><img src=\"" + file_url(path) + "\">", .env = "rich"}, config());
  const auto contents = rig_.board.inner.contents();
  EXPECT_EQ(contents.text, "A\n");
  ASSERT_EQ(contents.files.size(), 1u);
  EXPECT_EQ(tvl_testing::read_file(contents.files[0]), png_bytes());
  EXPECT_FALSE(log_.contains("Sequential paste planned"));
}

}  // namespace
}  // namespace tavrel_lib::keyboard::clipboard
