#include "clipboard_order.h"

#include <cstdint>
#include <cstring>

#include "tvl_db/unicode_text.h"

namespace tvl_db::clipboard_order {
namespace {

// A version byte, then the group, the flag and the time in nanoseconds.
constexpr char kVersion = 1;
constexpr std::size_t kFixed = 3 + sizeof(std::int64_t);

}  // namespace

std::string encode(const tvl_models::ClipboardItem& item) {
  std::string out;
  out.reserve(kFixed + item.id.size());
  out.push_back(kVersion);
  out.push_back(static_cast<char>(item.group));
  out.push_back(item.favorite ? 1 : 0);
  const std::int64_t ns = item.create_time.time_since_epoch().count();
  out.append(reinterpret_cast<const char*>(&ns), sizeof ns);
  out.append(item.id);
  return out;
}

std::optional<Entry> decode(std::string_view bytes) {
  if (bytes.size() < kFixed || bytes[0] != kVersion) return std::nullopt;
  const auto group = static_cast<unsigned char>(bytes[1]);
  const auto favorite = static_cast<unsigned char>(bytes[2]);
  if (group > static_cast<unsigned char>(tvl_models::ClipboardGroup::kFiles) || favorite > 1) return std::nullopt;
  std::int64_t ns = 0;
  std::memcpy(&ns, bytes.data() + 3, sizeof ns);
  return Entry{std::string(bytes.substr(kFixed)), static_cast<tvl_models::ClipboardGroup>(group), favorite == 1,
               tvl_models::TimePoint(std::chrono::nanoseconds(ns))};
}

std::optional<std::string> entry_of(const tvl_models::ClipboardItem& item) {
  if (!tvl_models::ClipboardItem::time_reads_back(item.create_time)) return std::nullopt;
  return encode(item);
}

Store::Result<void> put(Store::Batch& batch, std::string_view key, std::string_view text,
                        const tvl_models::ClipboardItem& item) {
  const auto entry = entry_of(item);
  return entry ? batch.put(key, text, *entry) : batch.put(key, text);
}

Store::Derived table() {
  return Store::Derived{
      std::string(tvl_models::kClipboardKeyPrefix), std::string(kPrefix), std::string(kStampKey),
      [](std::string_view value) -> std::optional<std::string> {
        std::string repaired;
        auto item = tvl_models::ClipboardItem::from_json(valid_utf8_view(value, repaired));
        if (!item) return std::nullopt;
        return encode(*item);
      }};
}

}  // namespace tvl_db::clipboard_order
