#include "tavrel_lib/ocr/tesseract_program.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tvl_testing/scoped_env.h"
#include "tvl_testing/temp_dir.h"
#include "text_fixture.h"

namespace tavrel_lib::ocr {
namespace {

constexpr const char* kHeader =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

// page, block, paragraph and line rows, then two words of the one line.
constexpr const char* kOneLine =
    "1\t1\t0\t0\t0\t0\t0\t0\t200\t100\t-1\t\n"
    "2\t1\t1\t0\t0\t0\t10\t10\t150\t30\t-1\t\n"
    "3\t1\t1\t1\t0\t0\t10\t10\t150\t30\t-1\t\n"
    "4\t1\t1\t1\t1\t0\t10\t10\t150\t30\t-1\t\n"
    "5\t1\t1\t1\t1\t1\t-4\t12\t60\t26\t90\tHello\n"
    "5\t1\t1\t1\t1\t2\t80\t10\t70\t30\t80\t123\n";

TEST(TesseractArguments, CommandLineAsTheProgramTakesIt) {
  EXPECT_EQ(tesseract_arguments("/t/x.png", {}),
            (std::vector<std::string>{"/t/x.png", "stdout", "-l", "eng", "--dpi", "600", "--psm", "1", "--oem", "1",
                                      "-c", "tessedit_create_tsv=1", "tsv"}));
  EXPECT_EQ(tesseract_arguments("/t/x.png", parse_languages(std::vector<std::string>{"zh", "en"}))[3], "chi_sim+eng");
}

TEST(TesseractWordTable, OneLineAveragesItsWordsAndNotTheStructuralRows) {
  auto result = read_word_table(std::string(kHeader) + kOneLine);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->text, "Hello 123");
  EXPECT_DOUBLE_EQ(*result->confidence, 85.0);  // (90 + 80) / 2; the four -1 rows take no part
  ASSERT_EQ(result->blocks.size(), 1U);
  // The negative left edge is 0 in the block, kept in the details.
  EXPECT_EQ(result->blocks[0], (OcrTextBlock{.text = "Hello 123", .confidence = 85, .x = 0, .y = 10, .width = 154,
                                             .height = 30}));
  EXPECT_EQ(result->details,
            "[\n  {\n    \"text\": \"Hello 123\",\n    \"confidence\": \"85.00\",\n    \"left\": \"-4\",\n"
            "    \"top\": \"10\",\n    \"width\": \"154\",\n    \"height\": \"30\"\n  }\n]");
}

TEST(TesseractWordTable, LinesClosedByTheNextRowCarryTheirOwnPosition) {
  const std::string table = std::string(kHeader) +
                            "4\t1\t1\t1\t1\t0\t0\t0\t50\t10\t-1\t\n"
                            "5\t1\t1\t1\t1\t1\t0\t0\t50\t10\t70\tfirst\n"
                            "4\t1\t1\t1\t2\t0\t0\t20\t50\t10\t-1\t\n"
                            "5\t1\t1\t1\t2\t1\t0\t20\t50\t10\t60\tsecond\n"
                            "5\t1\t1\t1\t2\t1\t0\t20\t50\t10\t60\tagain\n"  // word number not increasing
                            "5\t1\t1\t1\t2\t3\t60\t20\t10\t10\t40\tend\r\n";
  auto result = read_word_table(table);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->text, "first second again end");
  ASSERT_EQ(result->blocks.size(), 2U);
  EXPECT_EQ(result->blocks[1].text, "second end");
  EXPECT_DOUBLE_EQ(result->blocks[1].confidence, 50.0);
  EXPECT_THAT(result->details, ::testing::HasSubstr("\"line_position\": \"41111\""));
  EXPECT_THAT(result->details, ::testing::Not(::testing::HasSubstr("41112")));
  EXPECT_DOUBLE_EQ(*result->confidence, (70.0 + 60 + 60 + 40) / 4);
}

TEST(TesseractWordTable, HeaderAloneAndUnreadableLines) {
  auto empty = read_word_table(kHeader);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, (OcrResult{.text = "", .details = "[]", .confidence = 0.0, .blocks = {}}));

  for (const char* bad : {"5\t1\t1\t1\t1\tx\t0\t0\t1\t1\t90\tword\n", "5\t1\t1\n", "5\t1\t1\t1\t1\t1\t0\t0\t1\t1\tn\tw\n"}) {
    auto result = read_word_table(std::string(kHeader) + kOneLine + bad);
    ASSERT_FALSE(result.has_value()) << bad;
    EXPECT_THAT(result.error(), ::testing::HasSubstr("line 8")) << bad;
  }
}

class TesseractProgram : public ::testing::Test {
 protected:
  // A program named tesseract first on the search path, running `script`.
  void stub(const std::string& script) {
    const auto program = bin_ / "tesseract";
    std::filesystem::create_directories(bin_);
    std::ofstream(program) << "#!/bin/sh\n" << script;
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    env_.set("PATH", bin_.string() + ":" + path_);
  }
  std::vector<std::filesystem::path> temp_files() const {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(run_.temp_dir)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(run_.temp_dir)) files.push_back(entry.path());
    return files;
  }

  const std::string path_ = std::getenv("PATH");
  tvl_testing::TempDir dir_;
  std::filesystem::path bin_ = dir_ / "bin";
  tvl_testing::ScopedEnv env_;
  TesseractRun run_{.temp_dir = dir_ / "tmp", .timeout = std::chrono::seconds(60)};
  tvl_image::Picture picture_{.width = 2, .height = 2, .channels = 3, .samples = tvl_image::Samples::U8,
                              .data = std::vector<std::uint8_t>(12, 200)};
};

TEST_F(TesseractProgram, StubReceivesAPrivatePngAndItsTableIsRead) {
  stub("cp \"$1\" \"" + (dir_ / "seen.png").string() + "\"\nstat -c %a \"$(dirname \"$1\")\" > \"" +
       (dir_ / "mode").string() + "\"\necho \"$OMP_THREAD_LIMIT $@\" > \"" + (dir_ / "args").string() + "\"\nprintf '" +
       std::string(kHeader) + kOneLine + "'\n");
  auto result = perform_ocr_tesseract(picture_, parse_languages(std::vector<std::string>{"zh", "en"}), run_);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->text, "Hello 123");
  EXPECT_DOUBLE_EQ(*result->confidence, 85.0);
  EXPECT_THAT(testing::read_file(dir_ / "args"),
              ::testing::MatchesRegex("1 .*/ocr-......\\.png stdout -l chi_sim\\+eng --dpi 600 --psm 1 --oem 1 -c "
                                      "tessedit_create_tsv=1 tsv\n"));
  EXPECT_EQ(testing::read_file(dir_ / "mode"), "700\n");
  auto seen = tvl_image::load(testing::read_file(dir_ / "seen.png"), tvl_image::ImageFormat::Png);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->width, 2U);
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(TesseractProgram, FailuresLeaveNoTemporaryImage) {
  const struct {
    const char* name;
    std::optional<std::string> script;  // none: no tesseract on the path at all
    std::chrono::milliseconds timeout;
    const char* error;
  } cases[] = {
      {"not installed", std::nullopt, std::chrono::seconds(60), "tesseract was not found on the search path"},
      {"fails", "echo 'bad image' >&2\nexit 3\n", std::chrono::seconds(60), "tesseract exited with status 3: bad image"},
      {"runs too long", "sleep 30\n", std::chrono::milliseconds(300), "tesseract did not finish within 0.3 seconds"},
      {"lacks language data",
       "echo \"Failed loading language 'chi_sim'\" >&2\necho \"Tesseract couldn't load any languages!\" >&2\nexit 1\n",
       std::chrono::seconds(60), "Tesseract language data not installed: chi_sim (install the Debian package "
                                 "tesseract-ocr-chi-sim)"},
      {"writes no UTF-8", "printf '\\377'\n", std::chrono::seconds(60), "not UTF-8"},
      {"writes a broken table", "printf 'header\\nnot a row\\n'\n", std::chrono::seconds(60), "line 2"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(bin_);
    if (c.script) {
      stub(*c.script);
    } else {
      env_.set("PATH", bin_.string());
    }
    run_.timeout = c.timeout;
    const auto started = std::chrono::steady_clock::now();
    auto result = perform_ocr_tesseract(picture_, {}, run_);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_THAT(result.error(), ::testing::HasSubstr(c.error)) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.name;
    EXPECT_TRUE(temp_files().empty()) << c.name;
  }
}

TEST(TesseractProgramReal, ReadsRenderedText) {
  tvl_testing::TempDir dir;
  const struct {
    const char* text;
    const char* font;
    const char* language;
  } cases[] = {{"Hello 123", "DejaVu Sans 28", "en"}, {"你好世界", "Noto Sans CJK SC 32", "zh"}};
  for (const auto& c : cases) {
    const auto picture = testing::load_picture(testing::render_text(dir / "text.png", c.text, c.font));
    auto result = perform_ocr_tesseract(picture, parse_languages(std::vector<std::string>{c.language}),
                                        TesseractRun{.temp_dir = dir / "tmp"});
    ASSERT_TRUE(result.has_value()) << result.error();
    std::string text = result->text;
    std::string expected = c.text;
    std::erase(text, ' ');
    std::erase(expected, ' ');
    EXPECT_EQ(text, expected);
    ASSERT_FALSE(result->blocks.empty());
    for (const OcrTextBlock& block : result->blocks) {
      EXPECT_LE(std::uint64_t{block.x} + block.width, picture.width);
      EXPECT_LE(std::uint64_t{block.y} + block.height, picture.height);
    }
  }
}

}  // namespace
}  // namespace tavrel_lib::ocr
