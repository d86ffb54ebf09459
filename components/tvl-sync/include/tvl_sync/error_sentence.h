#pragma once

// What a person reads of a failed sync: one sentence, never a server's page
// nor the transport's own words (the program's log keeps those). The words
// come from one table, data/sync_error_sentences.json, which the pages'
// status bar reads as well, so a notification and a page say the same.

#include <string>
#include <string_view>

#include "tvl_sync/backend.h"

namespace tvl_sync {

// The sentence for `message`, an error text of a run on `lane`: a status
// the text names ("WebDAV error: 507 - …", the cloud's "API error 503
// None: …") as the status and its reason phrase, a connection that never
// answered as the server not reachable, a refused sign-in as such; any
// other text is its first line up to any markup a server sent, and a text
// with nothing left says the answer could not be read. Any thread.
std::string error_sentence(std::string_view message, SyncLane lane);

// The table, as JSON text: the tests hold both readers to its examples.
std::string_view error_sentence_table();

}  // namespace tvl_sync
