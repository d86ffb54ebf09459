// Cutting rich HTML with embedded pictures into the parts of a sequential
// paste: which text makes a part, which img tag takes which picture.
#include <gtest/gtest.h>

#include "paste_segments.h"

namespace tavrel_lib::keyboard::paste_segments {

void PrintTo(const PasteSegment& s, std::ostream* os) {
  *os << (s.kind == PasteSegment::Kind::Html ? "Html(" : "Image(") << s.data << ")";
}

namespace {

PasteSegment html(std::string text) { return {PasteSegment::Kind::Html, std::move(text)}; }
PasteSegment image(std::string bytes) { return {PasteSegment::Kind::Image, std::move(bytes)}; }

struct PlanCase {
  std::string name;
  std::string html;
  std::vector<std::string> images;
  std::vector<PasteSegment> plan;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class Plan : public testing::TestWithParam<PlanCase> {};

TEST_P(Plan, CutsTheHtmlAtItsPictures) {
  EXPECT_EQ(plan_paste_segments(GetParam().html, GetParam().images), GetParam().plan);
}

INSTANTIATE_TEST_SUITE_P(
    PasteSegments, Plan,
    testing::Values(
        PlanCase{"TextPictureText", R"(<p>A</p><img src="data:image/png;base64,AA"><p>B</p>)", {"X"},
                 {html("<p>A</p>"), image("X"), html("<p>B</p>")}},
        // A paragraph closed and opened between two pictures leaves nothing.
        PlanCase{"ParagraphSeamBetweenPictures", R"(<p>A<img src="data:1"></p><p><img src="data:2">B</p>)",
                 {"X", "Y"}, {html("<p>A"), image("X"), image("Y"), html("B</p>")}},
        PlanCase{"BreakAndNbspAreNotText", R"(<img src="data:1"><br>&nbsp;<img src="data:2">)", {"X", "Y"},
                 {image("X"), image("Y")}},
        PlanCase{"EscapedNbspIsText", R"(<img src='data:1'>&amp;nbsp;)", {"X"}, {image("X"), html("&amp;nbsp;")}},
        PlanCase{"ListTagsAtTheEndStay", R"(<ul><li>A</li><li><img src='data:1'>)", {"X"},
                 {html("<ul><li>A</li><li>"), image("X")}},
        PlanCase{"UpperCaseMarkup", R"(<P>A</P><IMG SRC="data:1"></P><P>B)", {"X"},
                 {html("<P>A</P>"), image("X"), html("<P>B")}},
        PlanCase{"HttpPictureAddsNoPart", R"(<p>A</p><img src="http://x/y.png"><p>B</p>)", {"X"},
                 {html("<p>A</p>"), html("<p>B</p>")}},
        PlanCase{"MoreTagsThanPictures", R"(<img src='data:1'>a<img src='data:2'>b<img src='data:3'>c)", {"X", "Y"},
                 {image("X"), html("a"), image("Y"), html("b"), html("c")}},
        PlanCase{"EmptyOrUnquotedSrcAddsNoPart", R"(a<img src="">b<img src=data:1>c)", {"X"},
                 {html("a"), html("b"), html("c")}},
        PlanCase{"NothingLeftGivesTheFirstPicture", R"(<img src="http://x/y.png">)", {"X", "Y"}, {image("X")}},
        PlanCase{"TagsInCommentsAreMatchedToo", R"(A<!-- <img src='data:1'> -->B)", {"X"},
                 {html("A<!--"), image("X"), html("-->B")}},
        // "pre" and "param" begin like "p": they go at the ends as well.
        PlanCase{"PreAndParamTrimmedAtTheEnds", R"(</pre>A<img src='data:1'>B<param x>)", {"X"},
                 {html("A"), image("X"), html("B")}},
        // The tag name must end after "img", also before a letter of
        // another script; white space before src may be any of Unicode's.
        PlanCase{"ImgNameMustEnd", "a<imgx src='data:1'>b<img\u00e9 src='data:1'>", {"X"},
                 {html("a<imgx src='data:1'>b<img\u00e9 src='data:1'>")}},
        PlanCase{"NoBreakSpaceBeforeSrc", "a<img\u00a0src=\"data:1\">", {"X"}, {html("a"), image("X")}},
        PlanCase{"NoPicturesNoPlan", "<p>A</p>", {}, {}}),
    [](const testing::TestParamInfo<PlanCase>& p) { return p.param.name; });

TEST(PasteSegments, VisibleText) {
  struct Case {
    std::string fragment;
    bool visible;
  };
  const Case cases[] = {
      {"", false},
      {"<p></p><div> </div>", false},
      {"<br/>&nbsp;\u3000\u00a0\u2028", false},
      {"&amp;nbsp;", true},
      {"&lt;&gt;", true},
      {"<span>\u00e9</span>", true},
      // A tag that never closes swallows nothing: "<" alone is text.
      {"a < b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_visible_text(c.fragment), c.visible) << c.fragment;
}

TEST(PasteSegments, HtmlSegmentTrimsTheSeamsOnly) {
  EXPECT_EQ(html_segment("  </p></div>\n<span>x</span><p class='a'> <div>  "), "<span>x</span>");
  EXPECT_EQ(html_segment("\u3000</li></ul>"), std::nullopt);
  EXPECT_EQ(html_segment("<div>x</div>"), "<div>x</div>");
  EXPECT_EQ(html_segment(" \t\n "), std::nullopt);
}

TEST(PasteSegments, ImgSrc) {
  EXPECT_EQ(img_src(R"(<img alt="a" src="x.png">)"), "x.png");
  EXPECT_EQ(img_src(R"(<img SRC = 'y.png' src="z">)"), "y.png");
  EXPECT_EQ(img_src(R"(<img data-src="a" src="b">)"), "b");
  EXPECT_EQ(img_src(R"(<img src="">)"), std::nullopt);
  EXPECT_EQ(img_src(R"(<img src=x.png>)"), std::nullopt);
  EXPECT_EQ(img_src(R"(<img>)"), std::nullopt);
}

}  // namespace
}  // namespace tavrel_lib::keyboard::paste_segments
