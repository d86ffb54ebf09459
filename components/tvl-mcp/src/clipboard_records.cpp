#include "tvl_mcp/clipboard_records.h"

#include <nlohmann/json.hpp>

#include "orvane_utils/text.h"
#include "tvl_models/time_stamp.h"

namespace tvl_mcp {

namespace {

using nlohmann::json;

// The first `most` characters of `text`, cut before the lead byte of the
// next one; the whole text when it has no more.
std::string_view first_chars(std::string_view text, std::size_t most) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80 && seen++ == most) return text.substr(0, i);
  }
  return text;
}

json count_or_null(const std::optional<std::uint32_t>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

json clipboard_item_record(const tvl_models::ClipboardItem& item) {
  json record = json::object();
  record["createTime"] =
      tvl_models::format_rfc3339(item.create_time, tvl_models::UtcSuffix::kOffset);
  record["favorite"] = item.favorite;
  record["group"] = tvl_models::to_string(item.group);
  record["id"] = item.id;
  record["note"] = item.note ? json(*item.note) : json(nullptr);
  record["type"] = tvl_models::to_string(item.type);
  switch (item.group) {
    case tvl_models::ClipboardGroup::kText: {
      const std::string_view kept = first_chars(item.value, kClipboardTextChars);
      record["value"] = kept;
      record["truncated"] = kept.size() < item.value.size();
      break;
    }
    case tvl_models::ClipboardGroup::kImage:
      record["width"] = count_or_null(item.width);
      record["height"] = count_or_null(item.height);
      record["valueOmitted"] = true;
      break;
    case tvl_models::ClipboardGroup::kFiles:
      record["value"] = item.value;
      break;
  }
  return record;
}

std::expected<json, ToolError> run_clipboard_search(const tvl_db::ClipboardHistory& db,
                                                    const ClipboardSearchParams& params) {
  const std::string_view query = orvane_utils::text::trim(params.query);
  if (query.empty()) return std::unexpected(ToolError::failed("query must not be empty"));
  auto found = db.search_clipboard_history(query, params.limit.value_or(20), 0);
  if (!found) return std::unexpected(ToolError::failed(found.error().text()));
  json items = json::array();
  for (const tvl_models::ClipboardItem& item : *found) items.push_back(clipboard_item_record(item));
  json reply = json::object();
  reply["count"] = static_cast<std::uint64_t>(items.size());
  reply["items"] = std::move(items);
  return reply;
}

}  // namespace tvl_mcp
