// Records that go out: the code-host request bodies and their Content-Type
// rule, the sync results, the reply and event payloads, and the chat wire
// pieces (with the streamed chunks they come back in).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

#include "tvl_models/ai_chat_events.h"
#include "tvl_models/ai_chat_wire.h"
#include "tvl_models/app_info.h"
#include "tvl_models/cloud_events.h"
#include "tvl_models/code_host_bodies.h"
#include "tvl_models/feedback.h"
#include "tvl_models/json/io.h"
#include "tvl_models/npm_package.h"
#include "tvl_models/sync_results.h"
#include "tvl_models/usage_stats.h"
#include "tvl_models/voice_payloads.h"

namespace tvl_models {
namespace {

// The shape of the HTTP client's request, as far as the bodies use it.
struct FakeRequest {
  RequestHeaders headers;
  std::string body;
};

TEST(CodeHostBodies, EachBodyWithItsKeysInOrder) {
  GistCreateBody create{"", true, {{"b.md", {"text"}}, {"a.txt", {std::nullopt}}}};
  EXPECT_EQ(create.serialize(),
            R"({"description":"","public":true,"files":{"a.txt":{"content":null},"b.md":{"content":"text"}}})");

  // A lost file maps to null, a changed one to an object holding only its text.
  GistUpdateBody update{"desc", {{"gone.txt", std::nullopt}, {"kept.txt", "new"}}};
  EXPECT_EQ(update.serialize(),
            R"({"description":"desc","files":{"gone.txt":null,"kept.txt":{"content":"new"}}})");
  EXPECT_EQ(GistUpdateBody{}.serialize(), R"({"description":"","files":{}})");

  GiteeCreateGistBody gitee_create{"tok", "d", false, {{"a", {"x"}}}};
  EXPECT_EQ(gitee_create.serialize(),
            R"({"access_token":"tok","description":"d","public":false,"files":{"a":{"content":"x"}}})");
  GiteeUpdateGistBody gitee_update{"tok", "", {{"a", std::nullopt}}};
  EXPECT_EQ(gitee_update.serialize(), R"({"access_token":"tok","description":"","files":{"a":null}})");
  EXPECT_EQ(GiteeDeleteGistBody{"tok"}.serialize(), R"({"access_token":"tok"})");

  GitLabSnippetBody gitlab{"Title", "a.txt", "body", std::nullopt, GitLabSnippetBody::visibility_of(false)};
  EXPECT_EQ(gitlab.serialize(),
            R"({"title":"Title","file_name":"a.txt","content":"body","description":null,"visibility":"private"})");
  gitlab.description = "";
  gitlab.visibility = GitLabSnippetBody::visibility_of(true);
  EXPECT_EQ(gitlab.serialize(),
            R"({"title":"Title","file_name":"a.txt","content":"body","description":"","visibility":"public"})");
}

TEST(CodeHostBodies, ContentTypeIsAddedOnlyWhenTheRequestHasNone) {
  const struct {
    RequestHeaders given;
    RequestHeaders expected;
  } cases[] = {
      {{}, {{"Content-Type", "application/json"}}},
      {{{"Authorization", "token x"}}, {{"Authorization", "token x"}, {"Content-Type", "application/json"}}},
      {{{"content-type", "application/vnd.github+json"}}, {{"content-type", "application/vnd.github+json"}}},
      {{{"CONTENT-TYPE", "text/plain"}}, {{"CONTENT-TYPE", "text/plain"}}},
      // A header that only starts like one does not count.
      {{{"Content-Type-Options", "x"}}, {{"Content-Type-Options", "x"}, {"Content-Type", "application/json"}}},
  };
  for (const auto& c : cases) {
    FakeRequest request{c.given, "old"};
    put_json_body(request, GiteeDeleteGistBody{"tok"});
    EXPECT_EQ(request.headers, c.expected);
    EXPECT_EQ(request.body, R"({"access_token":"tok"})");
  }
  FakeRequest request;
  put_json_body(request, GistCreateBody{"d", false, {}});
  EXPECT_EQ(request.body, R"({"description":"d","public":false,"files":{}})");
}

TEST(SyncResults, KeysLeftOutOrWrittenAsNull) {
  SyncActionResult result{true, "upload", "ok", 1700000000, std::nullopt, 5, std::nullopt};
  EXPECT_EQ(result.serialize(),
            R"({"success":true,"action":"upload","message":"ok","timestamp":1700000000,"localTime":null,"remoteTime":5})");
  result.conflict = BackupConflictInfo{1, 2, "m1", "m2", "c1", "c2", {1, 2, "2026-01-01T00:00:00Z"}, {}, std::nullopt};
  const std::string sides = R"({"localTimestamp":1,"remoteTimestamp":2,"localMachineId":"m1",)"
                            R"("remoteMachineId":"m2","localChecksum":"c1","remoteChecksum":"c2",)"
                            R"("local":{"groups":1,"snippets":2,"lastChange":"2026-01-01T00:00:00Z"},)"
                            R"("remote":{"groups":0,"snippets":0,"lastChange":""})";
  EXPECT_EQ(nlohmann::json::parse(result.serialize())["conflict"], nlohmann::json::parse(sides + "}"));
  // A back-up that would empty the library says so, last.
  result.conflict->remote_empty = true;
  EXPECT_NE(result.serialize().find(sides + R"(,"remoteEmpty":true}})"), std::string::npos) << result.serialize();

  CloudSyncReport report = CloudSyncReport::skipped("busy", 1700000000);
  EXPECT_EQ(report.serialize(),
            R"({"success":true,"action":"skipped","message":"busy","stats":{"created":0,"updated":0,"deleted":0,"failed":0},)"
            R"("changes":[],"failures":[],"timestamp":1700000000})");
  report.source = "tray";
  report.changes = {{"snippet_id_1", "pushed"}};
  report.failures = {{"snippet_id_2", "HTTP 500"}};
  EXPECT_EQ(report.serialize(),
            R"({"success":true,"action":"skipped","message":"busy","stats":{"created":0,"updated":0,"deleted":0,"failed":0},)"
            R"("changes":[{"snippetKey":"snippet_id_1","action":"pushed"}],)"
            R"("failures":[{"snippetKey":"snippet_id_2","error":"HTTP 500"}],"timestamp":1700000000,"source":"tray"})");

  EXPECT_EQ((AutoSyncReport{false, "sync", "m", {1, 2, 3, 4}, 9, "auto"}).serialize(),
            R"({"success":false,"action":"sync","message":"m","stats":{"created":1,"updated":2,"deleted":3,"failed":4},)"
            R"("timestamp":9,"source":"auto"})");
  EXPECT_EQ((SyncErrorPayload{"boom", std::nullopt}).serialize(), R"({"message":"boom","source":null})");
  EXPECT_EQ((SyncErrorPayload{"boom", "auto"}).serialize(), R"({"message":"boom","source":"auto"})");
}

TEST(SyncMetadata, ReadsAndWritesTheDocument) {
  const SyncMetadata metadata{"1.2.0", "mid", 1700000000, "abc"};
  EXPECT_EQ(metadata.serialize(), R"({"version":"1.2.0","machine_id":"mid","timestamp":1700000000,"checksum":"abc"})");
  EXPECT_EQ(SyncMetadata::from_json(metadata.serialize()), metadata);
  EXPECT_EQ(json::write_text(std::optional<SyncMetadata>{}), "null");
  EXPECT_EQ(SyncMetadata::from_json(R"({"version":"1","timestamp":1,"checksum":"c"})").error().message(),
            "missing field `machine_id`");
  EXPECT_EQ(SyncMetadata::from_json(R"({"version":"1","machine_id":"m","timestamp":"1","checksum":"c"})")
                .error()
                .message(),
            "invalid type: string \"1\", expected i64");
  EXPECT_EQ(SyncMetadata::from_json("[]").error().message(),
            "invalid length 0, expected struct SyncMetadata with 4 elements");
}

TEST(Payloads, OptionalKeysAsEachRecordWantsThem) {
  EXPECT_EQ(json::write_text(AiChatToolEvent{"r1", "search", "running", std::nullopt, std::nullopt}),
            R"({"requestId":"r1","name":"search","status":"running","detail":null})");
  EXPECT_EQ(json::write_text(AiChatToolEvent{"r1", "search", "done", "3 hits", false}),
            R"({"requestId":"r1","name":"search","status":"done","detail":"3 hits","existed":false})");
  EXPECT_EQ(json::write_text(AiChatChunk{"Hel", "r1"}), R"({"content":"Hel","requestId":"r1"})");

  EXPECT_EQ(json::write_text(CloudAuthChanged{true, std::nullopt}), R"({"loggedIn":true})");
  EXPECT_EQ(json::write_text(CloudAuthChanged{false, "timed out"}), R"({"loggedIn":false,"error":"timed out"})");
  EXPECT_EQ(json::write_text(CloudSyncStarted{"manual"}), R"({"source":"manual"})");
  EXPECT_EQ(json::write_text(DeviceLoginStart{"d", "U-1", "https://x/verify"}),
            R"({"deviceCode":"d","userCode":"U-1","verificationUrl":"https://x/verify"})");

  EXPECT_EQ(json::write_text(MicrophonePermission::kNotDetermined), R"("notDetermined")");
  EXPECT_EQ(json::write_text(LocalAsrDownloadProgress{"model", 10, std::nullopt, "m.bin"}),
            R"({"phase":"model","bytes":10,"total":null,"file":"m.bin"})");
  EXPECT_EQ(json::write_text(AudioConditionReport{0.5F, 0.9F, 0.0F,
                                                  std::numeric_limits<float>::quiet_NaN(), true}),
            R"({"peakBefore":0.5,"peakAfter":0.9,"dcOffset":0.0,"gainDb":null,"gainApplied":true})");
  EXPECT_EQ(json::write_text(AudioConditionReport{0.1F, 0.2F, -0.01F, INFINITY, false}),
            R"({"peakBefore":0.1,"peakAfter":0.2,"dcOffset":-0.01,"gainDb":null,"gainApplied":false})");

  EXPECT_EQ(json::write_text(SetupStatus{true}), R"({"backendReady":true})");
  EXPECT_EQ(json::write_text(DistributionInfo{"direct", false, true}),
            R"({"channel":"direct","updaterEnabled":false,"checkUpdatesUiEnabled":true})");
  EXPECT_EQ(json::write_text(PathInfo{std::nullopt, "/d/db", "/d/logs", std::nullopt, std::nullopt, "linux"}),
            R"({"appDataDir":null,"dbPath":"/d/db","logPath":"/d/logs","systemDataDir":null,)"
            R"("systemLocalDataDir":null,"os":"linux"})");
  EXPECT_EQ(json::write_text(DiagnosticsInfo{"linux", "0.1.0", "local", "/d", {{"db", "/d/db", true, 4096}}}),
            R"({"os":"linux","version":"0.1.0","accountType":"local","appDataDir":"/d",)"
            R"("locations":[{"id":"db","path":"/d/db","exists":true,"sizeBytes":4096}]})");
  EXPECT_EQ(json::write_text(FeedbackResponse{12, "received"}), R"({"id":12,"status":"received"})");
}

TEST(Payloads, UsageStatistics) {
  UsageStats stats;
  EXPECT_EQ(stats.serialize(),
            R"({"total_expansions":0,"total_chars_saved":0,"today_expansions":0,"week_expansions":0,)"
            R"("month_expansions":0,"streak":0,"last_used":null,"top_snippets":[],"daily_trend":[],"achievements":[]})");
  stats.top_snippets = {{";sig", 18446744073709551615ULL}};
  stats.daily_trend = {{"2025-03-01", 4, 120}};
  stats.achievements = {{"first", "First", "Expand once", true, std::nullopt, "star"}};
  const auto written = nlohmann::json::parse(stats.serialize());
  EXPECT_EQ(written["top_snippets"][0]["count"], 18446744073709551615ULL);
  EXPECT_EQ(written["achievements"][0]["unlocked_at"], nullptr);

  // The daily list of the stored statistics reads back element by element.
  auto daily = json::read_text<std::vector<DailyUsage>>(R"([{"date":"2025-03-01","count":4,"chars_saved":120}])");
  ASSERT_TRUE(daily.has_value());
  EXPECT_EQ(*daily, stats.daily_trend);
  EXPECT_EQ(json::read_text<std::vector<DailyUsage>>(R"([{"date":"d","count":1,"chars_saved":1},{"date":"e","count":-1}])")
                .error()
                .message(),
            "invalid value: integer `-1`, expected u64");
}

TEST(Payloads, NpmPackagesPassTheRegistryValuesOn) {
  EXPECT_EQ(json::write_text(NpmSearchPackage{"tavrel-plugin-x", std::nullopt, "1.0.0"}),
            R"({"name":"tavrel-plugin-x","description":null,"version":"1.0.0"})");
  NpmPackageInfo info;
  EXPECT_EQ(json::write_text(info),
            R"({"description":null,"readme":null,"version":null,"time":null,"maintainers":null,"license":null})");
  info.time = std::map<std::string, std::string>{{"modified", "2025"}, {"1.0.0", "2024"}};
  info.maintainers = std::vector<nlohmann::json>{nlohmann::json::parse(R"({"name":"a"})")};
  info.license = nlohmann::json::parse(R"({"type":"MIT","url":"u"})");
  EXPECT_EQ(nlohmann::json::parse(json::write_text(info))["license"], *info.license);
  EXPECT_EQ(nlohmann::json::parse(json::write_text(info))["time"]["1.0.0"], "2024");
}

TEST(ChatWire, ToolCallsAndContentParts) {
  const OpenAIToolCall call{"call_1", "function", {"search_snippets", R"({"q":"sig"})"}};
  const std::string text = json::write_text(call);
  EXPECT_EQ(text, R"({"id":"call_1","type":"function","function":{"name":"search_snippets","arguments":"{\"q\":\"sig\"}"}})");
  EXPECT_EQ(json::read_text<OpenAIToolCall>(text), call);
  EXPECT_EQ(json::read_text<OpenAIToolCall>(R"({"id":"c","type":"function","function":{"name":"n","arguments":{}}})")
                .error()
                .message(),
            "invalid type: map, expected a string");
  EXPECT_EQ(json::read_text<OpenAIToolCall>(R"({"id":"c","function":{"name":"n","arguments":""}})").error().message(),
            "missing field `type`");

  EXPECT_EQ(json::write_text(OpenAIContentPart::of_text("hi")), R"({"type":"text","text":"hi"})");
  EXPECT_EQ(json::write_text(OpenAIContentPart::of_image("data:image/png;base64,AAAA")),
            R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}})");
}

TEST(ChatWire, StreamedChunks) {
  const struct {
    const char* text;
    std::optional<std::size_t> choices;  // none: no choices
  } readable[] = {
      {R"({})", std::nullopt},
      {R"({"choices":null})", std::nullopt},
      {R"({"choices":[],"id":"x","usage":{"total":3}})", 0},
      {R"({"choices":[{"delta":{"role":"assistant"},"index":0,"finish_reason":null}]})", 1},
  };
  for (const auto& c : readable) {
    auto chunk = OpenAIStreamChunk::from_json(c.text);
    ASSERT_TRUE(chunk.has_value()) << c.text << ": " << chunk.error().text();
    EXPECT_EQ(chunk->choices.has_value(), c.choices.has_value()) << c.text;
    if (c.choices) {
      EXPECT_EQ(chunk->choices->size(), *c.choices);
    }
  }
  auto role_only = OpenAIStreamChunk::from_json(readable[3].text);
  EXPECT_EQ((*role_only->choices)[0].delta, OpenAIStreamDelta{});

  auto tool = OpenAIStreamChunk::from_json(
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","function":{"name":"f","arguments":"{\"a"}},)"
      R"({"index":null,"function":{"arguments":"\":1}"}}]}}]})");
  ASSERT_TRUE(tool.has_value()) << tool.error().text();
  const auto& calls = *(*tool->choices)[0].delta->tool_calls;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].index, 0u);
  EXPECT_EQ(calls[0].function->arguments, "{\"a");
  EXPECT_EQ(calls[1].index, std::nullopt);

  auto array_delta = OpenAIStreamChunk::from_json(R"({"choices":[{"delta":["Hel"]}]})");
  ASSERT_TRUE(array_delta.has_value());
  EXPECT_EQ((*array_delta->choices)[0].delta->content, "Hel");

  const std::pair<const char*, const char*> failures[] = {
      {R"({"choices":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":-1}]}}]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 47"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":1.5}]}}]})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 48"},
      {R"({"choices":[{"delta":[]}]})",
       "invalid length 0, expected struct OpenAIStreamDelta with 3 elements at line 1 column 23"},
      {R"({"choices":["x"]})", "invalid type: string \"x\", expected struct OpenAIStreamChoice at line 1 column 15"},
      {R"({} {})", "trailing characters at line 1 column 4"},
  };
  for (const auto& [text, error] : failures) {
    auto chunk = OpenAIStreamChunk::from_json(text);
    ASSERT_FALSE(chunk.has_value()) << text;
    EXPECT_EQ(chunk.error().text(), error);
  }
}

}  // namespace
}  // namespace tvl_models
