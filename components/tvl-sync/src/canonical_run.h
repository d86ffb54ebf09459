#pragma once

// A run of a back-up's record list whose elements are already written in
// the canonical form (checksum.h) but for the layout: its canonical text is
// its text without the layout's white space, which is made without
// writing each value again.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tvl_sync::checksum_parts {

// Runs larger than this are left to the reading of every value: the
// parser each thread keeps for runs holds about three times the largest
// it was given, for as long as the thread lives.
inline constexpr std::size_t kLargestCanonicalRun = std::size_t{1} << 20;

// `opening` + the elements of `run` (a list's elements as written, without
// the brackets around them) in canonical form + "]}": the same text as the
// canonical writer makes of `opening` + `run` + "]}". None, for the
// canonical writer to read, unless the run reads as JSON and its text as
// written is canonical but for white space between tokens, which is checked
// as it is taken: every object's keys in order, every escape the one the
// canonical form writes for its character, every number an integer within
// 64 bits written as `to_chars` writes it, nothing nested deeper than a
// record nests, and the run no larger than `kLargestCanonicalRun`. Safe
// from any thread.
std::optional<std::string> canonical_run(std::string_view run, std::string_view opening);

// Gives back what the calling thread keeps from one run to the next: for a
// thread that takes runs only now and then, and lives on.
void let_go_of_kept_runs();
// The bytes the calling thread keeps from one run to the next, for tests.
std::size_t kept_runs_room();

}  // namespace tvl_sync::checksum_parts
