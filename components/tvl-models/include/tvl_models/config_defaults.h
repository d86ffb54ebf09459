#pragma once

// The values the settings record's readers give keys that a stored record
// lacks, and that a new installation starts with. Each call returns a fresh
// value.

#include <string>
#include <vector>

namespace tvl_models {

std::string default_theme();                         // "system"
std::string default_settings_hotkey();               // "⌘+,"
std::string default_capture_hotkey();                // "⌘+⇧+A"
std::string default_stop_gif_recording_hotkey();     // "⌃+⇧+G"
std::string default_search_welcome_text();           // "Hi, Tavrel~"
std::string default_fillin_window_position();        // "center"
std::string default_inline_search_position();        // "caret"
std::string default_inline_search_prefix();          // "//"
std::vector<std::string> default_tabstop_jump_keys();  // ["alt"]
std::string default_voice_ptt_mode();                // "hold"
std::string default_voice_default_mode();            // "dictation"
std::string default_voice_trigger_fallback();        // "dictate"
std::string default_voice_local_asr_model();         // "qwen3-asr-0.6b"
std::string default_voice_local_asr_mirror();        // "huggingface"

}  // namespace tvl_models
