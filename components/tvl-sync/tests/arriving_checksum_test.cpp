#include "arriving_checksum.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "canonical_run.h"
#include "tvl_models/json/padded_text.h"
#include "tvl_sync/checksum.h"

namespace tvl_sync {
namespace {

// A document arriving in pieces gets the checksum and account of its
// whole text, whichever thread reads which of its batches; the receiver's
// thread, which reads some once the last byte is there, keeps nothing of
// that reading after (it may be a thread that lives on), and a second
// document on the same thread gets its own checksum again.
TEST(ArrivingChecksum, TheReceiversThreadReadsBesideTheOthersAndKeepsNothing) {
  nlohmann::ordered_json snippets = nlohmann::ordered_json::array();
  for (int i = 0; i < 6000; ++i) {
    snippets.push_back({{"content", fmt::format("line\none \"{}\" caf\u00e9", i)}, {"key", fmt::format("s{}", i)}});
  }
  nlohmann::ordered_json doc;
  doc["account_type"] = "webdav";
  doc["snippets"] = snippets;
  doc["version"] = "3.0";
  const std::string first = doc.dump(2);
  doc["snippets"][3000]["content"] = "changed";
  const std::string second = doc.dump(2);
  ASSERT_GT(first.size(), std::size_t{400} << 10);
  for (const std::string* text : {&first, &second}) {
    const tvl_models::json::PaddedText whole(*text);
    const DownloadChecksum expected = download_checksum(whole);
    std::optional<DownloadChecksum> made;
    {
      ArrivingChecksum arriving(text->size());
      for (std::size_t at = 0; at < text->size(); at += 16 << 10) {
        arriving.arrived(whole.view().substr(0, std::min(text->size(), at + (16 << 10))));
      }
      arriving.all_arrived(whole.view());
      made = arriving.finish(whole.view());
    }
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->checksum, expected.checksum);
    EXPECT_EQ(made->account_type, "webdav");
    EXPECT_EQ(checksum_parts::kept_runs_room(), 0U);
  }
}

}  // namespace
}  // namespace tvl_sync
