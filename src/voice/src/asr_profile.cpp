#include "tavrel_lib/voice/asr_profile.h"

#include <array>
#include <string>

#include "orvane_utils/text.h"
#include "tvl_http/url.h"

namespace tavrel_lib::voice::asr {
namespace {

namespace text = orvane_utils::text;

struct VendorRule {
  AsrVendor vendor;
  std::string_view keyword;
  std::string_view host;  // matched as a part of the lower-cased host
};

constexpr std::array<VendorRule, 8> kVendors = {{
    {AsrVendor::Whisper, "whisper", "openai.com"},
    {AsrVendor::Groq, "groq", "groq.com"},
    {AsrVendor::SiliconFlow, "siliconflow", "siliconflow"},
    {AsrVendor::Zhipu, "zhipu", "bigmodel.cn"},
    {AsrVendor::StepFun, "stepfun", "stepfun.com"},
    {AsrVendor::OpenRouter, "openrouter", "openrouter.ai"},
    {AsrVendor::ZenMux, "zenmux", "zenmux.ai"},
    {AsrVendor::Custom, "custom", ""},
}};

// Models that answer with text alone, whatever their vendor.
constexpr std::array<std::string_view, 11> kTextOnlyModels = {
    "transcribe", "sensevoice", "paraformer", "funasr",   "fun-asr",    "glm-asr",
    "qwen",       "stepaudio",  "step-audio", "telespeech", "tele-speech"};

}  // namespace

AsrVendor resolve_vendor(std::string_view kind, std::string_view endpoint) {
  const std::string keyword = text::ascii_lower(text::trim(kind));
  for (const auto& rule : kVendors) {
    if (keyword == rule.keyword) return rule.vendor;
  }
  const auto url = tvl_http::parse_absolute_url(text::trim(endpoint));
  const std::string host = url ? text::ascii_lower(url->host) : std::string();
  if (host.empty()) return AsrVendor::Custom;
  for (const auto& rule : kVendors) {
    if (!rule.host.empty() && host.find(rule.host) != std::string::npos) return rule.vendor;
  }
  return AsrVendor::Custom;
}

AsrResponseFormat asr_response_format(AsrVendor vendor, std::string_view model, bool loopback) {
  if (loopback) return AsrResponseFormat::Json;
  const std::string name = text::ascii_lower(text::trim(model));
  for (const auto keyword : kTextOnlyModels) {
    if (name.find(keyword) != std::string::npos) return AsrResponseFormat::Json;
  }
  return vendor == AsrVendor::Whisper || vendor == AsrVendor::Groq ? AsrResponseFormat::VerboseJson
                                                                   : AsrResponseFormat::Json;
}

bool uses_json_body(AsrVendor vendor) { return vendor == AsrVendor::OpenRouter || vendor == AsrVendor::ZenMux; }

bool sends_language(AsrVendor vendor, AsrResponseFormat format) {
  if (vendor == AsrVendor::ZenMux) return true;
  if (vendor == AsrVendor::OpenRouter) return false;
  return format == AsrResponseFormat::VerboseJson;
}

}  // namespace tavrel_lib::voice::asr
