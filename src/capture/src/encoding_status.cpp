#include "tavrel_lib/capture/encoding_status.h"

#include <array>
#include <map>
#include <mutex>

#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tavrel_lib::capture::gif {
namespace {

struct Table {
  std::mutex mutex;
  std::map<std::string, RecordingEncodingStatus, std::less<>> entries;
};

Table& table() {
  static Table t;
  return t;
}

namespace json = tvl_models::json;
using EncodingState = RecordingEncodingStatus::State;

constexpr std::array<std::string_view, 4> kEncodingStateNames = {"encoding", "ready", "cancelled", "failed"};

// The state as its name.
struct EncodingStateCodec {
  static void write(json::Writer& w, EncodingState state) { json::write_enum(w, state, kEncodingStateNames); }
  static std::string describe(json::TypeScript&) { return json::describe_enum(kEncodingStateNames); }
};

constexpr auto kEncodingStatusSchema = json::schema<RecordingEncodingStatus>(
    "RecordingEncodingStatus", json::required<EncodingStateCodec>("status", &RecordingEncodingStatus::state),
    json::optional("currentFrame", &RecordingEncodingStatus::current_frame).omitted_when_none(),
    json::optional("totalFrames", &RecordingEncodingStatus::total_frames).omitted_when_none(),
    json::optional("width", &RecordingEncodingStatus::width).omitted_when_none(),
    json::optional("height", &RecordingEncodingStatus::height).omitted_when_none());

}  // namespace

void write_json(json::Writer& w, const RecordingEncodingStatus& status) {
  json::write_record(w, status, kEncodingStatusSchema);
}

std::string describe_json(json::TypeScript& ts, const RecordingEncodingStatus*) {
  return json::describe_record(ts, kEncodingStatusSchema);
}

std::string to_json_text(const RecordingEncodingStatus& status) { return json::write_text(status); }

void set_recording_encoding_status(std::string path, const RecordingEncodingStatus& status) {
  std::lock_guard lock(table().mutex);
  table().entries.insert_or_assign(std::move(path), status);
}

void forget_recording_encoding_status(std::string_view path) {
  std::lock_guard lock(table().mutex);
  if (auto it = table().entries.find(path); it != table().entries.end()) table().entries.erase(it);
}

std::optional<RecordingEncodingStatus> recording_encoding_status(std::string_view path) {
  std::lock_guard lock(table().mutex);
  auto it = table().entries.find(path);
  if (it == table().entries.end()) return std::nullopt;
  return it->second;
}

void advance_recording_encoding_status(std::string_view path, std::uint32_t current, std::uint32_t total) {
  std::lock_guard lock(table().mutex);
  auto it = table().entries.find(path);
  if (it == table().entries.end() || it->second.state != RecordingEncodingStatus::State::Encoding) return;
  it->second = RecordingEncodingStatus::encoding(current, total);
}

}  // namespace tavrel_lib::capture::gif
