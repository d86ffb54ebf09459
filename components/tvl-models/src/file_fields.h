#pragma once

// The keys of a `File` without the enclosing braces, for records that write
// a file's keys followed by keys of their own.

#include "tvl_models/file.h"
#include "tvl_models/json/writer.h"

namespace tvl_models::detail {

void write_file_fields(json::Writer& w, const File& file);

}  // namespace tvl_models::detail
