#pragma once

// The user's locale, which decides the interface language of a new
// installation, and the rule that turns a locale identifier into one of the
// interface languages.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tvl_models {

// One of "en", "zh_CN", "zh_TW", "zh_HK", "ja", "ko", "fr", "de", "ru" for a
// locale identifier such as "ja_JP.UTF-8", "zh-Hant" or "DE". Letter case,
// "-" against "_" and an encoding suffix do not matter; an unknown, empty or
// missing locale gives "en".
std::string language_from_locale(std::optional<std::string_view> locale);

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty; none
// when no variable is.
std::optional<std::string> locale_from_environment();

// Where `user_locale` takes the locale from.
using LocaleProvider = std::function<std::optional<std::string>()>;

// Replaces the provider and returns the one it replaced; an empty provider
// restores the environment. The provider is process-wide and guarded by a
// mutex: it may be replaced from any thread, and is called with that mutex
// held, so it must not itself replace the provider.
LocaleProvider set_locale_provider(LocaleProvider provider);

// The user's locale from the current provider (the environment unless a
// provider was installed).
std::optional<std::string> user_locale();

}  // namespace tvl_models
