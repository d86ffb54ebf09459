#include "tvl_models/clipboard_item.h"

#include <array>
#include <chrono>

#include "error_text.h"
#include "settings_indexed_record.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/tree.h"

namespace tvl_models {

namespace {

constexpr std::array<std::string_view, 5> kTypeNames = {"text", "html", "rtf", "image", "files"};
constexpr std::array<std::string_view, 4> kSubtypeNames = {"url", "email", "color", "path"};
constexpr std::array<std::string_view, 3> kGroupNames = {"text", "image", "files"};

// Nanoseconds since 1970 in 64 bits reach from late 1677 to early 2262. A
// date-time is refused unless its year, as written and once in UTC, lies
// in 1678 to 2261: the first check keeps the conversion from wrapping around
// into some other instant, the second keeps every accepted instant readable
// again from the text it is written as.
constexpr int kFirstYear = 1678;
constexpr int kLastYear = 2261;

bool year_in_range(std::string_view text) {
  if (text.size() < 4) return true;  // too short to parse anyway
  int year = 0;
  for (char c : text.substr(0, 4)) {
    if (c < '0' || c > '9') return true;  // not a date-time anyway
    year = year * 10 + (c - '0');
  }
  return year >= kFirstYear && year <= kLastYear;
}

bool instant_in_range(TimePoint time) {
  using namespace std::chrono;
  constexpr sys_days kFirst{year{kFirstYear} / January / 1};
  constexpr sys_days kEnd{year{kLastYear + 1} / January / 1};
  return time >= kFirst && time < kEnd;
}

// `createTime`: RFC 3339 text with any offset on reading, the instant kept in
// UTC; written in UTC ending in "Z".
struct UtcTimeCodec {
  static json::Result<void> read(json::Reader& r, TimePoint& out) {
    auto text = r.take_string("a date-time string");
    if (!text) return std::unexpected(std::move(text.error()));
    const std::string_view value = *text;
    std::optional<TimePoint> time;
    bool out_of_range = !year_in_range(value);
    if (!out_of_range) {
      time = parse_rfc3339(value);
      out_of_range = time && !instant_in_range(*time);
    }
    if (!time || out_of_range) {
      const std::string_view expected =
          out_of_range ? "a date-time in the years 1678 to 2261" : "an RFC 3339 date-time";
      return std::unexpected(r.error(
          json::JsonError::Kind::kInvalidValue,
          json::detail::invalid_value_message(json::detail::found_string(value), expected)));
    }
    out = *time;
    return {};
  }
  static void write(json::Writer& w, const TimePoint& value) {
    w.string(format_rfc3339(value, UtcSuffix::kZ));
  }
  static std::string describe(json::TypeScript&) { return "string"; }
};

// `search`: as stored, mostly the very text of `value`, which comes first.
struct SearchTextCodec {
  static json::Result<void> read_in(json::Reader& r, const ClipboardItem& item, std::string& out) {
    return r.take_repeated_string_into(out, "a string", item.value);
  }
  static void write(json::Writer& w, const std::string& value) { w.string(value); }
  static std::string describe(json::TypeScript&) { return "string"; }
};

constexpr auto kClipboardItemSchema = json::schema<ClipboardItem>(
    "ClipboardItem",
    json::required("id", &ClipboardItem::id),
    json::required("type", &ClipboardItem::type),
    json::required("value", &ClipboardItem::value),
    json::required<SearchTextCodec>("search", &ClipboardItem::search),
    json::required("group", &ClipboardItem::group),
    json::defaulted("favorite", &ClipboardItem::favorite),
    json::required<UtcTimeCodec>("createTime", &ClipboardItem::create_time),
    json::defaulted("hash", &ClipboardItem::hash),
    json::optional("subtype", &ClipboardItem::subtype).omitted_when_none(),
    json::optional("width", &ClipboardItem::width).omitted_when_none(),
    json::optional("height", &ClipboardItem::height).omitted_when_none(),
    json::optional("x", &ClipboardItem::x).omitted_when_none(),
    json::optional("y", &ClipboardItem::y).omitted_when_none(),
    json::optional("note", &ClipboardItem::note).omitted_when_none(),
    json::optional("path", &ClipboardItem::path).omitted_when_none());

// Every other member of the entry is skipped.
constexpr auto kHeadSchema = json::schema<ClipboardItemHead>("ClipboardItem",
                                                             json::required("id", &ClipboardItemHead::id),
                                                             json::defaulted("hash", &ClipboardItemHead::hash));

ClipboardGroup group_of(ClipboardItemType type) {
  switch (type) {
    case ClipboardItemType::kImage: return ClipboardGroup::kImage;
    case ClipboardItemType::kFiles: return ClipboardGroup::kFiles;
    case ClipboardItemType::kText:
    case ClipboardItemType::kHtml:
    case ClipboardItemType::kRtf: break;
  }
  return ClipboardGroup::kText;
}

}  // namespace

std::string_view to_string(ClipboardItemType value) {
  return kTypeNames[static_cast<std::size_t>(value)];
}
std::string_view to_string(ClipboardSubtype value) {
  return kSubtypeNames[static_cast<std::size_t>(value)];
}
std::string_view to_string(ClipboardGroup value) {
  return kGroupNames[static_cast<std::size_t>(value)];
}

ClipboardItem ClipboardItem::make(std::string id, ClipboardItemType type, std::string content) {
  ClipboardItem item;
  item.id = std::move(id);
  item.type = type;
  item.group = group_of(type);
  item.hash = clipboard::compute_hash(content);
  item.search = content;
  item.value = std::move(content);
  item.create_time =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return item;
}

json::Result<void> read_json(json::Reader& r, ClipboardItemType& out) {
  return json::read_enum(r, out, kTypeNames);
}
void write_json(json::Writer& w, ClipboardItemType value) { json::write_enum(w, value, kTypeNames); }
std::string describe_json(json::TypeScript&, const ClipboardItemType*) {
  return json::describe_enum(kTypeNames);
}

json::Result<void> read_json(json::Reader& r, ClipboardSubtype& out) {
  return json::read_enum(r, out, kSubtypeNames);
}
void write_json(json::Writer& w, ClipboardSubtype value) {
  json::write_enum(w, value, kSubtypeNames);
}
std::string describe_json(json::TypeScript&, const ClipboardSubtype*) {
  return json::describe_enum(kSubtypeNames);
}

json::Result<void> read_json(json::Reader& r, ClipboardGroup& out) {
  return json::read_enum(r, out, kGroupNames);
}
void write_json(json::Writer& w, ClipboardGroup value) { json::write_enum(w, value, kGroupNames); }
std::string describe_json(json::TypeScript&, const ClipboardGroup*) {
  return json::describe_enum(kGroupNames);
}

json::Result<void> read_json(json::Reader& r, ClipboardItem& out) {
  return settings_detail::IndexedRecord<kClipboardItemSchema>::read(r, out);
}

void write_json(json::Writer& w, const ClipboardItem& value) {
  json::write_record(w, value, kClipboardItemSchema);
}
std::string describe_json(json::TypeScript& ts, const ClipboardItem*) {
  return json::describe_record(ts, kClipboardItemSchema);
}

json::Result<ClipboardItem> ClipboardItem::from_json(std::string_view bytes) {
  return json::read_text<ClipboardItem>(bytes);
}

json::Result<void> read_json(json::Reader& r, ClipboardItemHead& out) {
  // An array holds every member in order; only an object can be read in part.
  auto kind = r.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != json::ValueKind::kObject) {
    return std::unexpected(r.error(json::JsonError::Kind::kInvalidType, "expected an object"));
  }
  return json::read_record(r, out, kHeadSchema);
}

json::Result<ClipboardItemHead> ClipboardItemHead::from_json(std::string_view bytes) {
  return json::read_text<ClipboardItemHead>(bytes);
}

json::Result<ClipboardItem> ClipboardItem::from_value(const nlohmann::json& value) {
  return json::read_tree<ClipboardItem>(value);
}

std::string ClipboardItem::serialize() const { return json::write_text(*this); }

bool ClipboardItem::time_reads_back(TimePoint time) { return instant_in_range(time); }

nlohmann::json ClipboardItem::to_value() const { return json::write_tree(*this); }

}  // namespace tvl_models
