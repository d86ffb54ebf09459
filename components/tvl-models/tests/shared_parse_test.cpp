// A large text read twice under one parse (`json::SharedParse`) reads as it
// reads parsed afresh each time: the same values, or the same error at the
// same place, whether the first read succeeded or failed, and for every
// read after the second.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tvl_models/json/io.h"
#include "tvl_models/json/padded_text.h"
#include "tvl_models/json/shared_parse.h"

namespace tvl_models {
namespace {

// Past the size from which a text is parsed with a parser of its own, with
// strings that need decoding, short and long, numbers and nesting.
std::string large_document() {
  nlohmann::json doc = nlohmann::json::object();
  auto& items = doc["items"] = nlohmann::json::array();
  for (int i = 0; i < 60'000; ++i) {
    items.push_back({{"id", "item " + std::to_string(i)},
                     {"text", "line \"" + std::to_string(i) + "\"\n" + std::string(static_cast<std::size_t>(i % 97), 'x')},
                     {"n", i * 1.5},
                     {"nested", {{"a", {i, -i, nullptr, true}}}}});
  }
  doc["tail"] = "caf\\u00e9";
  return doc.dump(2);
}

// What a read of the whole text gives, as one text: the value written
// again, or the error.
std::string read_whole(const json::PaddedText& text) {
  nlohmann::json value;
  auto done = json::detail::read_text(text, [&](json::Reader& r) { return json::Codec<nlohmann::json>::read(r, value); });
  return done ? value.dump() : "error: " + done.error().text();
}

// A read that stops at the first member it meets.
std::string read_first_key(const json::PaddedText& text) {
  std::string key;
  auto done = json::detail::read_text(text, [&](json::Reader& r) -> json::Result<void> {
    if (auto entered = r.enter_object("an object"); !entered) return entered;
    auto first = r.next_key();
    if (!first) return std::unexpected(std::move(first.error()));
    if (*first) key = std::string(**first);
    return std::unexpected(json::JsonError(json::JsonError::Kind::kSyntax, "stopped"));
  });
  return key + " " + done.error().text();
}

TEST(SharedParse, ASecondReadReadsAsAFreshParse) {
  const std::string document = large_document();
  std::string broken = document;
  broken.replace(broken.rfind("\"tail\""), 6, "\"tail\" 5");
  const json::PaddedText good(document);
  const json::PaddedText bad(broken);
  const std::string whole = read_whole(good);
  const std::string refused = read_whole(bad);
  const std::string stopped = read_first_key(good);
  ASSERT_GT(document.size(), std::size_t{9} << 20);
  ASSERT_EQ(whole, nlohmann::json::parse(document).dump());
  ASSERT_TRUE(refused.starts_with("error: ")) << refused;

  {
    // A first read that fails keeps nothing.
    const json::SharedParse once;
    EXPECT_EQ(read_whole(bad), refused);
    EXPECT_EQ(read_whole(bad), refused);
  }
  {
    // A second read that stops early lets the parse go all the same: the
    // third parses afresh.
    const json::SharedParse once;
    EXPECT_EQ(read_whole(good), whole);
    EXPECT_EQ(read_first_key(good), stopped);
    EXPECT_EQ(read_whole(good), whole);
  }
  {
    // Another text between the two reads: each reads as itself.
    const json::SharedParse once;
    EXPECT_EQ(read_whole(good), whole);
    EXPECT_EQ(read_whole(bad), refused);
    EXPECT_EQ(read_whole(good), whole);
  }
}

}  // namespace
}  // namespace tvl_models
