#pragma once

// The voice settings page's commands beside dictation's: the microphone
// test (`voice_probe_record` with "durationSecs", `voice_probe_play`,
// `voice_probe_stop_playback`, `voice_probe_status`, `voice_probe_cancel`,
// `voice_probe_discard`, `voice_probe_score` with "expected" and
// "hypothesis", `voice_probe_transcribe` with "providerId" and
// "useLexicon"), the provider test (`voice_test_provider` with "endpoint",
// "apiKey", "model", "language", "kind") and the local engines
// (`voice_local_asr_download` with "mirror", `_cancel_download`,
// `_activate`, `_status`, `_root`, `_release`, `_test`). They reach the
// `voice::VoiceTools` the application manages; before the voice service
// made them, the test has no device and the engines no folder.

namespace tavrel_lib::commands {

class Dispatcher;

void bind_voice_tool_commands(Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
