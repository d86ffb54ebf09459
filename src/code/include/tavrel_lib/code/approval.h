#pragma once

// This machine's consent to run code. A code snippet's content runs only
// when the user saved that very content here: the editor's save approves
// what it writes, while content that arrives from elsewhere (sync, shared
// groups, imports, restores) stays unapproved until saved. An approval is
// the key "code_approved_" + file key holding the SHA-256 (hex) of the
// approved content; these keys stay on this machine (nothing backs up or
// syncs them) and the raw store commands may not write them.

#include <string>
#include <string_view>

#include "tvl_db/raw_keys.h"

namespace tavrel_lib::code::approval {

inline constexpr std::string_view kKeyPrefix = "code_approved_";

// What the user is told when code is refused for want of an approval.
inline constexpr std::string_view kUnapprovedNotice =
    "Code snippet not run: its code has not been saved on this computer. Open it in the editor and save it to "
    "allow it to run.";

// The SHA-256 of `content` in lower-case hex.
std::string content_digest(std::string_view content);

// Records `content` as approved for the file. Not flushed.
tvl_db::DbResult<void> approve(tvl_db::RawKeys& db, std::string_view file_key, std::string_view content);
// Whether the file's approved content is `content`; false when the store
// cannot say.
bool is_approved(const tvl_db::RawKeys& db, std::string_view file_key, std::string_view content);
// Whether `content` is approved for any file of this machine; false when
// the store cannot say.
bool is_content_approved(const tvl_db::RawKeys& db, std::string_view content);

}  // namespace tavrel_lib::code::approval
