// The entries of the settings lists and the two sub-records on their own:
// the built-in skills, the forms each entry is read from and written in.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tvl_models/ai_provider_config.h"
#include "tvl_models/ai_skill_config.h"
#include "tvl_models/custom_runtime.h"
#include "tvl_models/image_host_config.h"
#include "tvl_models/json/io.h"
#include "tvl_models/mcp_server_config.h"
#include "tvl_models/ocr_model_config.h"
#include "tvl_models/startup_config.h"
#include "tvl_models/voice_asr_config.h"

namespace tvl_models {
namespace {

template <class T>
T read_ok(const std::string& text) {
  auto value = json::read_text<T>(text);
  EXPECT_TRUE(value.has_value()) << value.error().text() << "\n" << text;
  return value.value_or(T{});
}

template <class T>
std::string read_error(const std::string& text) {
  auto value = json::read_text<T>(text);
  return value.has_value() ? "read without error" : value.error().message();
}

TEST(BuiltInSkills, AreTheSevenSkillsByteForByte) {
  const std::string written = json::write_text(default_ai_skills());
  const std::string expected =
      R"([{"id":"skill_optimize_snippet","label":"Optimize snippet","promptTemplate":"Optimize the snippet content below. Return only the final full content with no explanation.\n\n{{currentContent}}","skillId":"snippet.optimize","responseFormat":"single_code_block","useMcpTools":false,"providerId":null,"pinned":true,"sortOrder":10},)"
      R"({"id":"skill_explain_snippet","label":"Explain code","promptTemplate":"Please explain the following code in detail. Include: 1) What it does and its purpose, 2) Input parameters and return values, 3) Key logic step by step, 4) Any important edge cases or assumptions.\n\n{{currentContent}}","skillId":"snippet.explain","responseFormat":"default","useMcpTools":false,"providerId":null,"pinned":true,"sortOrder":11},)"
      R"({"id":"skill_add_comments","label":"Add comments","promptTemplate":"Add comprehensive comments and documentation to the following code. Include inline comments for complex logic, docstrings/documentation blocks where appropriate, and parameter/return type explanations. Do NOT change any code functionality, only add comments.\n\n{{currentContent}}","skillId":"snippet.addComments","responseFormat":"single_code_block","useMcpTools":false,"providerId":null,"pinned":true,"sortOrder":12},)"
      R"({"id":"skill_review_snippet","label":"Review code","promptTemplate":"Please review the following code and identify: 1) Potential bugs or logic errors, 2) Security vulnerabilities, 3) Performance bottlenecks, 4) Code style issues, 5) Suggestions for improvement. Be specific about line numbers or sections when possible.\n\n{{currentContent}}","skillId":"snippet.review","responseFormat":"default","useMcpTools":false,"providerId":null,"pinned":true,"sortOrder":13},)"
      R"({"id":"skill_generate_tests","label":"Generate tests","promptTemplate":"Generate comprehensive unit tests for the following code. Include: 1) Happy path tests, 2) Edge case tests, 3) Error handling tests, 4) A brief description of what each test covers. Use the appropriate testing framework for the language.\n\n{{currentContent}}","skillId":"snippet.generateTests","responseFormat":"single_code_block","useMcpTools":false,"providerId":null,"pinned":true,"sortOrder":14},)"
      R"({"id":"skill_optimize_plugin","label":"Optimize plugin","promptTemplate":"Optimize the entire Tavrel plugin below using the full snippet file set as context. Return exactly one valid ```json code block in tavrel/snippet format containing the complete updated plugin file set and nothing else.\n\nCurrent manifest:\n{{currentContent}}\n\nSnippet files context:\n{{snippetFilesContext}}","skillId":"plugin.optimize","responseFormat":"tavrel_snippet","useMcpTools":false,"providerId":null,"pinned":true,"sortOrder":20},)"
      R"({"id":"skill_generate_snippet","label":"Generate snippet","promptTemplate":"Create a new Tavrel snippet for the request below. Return exactly one valid ```json code block in tavrel/snippet format and nothing else.\n\n{{currentContent}}","skillId":"snippet.generate","responseFormat":"tavrel_snippet","useMcpTools":false,"providerId":null,"pinned":true,"sortOrder":30}])";
  EXPECT_EQ(written, expected);
  // Real line feeds in the prompts, and none of them serves dictation.
  for (const AiSkillConfig& skill : default_ai_skills()) {
    EXPECT_NE(skill.prompt_template.find("\n\n"), std::string::npos) << skill.id;
    EXPECT_EQ(skill.prompt_template.find("{{voiceTranscript}}"), std::string::npos) << skill.id;
  }
  // Fresh entries on every call: changing one list leaves the next alone.
  auto first = default_ai_skills();
  first[0].label = "changed";
  EXPECT_EQ(default_ai_skills()[0].label, "Optimize snippet");
}

TEST(AiProviderConfig, ReadsTheOlderKeyNameAndWritesTheCurrentOne) {
  const auto provider = read_ok<AiProviderConfig>(R"({"id":"p","provider":"openai","api_key":"k"})");
  EXPECT_EQ(provider.api_key, "k");
  EXPECT_EQ(json::write_text(provider),
            R"({"id":"p","name":null,"provider":"openai","apiKey":"k","endpoint":null,"model":null})");
  EXPECT_EQ(read_ok<AiProviderConfig>(R"({"id":"p","provider":"openai","apiKey":"k"})"), provider);
  EXPECT_EQ(read_error<AiProviderConfig>(R"({"id":"p","apiKey":"k","api_key":"k"})"), "duplicate field `apiKey`");
  EXPECT_EQ(read_error<AiProviderConfig>(R"({"id":"p","api_key":"k","apiKey":"k"})"), "duplicate field `apiKey`");
  // Only the id is needed, in either form.
  EXPECT_EQ(read_ok<AiProviderConfig>(R"({"id":"p"})"), (AiProviderConfig{"p"}));
  EXPECT_EQ(read_ok<AiProviderConfig>(R"(["p"])"), (AiProviderConfig{"p"}));
  EXPECT_EQ(read_error<AiProviderConfig>("[]"), "invalid length 0, expected struct AiProviderConfig with 6 elements");
}

TEST(SettingsLists, ReadFromAParsedArrayStopAtTheFirstBadElement) {
  auto providers = AiProviderConfig::list_from_value(nlohmann::json::parse(R"([{"id":"a"},{"id":"b","model":"m"}])"));
  ASSERT_TRUE(providers.has_value()) << providers.error().text();
  EXPECT_EQ(providers->size(), 2U);
  EXPECT_EQ((*providers)[1].model, "m");

  auto servers = McpServerConfig::list_from_value(
      nlohmann::json::parse(R"([{"id":"a","name":"A"},{"id":"b"},{"name":1}])"));
  ASSERT_FALSE(servers.has_value());
  EXPECT_EQ(servers.error().message(), "missing field `name`");
  EXPECT_EQ(read_ok<McpServerConfig>(R"({"id":"a","name":"A","transport":"","enabled":null})"),
            (McpServerConfig{"a", "A", "", std::nullopt, std::nullopt}));
}

TEST(AiSkillConfig, OptionalSwitchesStayNoneAndSortOrderIsSigned32) {
  const std::string base = R"("id":"s","label":"L","promptTemplate":"P","skillId":"x","responseFormat":"f")";
  const auto skill = read_ok<AiSkillConfig>("{" + base + R"(,"useMcpTools":null,"sortOrder":-5})");
  EXPECT_EQ(skill.use_mcp_tools, std::nullopt);
  EXPECT_EQ(skill.sort_order, -5);
  EXPECT_NE(json::write_text(skill).find(R"("useMcpTools":null)"), std::string::npos);
  EXPECT_EQ(read_error<AiSkillConfig>("{" + base + R"(,"sortOrder":1.0})"),
            "invalid type: floating point `1.0`, expected i32");
  EXPECT_EQ(read_ok<AiSkillConfig>(R"(["s","L","P","x","f"])"), (AiSkillConfig{"s", "L", "P", "x", "f"}));
  EXPECT_EQ(read_error<AiCustomScenario>(R"(["s","L"])"),
            "invalid length 2, expected struct AiCustomScenario with 3 elements");
}

TEST(ImageHostConfig, IdAndNameAloneReadAsAnEnabledGithubHost) {
  const ImageHostConfig expected{"h", "H", ImageHostType::kGithub, true};
  EXPECT_EQ(read_ok<ImageHostConfig>(R"({"id":"h","name":"H"})"), expected);
  EXPECT_EQ(read_ok<ImageHostConfig>(R"(["h","H"])"), expected);
  const std::string written = json::write_text(expected);
  EXPECT_EQ(nlohmann::json::parse(written).size(), 31U);
  EXPECT_EQ(written.rfind(R"({"id":"h","name":"H","type":"github","enabled":true,"basePath":null,)", 0), 0U);

  // Fields of another kind are kept as they are.
  const auto sftp = read_ok<ImageHostConfig>(
      R"({"id":"h","name":"H","type":"sftp","bucket":"b","token":"t","port":65535,"forcePathStyle":null})");
  EXPECT_EQ(sftp.type, ImageHostType::kSftp);
  EXPECT_EQ(sftp.bucket, "b");
  EXPECT_EQ(sftp.token, "t");
  EXPECT_EQ(sftp.port, 65535);
  EXPECT_EQ(sftp.force_path_style, std::nullopt);
}

// The host's keys are found through their first and last bytes and their
// length; keys of one to eight bytes that differ from a real key in one byte,
// its case, its length or its tail must stay unknown, and an escaped spelling
// of a real key is that key.
TEST(ImageHostConfig, ShortKeysMatchOnlyTheirExactSpelling) {
  const ImageHostConfig base = read_ok<ImageHostConfig>(R"({"id":"h","name":"H"})");
  for (const char* near : {"i", "Id", "ids", "nam", "namE", "hosT", "hots", "hst", "por", "portt", "tokem",
                           "oken", "rep", "repo_", "ownerx", "bucke", "regioN", "appid", "operato", "operatoR",
                           "usernamE", "password1"}) {
    EXPECT_EQ(read_ok<ImageHostConfig>(std::string(R"({"id":"h","name":"H",")") + near + R"(":7})"), base) << near;
  }
  const auto escaped = read_ok<ImageHostConfig>(R"({"id":"h","name":"H","\u0070ort":22,"hos\u0074":"x"})");
  EXPECT_EQ(escaped.port, 22);
  EXPECT_EQ(escaped.host, "x");
  EXPECT_EQ(read_error<ImageHostConfig>(R"({"id":"h","name":"H","port":1,"\u0070ort":2})"), "duplicate field `port`");
}

// An optional field read as null in one step still refuses whatever only
// starts like null, with the words a separate look at the value gave.
TEST(ImageHostConfig, NullOfAnOptionalFieldIsCheckedWhole) {
  EXPECT_EQ(read_ok<ImageHostConfig>(R"({"id":"h","name":"H","token":null,"port":null})").token, std::nullopt);
  EXPECT_EQ(read_error<ImageHostConfig>(R"({"id":"h","name":"H","token":nul})"), "expected ident");
  EXPECT_EQ(read_error<ImageHostConfig>(R"({"id":"h","name":"H","token":nulx})"), "expected ident");
  EXPECT_EQ(read_error<ImageHostConfig>(R"({"id":"h","name":"H","token":n)"), "expected ident");
  EXPECT_EQ(read_error<ImageHostConfig>(R"({"id":"h","name":"H","token":x})"), "expected value");
  EXPECT_EQ(read_error<ImageHostConfig>(R"({"id":"h","name":"H","token":})"), "expected value");
  EXPECT_EQ(read_error<ImageHostConfig>(R"({"id":"h","name":"H","token":)"), "EOF while parsing a value");
  EXPECT_EQ(read_error<ImageHostConfig>(R"({"id":"h","name":"H","token":1})"),
            "invalid type: integer `1`, expected a string");
}

TEST(ImageHostConfig, KindsAreExactStringsOrTheirOneKeyObject) {
  const char* names[] = {"smms", "github", "qiniu", "aliyun", "tencent", "upyun",
                         "imgur", "s3", "webdav", "local", "sftp"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const auto host = read_ok<ImageHostConfig>(std::string(R"({"id":"h","name":"H","type":")") + names[i] + "\"}");
    EXPECT_EQ(host.type, static_cast<ImageHostType>(i));
    EXPECT_NE(json::write_text(host).find(std::string(R"("type":")") + names[i] + "\""), std::string::npos);
  }
  EXPECT_EQ(read_ok<ImageHostConfig>(R"({"id":"h","name":"H","type":{"webdav":null}})").type,
            ImageHostType::kWebdav);
  EXPECT_EQ(read_error<ImageHostConfig>(R"({"id":"h","name":"H","type":"S3"})").rfind("unknown variant `S3`", 0), 0U);
  EXPECT_EQ(read_error<ImageHostConfig>(R"({"id":"h","name":"H","type":null})").empty(), false);
  EXPECT_EQ(read_error<ImageHostConfig>(R"({"id":"h","name":"H","port":-1})"),
            "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(read_error<ImageHostConfig>(R"({"id":"h","name":"H","port":22.0})"),
            "invalid type: floating point `22.0`, expected u16");
}

TEST(VoiceAsrConfig, EveryTextButTheIdIsEmptyWhenAbsent) {
  const auto service = read_ok<VoiceAsrConfig>(R"({"id":"v"})");
  EXPECT_EQ(service, (VoiceAsrConfig{"v"}));
  EXPECT_EQ(json::write_text(service),
            R"({"id":"v","name":"","kind":"","endpoint":"","apiKey":"","model":"","language":""})");
  EXPECT_EQ(read_ok<VoiceAsrConfig>(R"(["v"])"), service);
  EXPECT_EQ(read_error<VoiceAsrConfig>(R"({"id":"v","name":null})"), "invalid type: null, expected a string");
}

TEST(CustomRuntime, ModeAndSwitchDefaultButArgsAreRequired) {
  const auto runtime = read_ok<CustomRuntime>(R"({"id":"py","name":"Python","executable":"python3","args":[]})");
  EXPECT_EQ(runtime.execute_mode, "inline");
  EXPECT_TRUE(runtime.enabled);
  EXPECT_EQ(runtime.file_extension, std::nullopt);
  EXPECT_EQ(json::write_text(runtime),
            R"({"id":"py","name":"Python","executable":"python3","args":[],"fileExtension":null,"executeMode":"inline","wrapperTemplate":null,"enabled":true})");
  EXPECT_EQ(read_ok<CustomRuntime>(R"(["py","Python","python3",["-c","{code}"]])").args,
            (std::vector<std::string>{"-c", "{code}"}));
  EXPECT_EQ(read_error<CustomRuntime>(R"(["py","Python","python3"])"),
            "invalid length 3, expected struct CustomRuntime with 8 elements");
  EXPECT_EQ(read_ok<CustomRuntime>(R"({"id":"x","name":"X","executable":"x","args":[],"executeMode":"weird"})")
                .execute_mode,
            "weird");
}

TEST(OcrModelConfig, EmptyFormsReadAsTheDefault) {
  EXPECT_EQ(read_ok<OcrModelConfig>("{}"), OcrModelConfig{});
  EXPECT_EQ(read_ok<OcrModelConfig>("[]"), OcrModelConfig{});
  EXPECT_EQ(json::write_text(OcrModelConfig{}),
            R"({"modelsDir":"models","autoDownload":true,"paddleModelVersion":"server","paddleDevice":"cpu","paddleGpuDeviceId":null})");
  const auto mobile = read_ok<OcrModelConfig>(R"({"paddleModelVersion":"mobile","paddleDevice":"gpu","paddleGpuDeviceId":-1})");
  EXPECT_EQ(mobile.paddle_model_version, PaddleModelVersion::kMobile);
  EXPECT_EQ(mobile.paddle_device, PaddleDevice::kGpu);
  EXPECT_EQ(mobile.paddle_gpu_device_id, -1);
  EXPECT_EQ(read_error<OcrModelConfig>(R"({"paddleModelVersion":"Mobile"})"),
            "unknown variant `Mobile`, expected `server` or `mobile`");
  EXPECT_EQ(read_error<OcrModelConfig>(R"(["models",true,"server","cpu",null,1])"), "trailing characters");
  auto from_tree = json::read_tree<OcrModelConfig>(nlohmann::json::parse(R"(["models",true,"server","cpu",null,1])"));
  ASSERT_FALSE(from_tree.has_value());
  EXPECT_EQ(from_tree.error().message(), "invalid length 6, expected fewer elements in array");
}

TEST(StartupConfig, EachSwitchIsOnUnlessTurnedOff) {
  EXPECT_EQ(read_ok<StartupConfig>("{}"), StartupConfig{});
  EXPECT_EQ(read_ok<StartupConfig>(R"({"enableStats":false,"EnableClipboardIndex":false})"),
            (StartupConfig{true, true, true, false, true}));
  EXPECT_EQ(read_ok<StartupConfig>("[false]"), (StartupConfig{false, true, true, true, true}));
  EXPECT_EQ(read_error<StartupConfig>("[true,true,true,true,true,true]"), "trailing characters");
  auto from_value = StartupConfig::from_value(nlohmann::json::parse(R"({"preheatSearchWindow":false})"));
  ASSERT_TRUE(from_value.has_value());
  EXPECT_FALSE(from_value->preheat_search_window);
  auto bad = StartupConfig::from_value(nlohmann::json::parse(R"({"enableStats":"no"})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid type: string \"no\", expected a boolean");
}

}  // namespace
}  // namespace tvl_models
