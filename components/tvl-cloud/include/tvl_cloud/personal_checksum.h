#pragma once

// The short texts personal sync compares instead of whole records: the
// checksums of a snippet with its files, of a group's title, parent and
// prefix and of a parent's child order; the fingerprint that finds a
// snippet's duplicate clones; and the pull cursors of one page. A checksum
// is the SHA-256 of a text as 64 lower-case hex digits, compared as text.
// Every function is pure and safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_cloud/personal.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/snippet.h"

namespace tvl_cloud::personal {

std::string sha256_hex(std::string_view text);

// A file that takes part in a checksum, a fingerprint or a content
// document: `valid` not 0 and its content not blank. A blank name does not
// leave a file out.
bool is_eligible_file(const tvl_models::File& file);

// The compact canonical JSON of each eligible file, in input order: its
// abbr, abbrMatch, content, env, filename (fork mark removed), language,
// type and voiceAlias, keys in byte order, absent values as null.
std::vector<std::string> canonical_file_values(const std::vector<tvl_models::File>& files);

// The checksum of the canonical JSON of the snippet's description (fork
// mark removed), its eligible files sorted stably by their unmarked names,
// its plug-in entry and mode, public switch and group key. Keys, times,
// gist id, flag and the order of differently named files do not count.
std::string gist_sync_checksum(const tvl_models::Snippet& snippet,
                               const std::vector<tvl_models::File>& files);

// The checksum of "<title>|<superKey>|<prefix>", as stored.
std::string group_meta_checksum(const tvl_models::Group& group);

// The checksum of the child keys joined by line feeds.
std::string order_checksum(const std::vector<std::string>& child_keys);

// One line for each eligible file, in input order: the compact JSON array
// of its unmarked name, content, abbr, env, hot key and voice aliases.
std::vector<std::string> fingerprint_lines(const std::vector<tvl_models::File>& files);

// What two clones of one snippet share: the checksum of the unmarked
// description followed by the sorted fingerprint lines, each after a
// U+001E. Snippets that differ in any file's name, content, abbreviation,
// environment, hot key or voice alias, or in their description, never
// share it. Empty when no file is eligible: such snippets are never
// grouped.
std::string clone_fingerprint(const tvl_models::Snippet& snippet,
                              const std::vector<tvl_models::File>& files);

// The first eight bytes of `text` for a log line, or all of it when it is
// no longer or its ninth byte would split a character.
std::string_view checksum_prefix(std::string_view text);

// The greatest (updated_at, id) over a page's entries of one kind, as
// "<updated_at>|<id>"; none when the page has none. Time stamps compare as
// numbers, ids byte by byte. Snippets count their deletions too; an order
// without a parent is named "_root".
std::optional<std::string> max_snippet_cursor(const tvl_cloud::PersonalPullResponse& page);
std::optional<std::string> max_group_cursor(const tvl_cloud::PersonalPullResponse& page);
std::optional<std::string> max_order_cursor(const tvl_cloud::PersonalPullResponse& page);

}  // namespace tvl_cloud::personal
