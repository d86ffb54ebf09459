// The provider record read from what a page sends: both forms, their
// defaults, and the reader's errors in the order they are met.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavrel_lib/oauth/provider.h"

namespace tavrel_lib::oauth {
namespace {

using nlohmann::json;

json six() {
  return json{{"id", "p"}, {"name", "P"}, {"authUrl", "a"}, {"tokenUrl", "t"}, {"clientId", "c"}, {"clientSecret", "s"}};
}

TEST(ProviderRecord, TheSixRequiredKeysGiveTheDefaultsAndTheArrayFormReadsTheSame) {
  const auto object = read_provider(six());
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(object->client_secret, "s");
  EXPECT_FALSE(object->redirect_uri.has_value());
  EXPECT_TRUE(object->scopes.empty());
  EXPECT_EQ(object->scope_separator, " ");
  EXPECT_EQ(object->access_token_field, "access_token");
  EXPECT_TRUE(object->auth_params.empty() && object->token_params.empty());

  const auto array = read_provider(json::array({"p", "P", "a", "t", "c", "s"}));
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->id, object->id);
  EXPECT_EQ(array->client_secret, object->client_secret);
  EXPECT_EQ(array->scope_separator, " ");

  json full = six();
  full["redirectUri"] = nullptr;
  full["scopeSeparator"] = "";
  full["authParams"] = {{"z", "1"}, {"A", "2"}, {"a", "3"}};
  full["clientid"] = 5;               // not one of the twelve: skipped
  full["extra"] = {{"nested", {1, 2}}};
  const auto read = read_provider(full);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->redirect_uri.has_value());
  EXPECT_EQ(read->scope_separator, "");
  std::vector<std::string> keys;
  for (const auto& [key, value] : read->auth_params) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "a", "z"}));
}

TEST(ProviderRecord, ErrorsNameWhatIsWrong) {
  const auto without = [](std::initializer_list<const char*> keys) {
    json value = six();
    for (const char* key : keys) value.erase(key);
    return value;
  };
  const auto with = [](const char* key, json v) {
    json value = six();
    value[key] = std::move(v);
    return value;
  };
  json thirteen = json::array({"p", "P", "a", "t", "c", "s", nullptr, json::array(), " ", "access_token",
                               json::object(), json::object(), "x"});
  json renamed = without({"clientId"});
  renamed["ClientId"] = "c";
  json typed_before_missing = without({"tokenUrl"});
  typed_before_missing["clientId"] = 7;
  const struct {
    const char* name;
    json value;
    std::string error;
  } cases[] = {
      {"missing secret", without({"clientSecret"}), "missing field `clientSecret`"},
      {"first missing in declaration order", without({"name", "tokenUrl"}), "missing field `name`"},
      {"a key in another case", renamed, "missing field `clientId`"},
      {"a type error before a missing key", typed_before_missing, "invalid type: integer `7`, expected a string"},
      {"null scopes", with("scopes", nullptr), "invalid type: null, expected a sequence"},
      {"null separator", with("scopeSeparator", nullptr), "invalid type: null, expected a string"},
      {"a number among the extras", with("authParams", {{"k", 1}}), "invalid type: integer `1`, expected a string"},
      {"five elements", json::array({"p", "P", "a", "t", "c"}),
       "invalid length 5, expected struct OAuthProviderConfig with 12 elements"},
      {"thirteen elements", thirteen, "invalid length 13, expected fewer elements in array"},
      {"a string", "p", "invalid type: string \"p\", expected struct OAuthProviderConfig"},
  };
  for (const auto& c : cases) {
    const auto read = read_provider(c.value);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace tavrel_lib::oauth
