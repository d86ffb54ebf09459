#pragma once

// Which speech-recognition vendor a provider is, and what to ask it for.
// Every vendor speaks the same transcription dialect with small
// differences: the body's form, whether per-segment statistics come back,
// whether a language hint is taken. Pure functions, safe from any thread.

#include <cstdint>
#include <string_view>

namespace tavrel_lib::voice::asr {

// In the order their host rules are tried.
enum class AsrVendor : std::uint8_t { Whisper, Groq, SiliconFlow, Zhipu, StepFun, OpenRouter, ZenMux, Custom };

// `VerboseJson` asks for per-segment statistics and filters them; `Json`
// takes the answer's text alone.
enum class AsrResponseFormat : std::uint8_t { VerboseJson, Json };

// The vendor a `kind` keyword names ("whisper", "groq", … "custom", blanks
// and letter case ignored); for any other kind, the first vendor whose
// domain the endpoint's host contains; `Custom` when none does.
AsrVendor resolve_vendor(std::string_view kind, std::string_view endpoint);

// `VerboseJson` only for `Whisper` and `Groq`, off this machine, with a
// model name holding none of the keywords of models that answer with text
// alone ("transcribe", "sensevoice", "qwen", …).
AsrResponseFormat asr_response_format(AsrVendor vendor, std::string_view model, bool loopback);

// The vendor takes the JSON body with the audio in Base64 instead of a form.
bool uses_json_body(AsrVendor vendor);
// Whether a language hint goes with a request to `vendor` in `format`.
bool sends_language(AsrVendor vendor, AsrResponseFormat format);

}  // namespace tavrel_lib::voice::asr
