#include <gtest/gtest.h>

#include "tavrel_lib/code/models.h"

namespace {

using tavrel_lib::code::models::CustomRuntime;
using tavrel_lib::code::models::runtime_from_json;

TEST(RuntimeJson, ReadingRules) {
  const auto minimal = runtime_from_json(R"({"id":"x","name":"X","executable":"x","args":["-e","{code}"],"more":1})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(*minimal, (CustomRuntime{"x", "X", "x", {"-e", "{code}"}, std::nullopt, "inline", std::nullopt, true}));
  const auto full = runtime_from_json(
      R"({"id":"x","name":"X","executable":"x","args":[],"fileExtension":null,"executeMode":"file",)"
      R"("wrapperTemplate":"{code}","enabled":false})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, (CustomRuntime{"x", "X", "x", {}, std::nullopt, "file", "{code}", false}));

  const struct {
    const char* json;
    const char* error;
  } refused[] = {
      {R"({"executable":"x","args":[]})", "missing field `id`"},
      {R"({"id":"x","name":"X","executable":"x"})", "missing field `args`"},
      {R"({"id":"x","name":"X","executable":"x","args":[],"executeMode":null})",
       "invalid type: null, expected a string for `executeMode`"},
      {R"({"id":"x","name":"X","executable":"x","args":[1]})", "invalid type: number, expected a string for `args`"},
      {R"({"id":"x","name":"X","executable":"x","args":[],"enabled":null})",
       "invalid type: null, expected a boolean for `enabled`"},
      {R"(["x"])", "invalid type: array, expected struct CustomRuntime for `runtime`"},
  };
  for (const auto& row : refused) {
    const auto result = runtime_from_json(row.json);
    ASSERT_FALSE(result) << row.json;
    EXPECT_EQ(result.error(), row.error);
  }
}

TEST(RuntimeJson, PresetsAreEightDisabledRecordsWrittenWithAllKeys) {
  const auto presets = tavrel_lib::code::models::preset_runtimes();
  ASSERT_EQ(presets.size(), 8u);
  std::string ids;
  for (const auto& p : presets) {
    ids += p.id + " ";
    EXPECT_FALSE(p.enabled);
    EXPECT_FALSE(p.wrapper_template);
  }
  EXPECT_EQ(ids, "ruby php perl lua go r rust swift ");
  EXPECT_EQ(tavrel_lib::code::models::runtime_to_json(presets[1]),
            R"({"id":"php","name":"PHP","executable":"php","args":["-r","{code}"],"fileExtension":"php",)"
            R"("executeMode":"inline","wrapperTemplate":null,"enabled":false})");
  const auto back = tavrel_lib::code::models::runtimes_from_json(tavrel_lib::code::models::runtimes_to_json(presets));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, presets);
}

TEST(RuntimeJson, SettingsEntriesConvertFieldByField) {
  const tvl_models::CustomRuntime entry{"deno", "Deno", "deno", {"eval", "{code}"}, "ts", "file", "W{code}", false};
  const auto runtime = tavrel_lib::code::models::to_plugin_runtime(entry);
  EXPECT_EQ(runtime, (CustomRuntime{"deno", "Deno", "deno", {"eval", "{code}"}, "ts", "file", "W{code}", false}));
  EXPECT_EQ(tavrel_lib::code::models::map_runtimes({entry, entry}).size(), 2u);
}

}  // namespace
