// Feeds arbitrary bytes down the path a page call's payload takes before a
// command body sees it: the text is parsed into a tree under the records'
// rules, a named member is looked up, and that member is read as one of the
// argument types the commands take (plain values, lists, records, the
// settings record). Every input must give a value or an error, never a
// crash; a value that reads must read again, the same, from the tree it
// writes. The first byte picks the argument name, the second its type and
// whether the rest is the whole payload or only the member's value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvl_models/capture_config.h"
#include "tvl_models/config.h"
#include "tvl_models/expand_in.h"
#include "tvl_models/file.h"
#include "tvl_models/file_version.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/tree.h"
#include "tvl_models/search_filter.h"
#include "tvl_models/startup_config.h"
#include "tvl_models/sync_log.h"

namespace {

// Names the commands read, and one that no command reads.
constexpr std::string_view kNames[] = {"key", "config", "keys", "input", "file", "filter", "value", "unused"};

// The argument records that only come from pages, and have no writer.
template <class T>
void check_input(const nlohmann::json& member) {
  auto value = tvl_models::json::read_tree<T>(member);
  if (!value) (void)value.error().text();
}

template <class T>
void check_argument(const nlohmann::json& member) {
  auto value = tvl_models::json::read_tree<T>(member);
  if (!value) {
    (void)value.error().text();
    return;
  }
  auto again = tvl_models::json::read_tree<T>(tvl_models::json::write_tree(*value));
  if (!again) std::abort();
  if (!(*again == *value)) std::abort();
}

// Reading cleans the capture exclusion list, and a name cut after a blank
// loses that blank when cleaned again: only the second reading is stable.
void check_capture(const nlohmann::json& member) {
  auto first = tvl_models::CaptureConfig::from_value(member);
  if (!first) {
    (void)first.error().text();
    return;
  }
  auto second = tvl_models::CaptureConfig::from_value(first->to_value());
  if (!second) std::abort();
  auto third = tvl_models::CaptureConfig::from_value(second->to_value());
  if (!third || !(*third == *second)) std::abort();
}

// The settings record as the command that replaces it reads it.
void check_settings(const nlohmann::json& member) {
  auto value = tvl_models::Config::from_value(member);
  if (!value) {
    (void)value.error().text();
    return;
  }
  auto again = tvl_models::Config::from_value(value->to_value());
  if (!again || !(*again == *value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view name = kNames[data[0] % std::size(kNames)];
  const std::uint8_t type = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

  // Half the inputs are whole payloads; the other half the text of the
  // member's value, so that most runs reach the argument readers.
  const std::string payload =
      type & 0x80 ? std::string(text) : "{\"" + std::string(name) + "\":" + std::string(text) + "}";
  auto tree = tvl_models::json::parse_tree(payload);
  if (!tree) {
    (void)tree.error().text();
    return 0;
  }
  // A payload that is not an object has no members.
  if (!tree->is_object()) return 0;
  const auto it = tree->find(name);
  if (it == tree->end()) return 0;
  const nlohmann::json& member = *it;
  switch ((type & 0x7f) % 14) {
    case 0: check_argument<std::string>(member); break;
    case 1: check_argument<bool>(member); break;
    case 2: check_argument<double>(member); break;
    case 3: check_argument<std::uint64_t>(member); break;
    case 4: check_argument<std::optional<std::uint64_t>>(member); break;
    case 5: check_argument<std::vector<std::string>>(member); break;
    case 6: check_argument<std::optional<std::string>>(member); break;
    case 7: check_input<tvl_models::FileInput>(member); break;
    case 8: check_input<tvl_models::CreateFileVersionInput>(member); break;
    case 9: check_argument<tvl_models::ExpandIn>(member); break;
    case 10: check_input<tvl_models::SearchFilter>(member); break;
    case 11: check_argument<tvl_models::SyncLogDetails>(member); break;
    case 12: check_capture(member); break;
    default: {
      check_settings(member);
      auto startup = tvl_models::StartupConfig::from_value(member);
      if (!startup) (void)startup.error().text();
      break;
    }
  }
  return 0;
}
