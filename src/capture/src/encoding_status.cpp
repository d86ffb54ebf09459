#include "tavrel_lib/capture/encoding_status.h"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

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

std::string_view state_text(RecordingEncodingStatus::State state) {
  switch (state) {
    case RecordingEncodingStatus::State::Encoding: return "encoding";
    case RecordingEncodingStatus::State::Ready: return "ready";
    case RecordingEncodingStatus::State::Cancelled: return "cancelled";
    case RecordingEncodingStatus::State::Failed: return "failed";
  }
  return "failed";
}

}  // namespace

std::string to_json_text(const RecordingEncodingStatus& status) {
  nlohmann::ordered_json j;
  j["status"] = state_text(status.state);
  auto put = [&j](const char* key, const std::optional<std::uint32_t>& value) {
    if (value) j[key] = *value;
  };
  put("currentFrame", status.current_frame);
  put("totalFrames", status.total_frames);
  put("width", status.width);
  put("height", status.height);
  return j.dump();
}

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
