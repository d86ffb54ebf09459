// Write-then-read over generated records: every record read back from its
// text and from its tree equals the one written, whatever its strings hold.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>

#include "tvl_models/description_encode.h"
#include "tvl_models/file.h"
#include "tvl_models/file_version.h"
#include "tvl_models/group.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/tree.h"
#include "tvl_models/snippet.h"
#include "tvl_models/sync_log.h"

namespace tvl_models {
namespace {

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string text() {
    static const std::string kPieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f",
                                          "é", "漢", "😀", "\x7f", "{", "]", ",", ":", "null"};
    std::string out;
    const int length = pick(0, 12);
    for (int i = 0; i < length; ++i) out += kPieces[pick(0, std::size(kPieces) - 1)];
    return out;
  }
  std::optional<std::string> maybe_text() { return coin() ? std::optional(text()) : std::nullopt; }
  std::vector<std::string> texts() {
    std::vector<std::string> out(pick(0, 4));
    for (auto& t : out) t = text();
    return out;
  }
  bool coin() { return pick(0, 1) == 1; }
  std::int32_t i32() {
    return std::uniform_int_distribution<std::int32_t>(INT32_MIN, INT32_MAX)(rng_);
  }
  ExpandIn scope() { return ExpandIn{text(), texts()}; }

  File file() {
    return File{text(), text(),   text(),  maybe_text(), maybe_text(), maybe_text(), text(),
                text(), text(),   maybe_text(), i32(),   coin() ? std::optional(scope()) : std::nullopt,
                maybe_text(), texts()};
  }
  Group group() {
    return Group{text(),  text(),  text(), coin(),
                 texts(), text(),  text(), scope(),
                 maybe_text(), coin(), coin() ? std::optional(texts()) : std::nullopt,
                 coin() ? std::optional(coin()) : std::nullopt, maybe_text()};
  }
  Snippet snippet() {
    return Snippet{text(), maybe_text(), text(), text(), texts(), text(), text(), coin(), i32(),
                   maybe_text(), coin() ? std::optional(coin()) : std::nullopt, maybe_text()};
  }
  FileVersion version() {
    return FileVersion{text(), text(), text(), text(), text(), text(),
                       text(), maybe_text(), maybe_text(), maybe_text(), text()};
  }
  SyncLog log() {
    SyncLog log{text(), std::uniform_int_distribution<std::int64_t>(INT64_MIN, INT64_MAX)(rng_),
                text(), text(), text(), std::nullopt};
    if (coin()) {
      SyncLogDetails details{static_cast<std::uint32_t>(i32()), 0, UINT32_MAX, 7, {}};
      for (int i = pick(0, 2); i > 0; --i) {
        details.conflicts.push_back({text(), text(), text(), text(), maybe_text()});
      }
      log.details = details;
    }
    return log;
  }
  DescriptionEncode description() {
    DescriptionEncode out{{}, text(), maybe_text()};
    for (int i = pick(0, 3); i > 0; --i) out.files[text()] = SimpleFile{text(), text(), texts()};
    return out;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  std::mt19937 rng_;
};

template <class T>
void expect_round_trip(const T& record) {
  const std::string text = json::write_text(record);
  auto from_text = json::read_text<T>(text);
  ASSERT_TRUE(from_text.has_value()) << from_text.error().text() << "\n" << text;
  EXPECT_EQ(*from_text, record) << text;
  EXPECT_EQ(json::write_text(*from_text), text);
  const nlohmann::json tree = json::write_tree(record);
  EXPECT_EQ(tree, nlohmann::json::parse(text));
  auto from_tree = json::read_tree<T>(tree);
  ASSERT_TRUE(from_tree.has_value()) << from_tree.error().text() << "\n" << text;
  EXPECT_EQ(*from_tree, record) << text;
}

TEST(RoundTrip, GeneratedRecordsReadBackEqual) {
  Generator gen(20240601);
  for (int i = 0; i < 100; ++i) {
    expect_round_trip(gen.file());
    expect_round_trip(gen.group());
    expect_round_trip(gen.snippet());
    expect_round_trip(gen.version());
    expect_round_trip(gen.log());
    expect_round_trip(gen.description());
  }
}

}  // namespace
}  // namespace tvl_models
