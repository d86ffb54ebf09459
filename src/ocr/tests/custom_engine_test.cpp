#include "tavrel_lib/ocr/custom_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "orvane_utils/base64_strict.h"
#include "tavrel_lib/ocr/engine.h"
#include "tvl_testing/scripted_http_server.h"

namespace tavrel_lib::ocr {
namespace {

using ::testing::HasSubstr;

// Four pixels with transparency: red, green, blue, and white see-through.
tvl_image::Picture rgba_picture() {
  return {.width = 2, .height = 2, .channels = 4, .samples = tvl_image::Samples::U8,
          .data = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0}};
}

CustomOcrConfig config(const tvl_testing::ScriptedHttpServer& server, std::string key = "k-123",
                       std::uint64_t timeout_ms = 10'000) {
  return {.endpoint = server.url("/ocr"), .api_key = std::move(key), .timeout_ms = timeout_ms};
}

TEST(CustomEngine, SendsAThreeChannelJpegAndTheLanguages) {
  tvl_testing::ScriptedHttpServer server([](const tvl_testing::ScriptedRequest&) {
    return tvl_testing::ScriptedAnswer{.status = 200, .headers = {}, .body = R"({"text":"hi","structured_data":{"b":1,"a":[2]},"confidence":1,"extra":null})"};
  });
  auto result = perform_ocr_custom(config(server), rgba_picture(), parse_languages(std::vector<std::string>{"zh", "en"}));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (OcrResult{.text = "hi", .details = R"({"a":[2],"b":1})", .confidence = 1.0, .blocks = {}}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/ocr");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer k-123");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const auto body = nlohmann::ordered_json::parse(requests[0].body);
  EXPECT_EQ(body.begin().key(), "image");
  EXPECT_EQ(body.at("languages"), nlohmann::ordered_json::parse(R"(["zh","en"])"));
  auto jpeg = orvane_utils::decode_base64_strict(body.at("image").get<std::string>());
  ASSERT_TRUE(jpeg.has_value());
  auto sent = tvl_image::load(*jpeg, tvl_image::ImageFormat::Jpeg);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(sent->channels, 3);
  EXPECT_EQ(sent->width, 2U);
}

TEST(CustomEngine, TheReplyBodyDecidesWhateverTheStatus) {
  std::string nested;
  for (int i = 0; i < 127; ++i) nested += '[';
  for (int i = 0; i < 127; ++i) nested += ']';
  const struct {
    const char* name;
    int status;
    std::string body;
    std::expected<OcrResult, std::string> result;
  } cases[] = {
      {"500 with a valid body", 500, R"({"text":"t","structured_data":null,"confidence":0.5})",
       OcrResult{.text = "t", .details = "null", .confidence = 0.5, .blocks = {}}},
      {"as an array", 200, R"(["t","s",2])", OcrResult{.text = "t", .details = "\"s\"", .confidence = 2.0, .blocks = {}}},
      {"not JSON", 200, "<html>busy</html>", std::unexpected("expected struct OcrResponse")},
      {"text twice", 200, R"({"text":"a","text":"b","structured_data":1,"confidence":1})",
       std::unexpected("duplicate field `text`")},
      {"confidence missing", 200, R"({"text":"a","structured_data":1})", std::unexpected("missing field `confidence`")},
      {"confidence null", 200, R"({"text":"a","structured_data":1,"confidence":null})",
       std::unexpected("`confidence` is not a number")},
      {"127 levels", 200, R"({"text":"a","confidence":1,"structured_data":)" + nested.substr(1, 252) + "}",
       OcrResult{.text = "a", .details = nested.substr(1, 252), .confidence = 1.0, .blocks = {}}},
      {"128 levels", 200, R"({"text":"a","confidence":1,"structured_data":)" + nested + "}",
       std::unexpected("recursion limit exceeded")},
  };
  for (const auto& c : cases) {
    tvl_testing::ScriptedHttpServer server([&](const tvl_testing::ScriptedRequest&) {
      return tvl_testing::ScriptedAnswer{.status = c.status, .headers = {}, .body = c.body};
    });
    auto result = perform_ocr_custom(config(server), rgba_picture(), {});
    if (c.result) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, *c.result) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_THAT(result.error(), HasSubstr(c.result.error())) << c.name;
    }
  }
}

TEST(CustomEngine, SlowServicesAndTheKeysRoute) {
  tvl_testing::ScriptedHttpServer slow([](const tvl_testing::ScriptedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return tvl_testing::ScriptedAnswer{.status = 200, .headers = {}, .body = R"(["t",null,1])"};
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(perform_ocr_custom(config(slow, "k", 300), rgba_picture(), {}).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1200));

  // A key goes to this machine or over https only: nothing is sent to
  // another host in the clear.
  auto elsewhere = perform_ocr_custom({.endpoint = "http://ocr.example.invalid/x", .api_key = "secret", .timeout_ms = 2000},
                                      rgba_picture(), {});
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_THAT(elsewhere.error(), HasSubstr("only over https or to this machine"));

  // Through the engine, as the Custom provider; an empty key still sends
  // its header.
  tvl_testing::ScriptedHttpServer server([](const tvl_testing::ScriptedRequest&) {
    return tvl_testing::ScriptedAnswer{.status = 200, .headers = {}, .body = R"(["via engine",null,1])"};
  });
  const OcrEngine engine{.provider = {.kind = ProviderKind::Custom, .custom = config(server, "")}, .options = {}};
  auto result = recognize(engine, rgba_picture(), EngineServices{});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->text, "via engine");
  // The space after the scheme is the header's trailing white space, which
  // the server drops as HTTP says.
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer");
}

}  // namespace
}  // namespace tavrel_lib::ocr
