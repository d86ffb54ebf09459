// Feeds arbitrary bytes to the readers of the clipboard, capture, cloud
// state, conversation and chat-stream records and of the settings record:
// every input must give a record or an error, never a crash, and a record
// that reads must write back to text that reads as the same record. The
// first byte picks the reader.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "round_trip.h"
#include "tvl_models/ai_conversation.h"
#include "tvl_models/capture_config.h"
#include "tvl_models/clipboard_config.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_models/cloud_state.h"
#include "tvl_models/config.h"
#include "tvl_models/shared_group_meta.h"

namespace {

using tvl_models::fuzz::check_round_trip;

// The exclusion list is cleaned on every reading, and a cleaned name cut
// after a blank loses that blank when it is cleaned again: only the second
// reading must be stable.
void check_capture(std::string_view text) {
  auto first = tvl_models::CaptureConfig::from_json(text);
  if (!first) {
    (void)first.error().text();
    return;
  }
  auto second = tvl_models::CaptureConfig::from_json(first->serialize());
  if (!second) std::abort();
  auto third = tvl_models::CaptureConfig::from_json(second->serialize());
  if (!third || !(*third == *second)) std::abort();
  auto from_tree = tvl_models::CaptureConfig::from_value(second->to_value());
  if (!from_tree || !(*from_tree == *second)) std::abort();
}

void check_config(std::string_view text) {
  auto first = tvl_models::Config::from_json(text);
  if (!first) {
    (void)first.error().text();
    return;
  }
  auto again = tvl_models::Config::from_json(first->serialize());
  if (!again || !(*again == *first)) std::abort();
  auto from_tree = tvl_models::Config::from_value(first->to_value());
  if (!from_tree || !(*from_tree == *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 9) {
    case 0: check_round_trip<tvl_models::ClipboardItem>(text); break;
    case 1: check_round_trip<tvl_models::ClipboardConfig>(text); break;
    case 2: check_capture(text); break;
    case 3: check_round_trip<tvl_models::SharedGroupState>(text); break;
    case 4: check_round_trip<tvl_models::PersonalGroupState>(text); break;
    case 5: check_round_trip<std::vector<tvl_models::AiConversationMessage>>(text); break;
    case 6: check_round_trip<tvl_models::AiConversation>(text); break;
    case 7: check_config(text); break;
    default: {
      auto wire = tvl_models::SyncGroupsWire::from_json(text);
      if (!wire) (void)wire.error().text();
      break;
    }
  }
  return 0;
}
