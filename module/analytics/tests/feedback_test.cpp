// Feedback: the payload reader, the limits in their order, image decoding,
// the context, and the multipart form as a fake service on 127.0.0.1
// receives it, with each kind of answer.
#include "tvl_analytics/feedback.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include "fake_service.h"
#include "tvl_models/json/io.h"

namespace analytics {
namespace {

using tvl_models::FeedbackImage;
using tvl_models::FeedbackPayload;

nlohmann::json parse(const char* text) { return nlohmann::json::parse(text); }

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest";
const std::string kJpeg = "\xFF\xD8\xFF\xE0" "jfif";

FeedbackPayload valid_payload() { return FeedbackPayload{.type = "bug", .content = "It broke."}; }

TEST(FeedbackPayloadReader, ShapesAndValues) {
  const struct {
    const char* json;
    const char* error;  // empty: reads
  } cases[] = {
      {R"({"type":"bug","content":"x","extra":1})", ""},
      {R"({"type":"bug","content":"x","contact":null,"rating":null,"context":null,"images":null})", ""},
      {R"({"type":"bug","content":"x","rating":5})", ""},
      {R"({"type":"bug","content":"x","rating":5.0})", "invalid type: floating point `5.0`, expected u8"},
      {R"({"type":"bug","content":"x","rating":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"type":"bug","content":"x","rating":256})", "invalid value: integer `256`, expected u8"},
      {R"({"content":"x"})", "missing field `type`"},
      {R"({})", "missing field `type`"},
      {R"(["bug","x",null,null,null])", "invalid length 5, expected struct FeedbackPayload with 6 elements"},
      {R"(["bug","x",null,null,null,null,1])", "invalid length 7, expected fewer elements in array"},
      {R"(["bug","x","me@x",3,{"a":1},[["n","image/png","AAAA"]]])", ""},
      {R"({"type":"bug","content":"x","images":["abc"]})",
       "invalid type: string \"abc\", expected struct FeedbackImage"},
      {R"("bug")", "invalid type: string \"bug\", expected struct FeedbackPayload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = FeedbackPayload::from_value(parse(c.json));
    if (*c.error == '\0') {
      EXPECT_TRUE(read.has_value()) << read.error().text();
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().text(), c.error);
    }
  }
  const auto absent = *FeedbackPayload::from_value(parse(R"({"type":"bug","content":"x","contact":"","images":[]})"));
  EXPECT_EQ(absent.contact, "");
  EXPECT_FALSE(absent.rating.has_value());
  EXPECT_FALSE(absent.context.has_value());
  ASSERT_TRUE(absent.images.has_value());
  EXPECT_TRUE(absent.images->empty());
  const auto array = *FeedbackPayload::from_value(parse(R"(["bug","x","me@x",3,{"a":1},[["n","image/png","AAAA"]]])"));
  EXPECT_EQ(array.context, (nlohmann::json{{"a", 1}}));
  EXPECT_EQ(array.images->at(0), (FeedbackImage{"n", "image/png", "AAAA"}));
}

TEST(FeedbackValidation, FirstBrokenLimitInOrder) {
  const auto images = [](int n, const char* type) {
    std::vector<FeedbackImage> out;
    for (int i = 0; i < n; ++i) out.push_back({"img" + std::to_string(i), type, ""});
    return out;
  };
  const struct {
    const char* name;
    FeedbackPayload payload;
    const char* error;  // empty: passes
  } cases[] = {
      {"capital type", {.type = "Bug", .content = "x"},
       "Invalid feedback type 'Bug'. Allowed values: bug, suggestion, complaint, other"},
      {"empty content", {.type = "bug", .content = ""}, "Content must be between 1 and 5000 characters"},
      {"one character", {.type = "bug", .content = "x"}, ""},
      {"three blanks", {.type = "other", .content = "   "}, ""},
      {"5,000 characters", {.type = "bug", .content = std::string(5000, 'a')}, ""},
      {"5,001 characters", {.type = "bug", .content = std::string(5001, 'a')},
       "Content must be between 1 and 5000 characters"},
      {"5,000 CJK characters", {.type = "bug", .content = [] {
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "反";
         return s;
       }()}, ""},
      {"rating 0", {.type = "bug", .content = "x", .rating = 0}, "Rating must be between 1 and 5"},
      {"rating 6", {.type = "bug", .content = "x", .rating = 6}, "Rating must be between 1 and 5"},
      {"six images of a wrong type", {.type = "bug", .content = "x", .images = images(6, "image/jpg")},
       "Maximum 5 images allowed"},
      {"image/jpg", {.type = "bug", .content = "x", .images = std::vector<FeedbackImage>{
           {"ok.png", "image/png", ""}, {"a.jpg", "image/jpg", ""}, {"b.bmp", "image/bmp", ""}}},
       "Image 'a.jpg' has unsupported type 'image/jpg'. Allowed: image/jpeg, image/png, image/webp, image/gif"},
      {"empty image list", {.type = "bug", .content = "x", .images = std::vector<FeedbackImage>{}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto valid = feedback::validate_payload(c.payload);
    if (*c.error == '\0') {
      EXPECT_TRUE(valid.has_value()) << valid.error();
    } else {
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(valid.error(), c.error);
    }
  }
}

TEST(FeedbackImages, DecodingSizeTypeAndName) {
  const struct {
    const char* name;
    FeedbackImage image;
    const char* error;
  } failures[] = {
      {"data-URL prefix", {"a.png", "image/png", "data:image/png;base64," + base64(kPng)},
       "Failed to decode image 'a.png': Invalid symbol 58, offset 4."},
      {"no padding", {"a.png", "image/png", "Zg"}, "Failed to decode image 'a.png': Invalid padding"},
      {"line break", {"a.png", "image/png", "Zm9v\nZm9v"}, "Failed to decode image 'a.png': Invalid symbol 10, offset 4."},
      {"bits left over", {"a.png", "image/png", "Zh=="}, "Failed to decode image 'a.png': Invalid last symbol 104, offset 1."},
      {"one symbol too many", {"a.png", "image/png", "Zm9vZ"}, "Failed to decode image 'a.png': Invalid input length: 5"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(feedback::decode_feedback_image(c.image).error(), c.error);
  }

  const std::string limit(feedback::kMaxImageBytes, 'x');
  EXPECT_TRUE(feedback::decode_feedback_image({"big.png", "image/png", base64(limit)}).has_value());
  EXPECT_EQ(feedback::decode_feedback_image({"big.png", "image/png", base64(limit + "x")}).error(),
            "Image 'big.png' exceeds the maximum size of 5 MB");

  const struct {
    FeedbackImage image;
    const char* type;
    const char* file_name;
  } decoded[] = {
      {{"screens/shot 1.png", "image/png", base64(kJpeg)}, "image/jpeg", "shot 1.png"},
      {{"a.gif", "image/png", base64("GIF89a....")}, "image/gif", "a.gif"},
      {{"w", "image/png", base64("RIFF\1\2\3\4WEBPVP8 ")}, "image/webp", "w"},
      {{"one", "image/gif", base64("\xFF")}, "image/gif", "one"},
      {{"", "image/webp", ""}, "image/webp", "image"},
      {{"dir/", "image/png", base64(kPng)}, "image/png", "dir"},
      {{"shots/..", "image/png", base64(kPng)}, "image/png", "image"},
      {{"a/b.png/.", "image/png", base64(kPng)}, "image/png", "b.png"},
  };
  for (const auto& c : decoded) {
    SCOPED_TRACE(c.image.name);
    const auto image = feedback::decode_feedback_image(c.image);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->content_type, c.type);
    EXPECT_EQ(image->file_name, c.file_name);
  }
}

TEST(FeedbackContext, SystemKeysWinAndExtraKeysSortIn) {
  const SystemProps props = testing::test_props();
  const auto merged = dispatcher::build_feedback_context(nlohmann::json{{"osName", "Evil"}, {"extra", 1}}, props, "2.0");
  EXPECT_EQ(merged.dump(),
            R"({"appVersion":"2.0","engineName":"WebKit","engineVersion":"2.40.0","extra":1,"isDebug":false,)"
            R"("locale":"en-GB","osName":"Linux","osVersion":"12","sdkVersion":"orvaneanalytics@1.0.0"})");
  for (const auto& dropped : {nlohmann::json::array({1}), nlohmann::json("s"), nlohmann::json(3)}) {
    EXPECT_EQ(dispatcher::build_feedback_context(dropped, props, "2.0"), system_props_object(props, "2.0"));
  }
}

class FeedbackSubmission : public ::testing::Test {
 protected:
  testing::FakeService service_;
  std::shared_ptr<OrvaneanalyticsClient> client_ = testing::client_of(service_);
};

TEST_F(FeedbackSubmission, FormPartsInOrderWithHeaders) {
  FeedbackPayload payload{.type = "suggestion", .content = "   ", .contact = "me@example.org", .rating = 5,
                          .context = nlohmann::json{{"extra", true}},
                          .images = std::vector<FeedbackImage>{{"screens/shot \"1\".png", "image/png", base64(kJpeg)},
                                                               {"b.png", "image/png", base64(kPng)}}};
  service_.feedback_answer(201, R"( {"status":"received","id":7} )");
  const auto answer = feedback::submit_feedback(*client_, payload);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, (tvl_models::FeedbackResponse{7, "received"}));

  const auto forms = service_.forms();
  ASSERT_EQ(forms.size(), 1u);
  const auto& form = forms[0];
  EXPECT_EQ(form.app_key, "K-RV-0123456789");
  EXPECT_TRUE(form.content_type.starts_with("multipart/form-data; boundary=")) << form.content_type;
  std::vector<std::string> names;
  for (const auto& p : form.parts) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"type", "content", "contact", "rating", "context", "images", "images"}));
  EXPECT_EQ(form.parts[1].content, "   ");
  EXPECT_EQ(form.parts[3].content, "5");
  EXPECT_TRUE(form.parts[3].content_type.empty());
  const auto context = nlohmann::json::parse(form.parts[4].content);
  EXPECT_EQ(context["extra"], true);
  EXPECT_EQ(context["appVersion"], "1.4.0");
  EXPECT_EQ(form.parts[5].content, kJpeg);
  EXPECT_EQ(form.parts[5].content_type, "image/jpeg");
  EXPECT_EQ(form.parts[6].filename, "b.png");
  EXPECT_EQ(form.parts[6].content_type, "image/png");
}

TEST_F(FeedbackSubmission, QuoteInFileNameIsBackslashed) {
  // The service sees the header as sent; httplib keeps the escapes.
  FeedbackPayload payload = valid_payload();
  payload.images = std::vector<FeedbackImage>{{"a\"b.png", "image/png", base64(kPng)}};
  ASSERT_TRUE(feedback::submit_feedback(*client_, payload).has_value());
  const auto forms = service_.forms();
  ASSERT_EQ(forms.size(), 1u);
  ASSERT_EQ(forms[0].parts.size(), 4u);
  EXPECT_EQ(forms[0].parts[3].filename, "a\\\"b.png");
}

TEST_F(FeedbackSubmission, OptionalPartsLeftOut) {
  ASSERT_TRUE(feedback::submit_feedback(*client_, valid_payload()).has_value());
  const auto forms = service_.forms();
  std::vector<std::string> names;
  for (const auto& p : forms[0].parts) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"type", "content", "context"}));
}

TEST_F(FeedbackSubmission, ServiceAnswers) {
  const struct {
    long status;
    const char* body;
    const char* type;
    const char* error;
  } cases[] = {
      {200, "OK", "text/plain", "Failed to parse feedback response: error decoding response body"},
      {201, R"({"id":7,"status":"received"} x)", "application/json",
       "Failed to parse feedback response: error decoding response body"},
      {200, R"({"id":"7","status":"received"})", "application/json",
       "Failed to parse feedback response: error decoding response body"},
      {500, "oops", "text/plain", "Feedback submission failed (500 Internal Server Error): oops"},
      {404, "", "text/plain", "Feedback submission failed (404 Not Found): "},
      {499, "x", "text/plain", "Feedback submission failed (499 <unknown status code>): x"},
      {400, "caf\xE9", "text/plain; charset=ISO-8859-1", "Feedback submission failed (400 Bad Request): café"},
      {400, "a\xFF" "b", "text/plain", "Feedback submission failed (400 Bad Request): a\xEF\xBF\xBD" "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    service_.feedback_answer(c.status, c.body, c.type);
    EXPECT_EQ(feedback::submit_feedback(*client_, valid_payload()).error(), c.error);
  }
  service_.feedback_answer(200, R"({"id":-3,"status":"s"})");
  EXPECT_EQ(tvl_models::json::write_text(*feedback::submit_feedback(*client_, valid_payload())),
            R"({"id":-3,"status":"s"})");
}

TEST_F(FeedbackSubmission, NothingSentForRefusedForms) {
  auto disabled = *OrvaneanalyticsClient::create(AnalyticsConfig::disabled(), "1", testing::test_props());
  FeedbackPayload broken{.type = "Bug", .content = "", .images = std::vector<FeedbackImage>(6)};
  EXPECT_EQ(feedback::submit_feedback(*disabled, broken).error(), "Orvaneanalytics client is disabled");
  FeedbackPayload bad_third = valid_payload();
  bad_third.images = std::vector<FeedbackImage>{
      {"1.png", "image/png", base64(kPng)}, {"2.png", "image/png", base64(kPng)}, {"3.png", "image/png", "%%%%"}};
  EXPECT_EQ(feedback::submit_feedback(*client_, bad_third).error(),
            "Failed to decode image '3.png': Invalid symbol 37, offset 0.");
  EXPECT_TRUE(service_.forms().empty());
}

TEST(FeedbackSubmissionUnreachable, NamesTheUrl) {
  auto config = AnalyticsConfig::from_key("K-RV-1", {.host = "http://127.0.0.1:9"});
  auto client = *OrvaneanalyticsClient::create(*config, "1", testing::test_props());
  EXPECT_EQ(feedback::submit_feedback(*client, valid_payload()).error(),
            "Failed to submit feedback: error sending request for url (http://127.0.0.1:9/api/v0/feedback)");
}

}  // namespace
}  // namespace analytics
