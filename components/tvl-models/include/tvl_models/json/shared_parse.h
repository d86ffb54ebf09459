#pragma once

// One parse of a large text for two reads of it. A download's document is
// read twice, once for its checksum and once by the restore, on one
// thread: the second read starts again from the first one's parse (its
// index of the text's tokens) instead of parsing the whole text anew.

namespace tvl_models::json {

// While one lives on a thread, the first read there of a large text laid
// out for the reader (`PaddedText`, past 8 MiB) that succeeds keeps its
// parse, and the next read of that same text, unchanged, reads from it and
// lets it go; later reads parse as ever, and a read of another large text
// lets the kept parse go. The reads give exactly what they give without.
// The parse also goes with this guard. Not nested; for the thread that
// made it only.
class SharedParse {
 public:
  SharedParse();
  ~SharedParse();
  SharedParse(const SharedParse&) = delete;
  SharedParse& operator=(const SharedParse&) = delete;
};

}  // namespace tvl_models::json
