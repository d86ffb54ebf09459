// The sentences of sync errors, by the examples of the table the pages'
// status bar reads too: a notification says what a page says.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tvl_sync/error_sentence.h"

namespace tvl_sync {
namespace {

SyncLane lane_of(const nlohmann::json& name) {
  if (name == "webdav") return SyncLane::WebDav;
  if (name == "gist") return SyncLane::Gist;
  if (name == "cloud") return SyncLane::Cloud;
  return SyncLane::None;
}

TEST(ErrorSentence, EveryExampleOfTheTableReadsAsItsSentence) {
  const auto table = nlohmann::json::parse(error_sentence_table());
  const auto& examples = table.at("examples");
  ASSERT_GE(examples.size(), 10U);
  for (const auto& e : examples) {
    const auto message = e.at("message").get<std::string>();
    EXPECT_EQ(error_sentence(message, lane_of(e.at("lane"))), e.at("sentence").get<std::string>()) << message;
  }
}

}  // namespace
}  // namespace tvl_sync
