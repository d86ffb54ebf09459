#pragma once

// Repeats every failed check at the very end of a test binary's output. The
// x11 tests log at info level, so a failure's message can sit thousands of
// lines above the summary, and a log viewer that keeps only the start and the
// end of a long output shows the failure's name without its reason.

namespace tvl_testing {

// Appends the recap printer to GoogleTest's listeners; call after
// InitGoogleTest.
void install_failure_recap();

}  // namespace tvl_testing
