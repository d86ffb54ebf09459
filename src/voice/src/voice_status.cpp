// The answer of `get_voice_status` as the pages read it.

#include <algorithm>
#include <array>

#include "tavrel_lib/voice/dictation_session.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tavrel_lib::voice {
namespace {

namespace vjson = tvl_models::json;

// The state by its name.
struct VoiceStateCodec {
  static void write(vjson::Writer& w, VoiceState state) { w.string(to_string(state)); }
  static std::string describe(vjson::TypeScript&) {
    constexpr std::array kStates = {VoiceState::Idle, VoiceState::Recording, VoiceState::Transcribing,
                                    VoiceState::Inserting, VoiceState::Preparing};
    std::array<std::string_view, kStates.size()> names{};
    std::ranges::transform(kStates, names.begin(), [](VoiceState state) { return to_string(state); });
    return vjson::describe_enum(names);
  }
};

// A level that is not a number is written as null.
struct VoiceLevelCodec {
  static void write(vjson::Writer& w, float level) { w.number(level); }
  static std::string describe(vjson::TypeScript&) { return "number | null"; }
};

constexpr auto kVoiceStatusSchema = vjson::schema<VoiceStatus>(
    "VoiceStatus", vjson::required<VoiceStateCodec>("state", &VoiceStatus::state),
    vjson::required("enabled", &VoiceStatus::enabled), vjson::required("permission", &VoiceStatus::permission),
    vjson::required("remainingSecs", &VoiceStatus::remaining_secs),
    vjson::required<VoiceLevelCodec>("level", &VoiceStatus::level));

}  // namespace

// The fields, then an error that is always null: a failed dictation is
// told through "voice:state".
void write_json(vjson::Writer& w, const VoiceStatus& status) {
  w.begin_object();
  vjson::write_fields(w, status, kVoiceStatusSchema);
  w.key("error");
  w.null();
  w.end_object();
}

std::string describe_json(vjson::TypeScript& ts, const VoiceStatus*) {
  return ts.record(kVoiceStatusSchema.name, &kVoiceStatusSchema, [&] {
    return vjson::followed_by(vjson::record_members(ts, kVoiceStatusSchema), {{"error", "null", false}});
  });
}

std::string to_json_text(const VoiceStatus& status) { return vjson::write_text(status); }

}  // namespace tavrel_lib::voice
