#pragma once

// The library's records read where they are laid out as the program writes
// them.

#include <string_view>

#include "tvl_models/file.h"
#include "tvl_models/snippet.h"

namespace tvl_models::detail {

// Reads into `out` (content left empty) the file that `text` holds where
// the text is laid out exactly as `File::serialize` writes a file: its 14
// keys in their order, none escaped, no white space around the object, a
// `valid` of 0 or 1 and no scope of its own. True only where the record's
// reader would read the same file from it, without an error; false where
// the text is laid out in any other way or fails, with `out` holding no
// record to be used: the caller reads it with the record's reader, which
// finds the same file or gives the text's error.
bool read_file_as_written(std::string_view text, File& out);

// The same of a snippet, as `Snippet::serialize` writes its 12 keys, read
// as `Snippet::summary_from_json` reads it: its keys and times left empty
// (the gist's and the plug-in's entry present but empty where they are
// set), a `flag` of one digit.
bool read_snippet_summary_as_written(std::string_view text, Snippet& out);

}  // namespace tvl_models::detail
