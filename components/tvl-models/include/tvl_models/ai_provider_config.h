#pragma once

// One AI service the user configured for the AI chat: its kind, credential,
// address and model. The chat picks a provider by `id`.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

struct AiProviderConfig {
  std::string id;                        // "id": named by `aiDefaultProviderId` and a skill's `providerId`
  std::optional<std::string> name;       // "name": display name
  std::string provider;                  // "provider": "openai", "anthropic", "google", "azure", "custom", …
  std::optional<std::string> api_key;    // "apiKey" (also read as "api_key"): credential, never logged
  std::optional<std::string> endpoint;   // "endpoint": none or blank → the kind's standard address
  std::optional<std::string> model;      // "model": none → the chat's default model

  bool operator==(const AiProviderConfig&) const = default;

  // Reads a parsed JSON array of providers in order; the first element that
  // fails fails the list with that element's error.
  static json::Result<std::vector<AiProviderConfig>> list_from_value(const nlohmann::json& value);
};

// Object form: `id` required; `provider` "" and the others none when absent;
// `api_key` is a second name of `apiKey`, and giving both is a duplicate
// field "apiKey". Array form: at least the `id`, at most 6 values. Written
// with all 6 keys (always as "apiKey"), none as null.
json::Result<void> read_json(json::Reader& r, AiProviderConfig& out);
void write_json(json::Writer& w, const AiProviderConfig& value);
std::string describe_json(json::TypeScript& ts, const AiProviderConfig*);

}  // namespace tvl_models
