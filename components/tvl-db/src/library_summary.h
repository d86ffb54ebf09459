#pragma once


// A file's summary as a scan keeps it: every field `File::summary_from_json`
// reads, in a few bytes each beyond their texts. A large library's file
// records are mostly their contents, which a summary leaves out; its key,
// nearly always the record's own, is kept only where it is not. A
// snippet's is every field of what `Snippet::summary_from_json` reads,
// which leaves its keys and times empty.

#include <string>
#include <string_view>

#include "tvl_db/library.h"

namespace tvl_db::summary {

void write(const File& file, std::string_view record_key, std::string& out);
void write(const Snippet& snippet, std::string& out);
// What `write` wrote at `at`.
File read(const char* at, std::string_view record_key);
Snippet read_snippet(const char* at);

}  // namespace tvl_db::summary
