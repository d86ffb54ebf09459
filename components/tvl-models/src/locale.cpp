#include "tvl_models/locale.h"

#include <cstdlib>
#include <mutex>
#include <utility>

namespace tvl_models {

namespace {

std::mutex& provider_mutex() {
  static std::mutex mutex;
  return mutex;
}

LocaleProvider& provider() {
  static LocaleProvider current;
  return current;
}

}  // namespace

std::string language_from_locale(std::optional<std::string_view> locale) {
  if (!locale) return "en";
  std::string id;
  id.reserve(locale->size());
  for (const char c : *locale) {
    if (c == '.') break;  // an encoding suffix such as ".UTF-8"
    if (c == '-') {
      id.push_back('_');
    } else if (c >= 'A' && c <= 'Z') {
      id.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      id.push_back(c);
    }
  }
  if (id == "zh_hans" || id == "zh_cn") return "zh_CN";
  if (id == "zh_hant" || id == "zh_tw") return "zh_TW";
  if (id == "zh_hk") return "zh_HK";
  // Any other Chinese locale, zh-Hant-TW included, falls back to Simplified.
  if (id.size() >= 2 && id.starts_with("zh")) return "zh_CN";
  const std::string_view language = std::string_view(id).substr(0, id.find('_'));
  for (const std::string_view known : {"ja", "ko", "fr", "de", "ru"}) {
    if (language == known) return std::string(known);
  }
  return "en";
}

std::optional<std::string> locale_from_environment() {
  // POSIX order: LC_ALL overrides every category, LC_MESSAGES names the
  // language of messages, LANG is the fallback.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

LocaleProvider set_locale_provider(LocaleProvider replacement) {
  const std::lock_guard lock(provider_mutex());
  return std::exchange(provider(), std::move(replacement));
}

std::optional<std::string> user_locale() {
  const std::lock_guard lock(provider_mutex());
  if (provider()) return provider()();
  return locale_from_environment();
}

}  // namespace tvl_models
