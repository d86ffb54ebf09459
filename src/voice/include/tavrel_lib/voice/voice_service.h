#pragma once

// Voice input as a service: it applies the voice settings (the voice-input
// switch, the voice sound switch, the push-to-talk hot key and its mode) to
// the voice session at start and whenever a settings save changes one of
// them, logging "[voice] sync enabled=…", and stops the local speech engine
// at exit. Until dictation is wired in, applying only logs.

#include <memory>

#include "tavrel_lib/service/service.h"

namespace tavrel_lib::voice {

std::shared_ptr<service::Service> make_voice_service();

}  // namespace tavrel_lib::voice
