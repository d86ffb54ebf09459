// The background files on a real folder: their layouts, their modes, the
// raw reader riding out a file that is not there yet, the LZ4 reader
// refusing damaged headers before it sets memory aside, and the choice of
// form a crop reads.
#include "tavrel_lib/capture/background_files.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::capture::basic {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> header(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out;
  for (const std::uint32_t v : {width, height}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return out;
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

const std::vector<std::uint8_t> kTwoByOne{1, 2, 3, 4, 5, 6, 7, 8};

TEST(BackgroundFiles, RawAndLz4LayoutsArePrivateAndReadBack) {
  tvl_testing::TempDir dir;
  const auto captures = ensure_captures_dir(dir / "captures");
  ASSERT_TRUE(captures) << captures.error();
  EXPECT_EQ(mode_of(*captures), 0700u);

  const auto raw = *captures / "bg_1_1.raw";
  ASSERT_TRUE(write_raw_background(raw, 2, 1, kTwoByOne));
  auto expected = header(2, 1);
  expected.insert(expected.end(), kTwoByOne.begin(), kTwoByOne.end());
  EXPECT_EQ(file_bytes(raw), expected);  // 16 bytes: width, height, pixels
  EXPECT_EQ(mode_of(raw), 0600u);

  const auto lz4 = *captures / "bg_1_1.lz4";
  ASSERT_TRUE(write_background_lz4(BackgroundImage{2, 1, kTwoByOne}, lz4));
  const auto bytes = file_bytes(lz4);
  ASSERT_GT(bytes.size(), 12u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 12),
            (std::vector<std::uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0}));
  std::vector<char> block(8);
  EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(bytes.data() + 12), block.data(),
                                static_cast<int>(bytes.size() - 12), 8),
            8);
  EXPECT_EQ(mode_of(lz4), 0600u);
  const auto back = read_background_lz4(lz4);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->pixels, kTwoByOne);

  // Nothing of the temporary names is left beside them.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(*captures)) ++files;
  EXPECT_EQ(files, 2u);
}

TEST(BackgroundFiles, ARawWriteThatFailsLeavesNoFileBehind) {
  tvl_testing::TempDir dir;
  // The name is taken by a folder: the rename fails after the pixels went
  // to the temporary file.
  std::filesystem::create_directory(dir / "bg.raw");
  const auto wrote = write_raw_background(dir / "bg.raw", 2, 1, kTwoByOne);
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().rfind("write raw background: ", 0), 0u) << wrote.error();
  const auto missing = write_raw_background(dir / "gone" / "bg.raw", 2, 1, kTwoByOne);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "create raw background: No such file or directory");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(BackgroundFiles, RawReaderWaitsForAWholeFile) {
  tvl_testing::TempDir dir;
  // Appears 200 ms after the read began: read.
  {
    std::jthread late([&] {
      std::this_thread::sleep_for(200ms);
      ASSERT_TRUE(write_raw_background(dir / "late.raw", 2, 1, kTwoByOne));
    });
    const auto read = read_background_raw(dir / "late.raw");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->pixels, kTwoByOne);
  }
  // Longer than its header says: the pixels, the rest dropped.
  auto longer = header(2, 1);
  longer.insert(longer.end(), kTwoByOne.begin(), kTwoByOne.end());
  longer.insert(longer.end(), 5, 0xEE);
  put(dir / "longer.raw", longer);
  EXPECT_EQ(read_background_raw(dir / "longer.raw")->pixels, kTwoByOne);

  std::filesystem::create_directory(dir / "folder.raw");
  put(dir / "header.raw", header(10, 10));
  put(dir / "short.raw", {1, 2, 3});
  struct Case {
    const char* name;
    std::string error;
    bool waits;
  } const cases[] = {
      {"never.raw", "Failed to read background raw: No such file or directory", true},
      {"header.raw", "Invalid background raw: expected 408, got 8", true},
      {"short.raw", "Invalid background raw: file too small", true},
      {"folder.raw", "Failed to read background raw: Is a directory", false},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const auto read = read_background_raw(dir / c.name);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.error);
    if (c.waits) {
      EXPECT_GE(took, 500ms) << c.name;
    } else {
      EXPECT_LT(took, 400ms) << c.name;
    }
  }
}

TEST(BackgroundFiles, Lz4HeadersAreCheckedBeforeAnythingIsSetAside) {
  tvl_testing::TempDir dir;
  const auto block_of = [](std::uint32_t width, std::uint32_t height, std::uint32_t announced,
                           const std::vector<std::uint8_t>& pixels) {
    auto file = header(width, height);
    append_u32(file, announced);
    std::vector<char> block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(pixels.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(pixels.data()), block.data(),
                                       static_cast<int>(pixels.size()), static_cast<int>(block.size()));
    file.insert(file.end(), block.begin(), block.begin() + n);
    return file;
  };
  const std::vector<std::uint8_t> hundred(40000, 5);
  const std::vector<std::uint8_t> short_of(39996, 5);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error;  // the path follows "in " where there is one
  } const cases[] = {
      {"tiny.lz4", {1, 2, 3}, "Invalid background header in {}: file too small"},
      {"zero.lz4", block_of(0, 100, 0, {}), "Invalid background header in {}: zero size"},
      // a prefix that asks for 16 GiB
      {"huge.lz4", block_of(65535, 65535, 0xFFFFFFFC, kTwoByOne), "Background size overflow in {}"},
      // a prefix that agrees with its sides but beyond any monitor
      {"beyond.lz4", block_of(32768, 32767, 32768u * 32767u * 4u, kTwoByOne), "Background size overflow in {}"},
      {"fewer.lz4", block_of(100, 100, 39996, short_of),
       "Invalid background pixel size in {}: expected 40000, got 39996"},
      {"block.lz4", block_of(100, 100, 40000, short_of),
       "Invalid background pixel size in {}: expected 40000, got 39996"},
  };
  for (const auto& c : cases) {
    const auto path = dir / c.name;
    put(path, c.bytes);
    const auto read = read_background_lz4(path);
    ASSERT_FALSE(read) << c.name;
    std::string expected = c.error;
    if (const auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, path.string());
    EXPECT_EQ(read.error(), expected) << c.name;
  }
  put(dir / "good.lz4", block_of(100, 100, 40000, hundred));
  EXPECT_EQ(read_background_lz4(dir / "good.lz4")->pixels, hundred);
}

TEST(BackgroundFiles, ASessionReadsRawThenLz4ThenMemory) {
  tvl_testing::TempDir dir;
  session::CaptureState state;
  const std::string bg = (dir / "bg_1_2.lz4").string();
  const RawReadOptions quick{.wait = 0ms};
  EXPECT_EQ(read_session_background(bg, state, quick).error(),
            "Background file not found: " + bg + " (tried .raw and .lz4)");

  ASSERT_TRUE(state.store_capture_background_memory(
      1, 1, session::share_pixels(std::vector<std::uint8_t>{9, 9, 9, 9})));
  EXPECT_EQ(read_session_background(bg, state, quick)->pixels, (std::vector<std::uint8_t>{9, 9, 9, 9}));

  ASSERT_TRUE(write_background_lz4(BackgroundImage{1, 1, {7, 7, 7, 7}}, bg));
  EXPECT_EQ(read_session_background(bg, state, quick)->pixels, (std::vector<std::uint8_t>{7, 7, 7, 7}));

  ASSERT_TRUE(write_raw_background(dir / "bg_1_2.raw", 1, 1, std::vector<std::uint8_t>{5, 5, 5, 5}));
  EXPECT_EQ(read_session_background(bg, state, quick)->pixels, (std::vector<std::uint8_t>{5, 5, 5, 5}));
}

TEST(BackgroundFiles, NamesCarryTheTimeAndTheSequence) {
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
  EXPECT_EQ(background_file_name(at, 7), "bg_1700000000123_7.lz4");
  EXPECT_EQ(background_file_name(std::chrono::system_clock::time_point(-1s), 1), "bg_0_1.lz4");
  EXPECT_EQ(with_extension("/c/bg_1_7.lz4", ".raw"), std::filesystem::path("/c/bg_1_7.raw"));
}

}  // namespace
}  // namespace tavrel_lib::capture::basic
