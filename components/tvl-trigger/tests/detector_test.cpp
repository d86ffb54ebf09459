#include "tvl_trigger/detector.h"

#include <gtest/gtest.h>

#include <string>

#include "tvl_testing/log_capture.h"

namespace tvl_trigger::detector {
namespace {

using Kind = DetectorEvent::Kind;

std::string feed(AbbreviationDetector& detector, std::u32string_view chars) {
  std::string last;
  for (const char32_t c : chars) last = detector.process_event(char_event(c));
  return last;
}

TEST(AbbreviationDetector, EachKeyAppliesItsRuleAndReturnsTheWholeBuffer) {
  const struct {
    const char* name;
    std::u32string before;
    DetectorEvent event;
    std::string after;
  } cases[] = {
      {"char appends", U"bt", char_event(U'w'), "btw"},
      {"backspace on empty", U"", key_event(Kind::Backspace), ""},
      {"backspace removes a two-byte character whole", U"caf\u00e9", key_event(Kind::Backspace),
       "caf"},
      {"backspace removes a three-byte character whole", U"a\u4e2d", key_event(Kind::Backspace),
       "a"},
      {"backspace removes a four-byte character whole", U"x\U0001F600", key_event(Kind::Backspace),
       "x"},
      {"space", U"btw", key_event(Kind::Space), "btw "},
      {"tab", U"btw", key_event(Kind::Tab), "btw\t"},
      {"enter", U"btw", key_event(Kind::Enter), "btw\n"},
      {"escape empties", U"btw", key_event(Kind::Escape), ""},
      {"other leaves it", U"btw", other_event("\u2191"), "btw"},
      {"a surrogate is no character", U"btw", char_event(0xD800), "btw"},
      {"beyond U+10FFFF is no character", U"btw", char_event(0x110000), "btw"},
  };
  for (const auto& c : cases) {
    AbbreviationDetector detector;
    feed(detector, c.before);
    EXPECT_EQ(detector.process_event(c.event), c.after) << c.name;
    EXPECT_EQ(detector.buffer(), c.after) << c.name;
  }
}

TEST(AbbreviationDetector, TrimsToTheMostRecentWholeCharactersWithinTheLimit) {
  {
    AbbreviationDetector detector;
    std::u32string text = U"A" + std::u32string(255, U'b');
    EXPECT_EQ(feed(detector, text).size(), 256u);
    const std::string after = std::string(detector.process_event(char_event(U'c')));
    EXPECT_EQ(after, std::string(255, 'b') + "c") << "the first character is gone";
  }
  {
    // 3 + 253 = 256 bytes; one more byte must cut into the three-byte
    // character, which then goes whole.
    AbbreviationDetector detector;
    feed(detector, U"\u4e2d" + std::u32string(253, U'a'));
    EXPECT_EQ(detector.buffer().size(), 256u);
    EXPECT_EQ(detector.process_event(char_event(U'a')), std::string(254, 'a'));
  }
  {
    // A two-byte character that would end up split at the front.
    AbbreviationDetector detector(4);
    EXPECT_EQ(feed(detector, U"a\u00e9bc"), "\u00e9bc") << "5 bytes: the single 'a' goes";
    EXPECT_EQ(detector.process_event(char_event(U'd')), "bcd") << "the cut falls inside \u00e9";
  }
}

TEST(AbbreviationDetector, WhiteSpaceKeysGrowPastTheLimitUntilTheNextCharacter) {
  AbbreviationDetector detector;
  for (int i = 0; i < 300; ++i) detector.process_event(key_event(Kind::Space));
  EXPECT_EQ(detector.buffer(), std::string(300, ' '));
  EXPECT_EQ(detector.process_event(char_event(U'x')), std::string(255, ' ') + "x");
}

TEST(AbbreviationDetector, ZeroLimitKeepsNothingAfterACharacter) {
  AbbreviationDetector detector(0);
  EXPECT_EQ(detector.process_event(key_event(Kind::Space)), " ");
  EXPECT_EQ(detector.process_event(char_event(U'a')), "");
}

TEST(AbbreviationDetector, LogsLengthsAndNeverTheTypedText) {
  tvl_testing::LogCapture log;
  AbbreviationDetector detector(8);
  feed(detector, U"hunter2secret");
  detector.process_event(key_event(Kind::Backspace));
  detector.process_event(key_event(Kind::Space));
  detector.process_event(other_event("F5"));
  detector.process_event(key_event(Kind::Escape));
  AbbreviationDetector empty;
  empty.process_event(key_event(Kind::Backspace));

  EXPECT_TRUE(log.contains("[Detector] Buffer += 1 byte(s), current: 1 bytes"));
  EXPECT_TRUE(log.contains("[Detector] Buffer trimmed to: 8 bytes"));
  EXPECT_TRUE(log.contains("[Detector] Backspace, removed: Some, current: 7 bytes"));
  EXPECT_TRUE(log.contains("[Detector] Space, buffer: 8 bytes"));
  EXPECT_TRUE(log.contains("[Detector] Other key: F5, buffer unchanged"));
  EXPECT_TRUE(log.contains("[Detector] Escape, clearing buffer (was: 8 bytes)"));
  EXPECT_TRUE(log.contains("[Detector] Backspace, removed: None, current: 0 bytes"));
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("hunter"), std::string::npos) << line;
    EXPECT_EQ(line.find("secre"), std::string::npos) << line;
    EXPECT_NE(line.find("[TRACE][tvl_trigger::detector]"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tvl_trigger::detector
