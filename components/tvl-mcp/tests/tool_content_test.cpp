// A tool's value as the client reads it: the indented text, byte for byte,
// inside the one text item of the content.

#include "tvl_mcp/tool_content.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace tvl_mcp {
namespace {

using nlohmann::json;

TEST(ToolContent, IndentedTextGolden) {
  json set_backwards = json::object();
  set_backwards["items"] = json::array();
  set_backwards["count"] = 0;
  json nested = json::object();
  nested["b"] = json::array({1, -2, 3.0, 0.5, true, nullptr, json::object(), json::array({"x"})});
  nested["a"] = json::object({{"zeta", "z"}, {"Alpha", "A"}, {"alpha", "a"}});
  const struct {
    json value;
    std::string text;
  } cases[] = {
      {set_backwards, "{\n  \"count\": 0,\n  \"items\": []\n}"},
      {nested,
       "{\n"
       "  \"a\": {\n"
       "    \"Alpha\": \"A\",\n"
       "    \"alpha\": \"a\",\n"
       "    \"zeta\": \"z\"\n"
       "  },\n"
       "  \"b\": [\n"
       "    1,\n"
       "    -2,\n"
       "    3.0,\n"
       "    0.5,\n"
       "    true,\n"
       "    null,\n"
       "    {},\n"
       "    [\n"
       "      \"x\"\n"
       "    ]\n"
       "  ]\n"
       "}"},
      // A bare string is a JSON string literal; the named escapes, the other
      // controls as \u00xx in lower case, and nothing else escaped.
      {"say \"hi\"\\\t\n\r\b\f\x01\x1f/\x7f", R"("say \"hi\"\\\t\n\r\b\f\u0001\u001f/)"
                                              "\x7f\""},
      {"日本語 😀 café", "\"日本語 😀 café\""},
      {json::array(), "[]"},
      {json::object(), "{}"},
      {18446744073709551615ULL, "18446744073709551615"},
      {-9223372036854775807LL - 1, "-9223372036854775808"},
      // A byte that is not UTF-8 becomes U+FFFD instead of failing the reply.
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(indented_text(c.value), c.text) << c.value.dump();
}

// The text is nlohmann's indented form to the byte, whatever the value:
// random trees of every kind of leaf, with keys and strings holding escapes,
// non-ASCII text and bytes that are not UTF-8, and floating-point numbers
// from tiny to huge.
TEST(ToolContent, IndentedTextIsNlohmannsIndentedForm) {
  std::mt19937 rng(11);
  const std::string texts[] = {
      "",          "plain",         "quote \" and \\", "\t\n\r\b\f\x01\x1f\x7f",
      "日本語 😀",  "bad \xff byte", "cut \xe6\x97",    "\xc0\x80 overlong",
      "/solidus/", "\xed\xa0\x80"};
  const double floats[] = {0.0,  -0.0,          3.0,     0.1,  -2.5e-300,
                           1e20, 123456789.125, 1.0 / 3, 1e-7, 4.9e-324};
  std::function<json(int)> make = [&](int depth) -> json {
    switch (rng() % (depth > 4 ? 6 : 8)) {
      case 0:
        return nullptr;
      case 1:
        return rng() % 2 == 0;
      case 2:
        return static_cast<std::int64_t>(rng()) - static_cast<std::int64_t>(rng()) * 4096;
      case 3:
        return static_cast<std::uint64_t>(rng()) << 32 | rng();
      case 4:
        return floats[rng() % std::size(floats)];
      case 5:
        return texts[rng() % std::size(texts)];
      case 6: {
        json array = json::array();
        for (unsigned n = rng() % 4; n > 0; --n) array.push_back(make(depth + 1));
        return array;
      }
      default: {
        json object = json::object();
        for (unsigned n = rng() % 4; n > 0; --n)
          object[texts[rng() % std::size(texts)]] = make(depth + 1);
        return object;
      }
    }
  };
  for (int i = 0; i < 2000; ++i) {
    const json value = make(0);
    ASSERT_EQ(indented_text(value), value.dump(2, ' ', false, json::error_handler_t::replace)) << i;
  }
}

TEST(ToolContent, OneTextItemAndNoError) {
  json value = json::object();
  value["snippets"] = json::array({json::object({{"description", "Übersicht\t1"}})});
  const json content = tool_result_content(value);
  EXPECT_EQ(
      content.dump(),
      R"({"content":[{"text":"{\n  \"snippets\": [\n    {\n      \"description\": \"Übersicht\\t1\"\n    }\n  ]\n}","type":"text"}],"isError":false})");
  // Nothing is cut from a large value.
  const std::string large(3 << 20, 'x');
  const json big = tool_result_content(large);
  EXPECT_EQ(big["content"][0]["text"].get<std::string>().size(), large.size() + 2);
}

}  // namespace
}  // namespace tvl_mcp
