#pragma once

#include <string>
#include <string_view>

namespace shell::gtk {

// The page side of the bridge, run at the start of every top-level page of
// a window: it gives the page `window.__TAVREL__` (invoke, listen, emit,
// emitTo). Frames inside the page do not get it, and the native side
// answers only messages that carry `token`, which frames cannot read. The
// page learns the label of its web view as `label`. A non-empty `page_timeline` is handed to the page as `pageTimeline`, the
// text of a request to measure how it paints.
std::string bridge_script(const std::string& token, const std::string& label,
                          const std::string& page_timeline = "");

// The language tag ("en-GB") of the time locale named by the first of
// LC_ALL, LC_TIME and LANG that is set ("en_GB.UTF-8"); empty for "C",
// "POSIX" and names that carry no language. The page gets it as
// `timeLocale` and writes dates by it.
std::string time_locale_tag(const char* lc_all, const char* lc_time, const char* lang);

// Where a page's bridge loads the worker that reads its large answers, on
// the application's scheme, and that worker's script.
inline constexpr std::string_view kAnswerReaderPath = "/.bridge/answer-reader.js";
// The header of a fetched long list that says where it may be cut into
// parts (see `list_parts`).
inline constexpr std::string_view kAnswerPartsHeader = "X-Answer-Parts";
std::string answer_reader_script();

// The script that hands one event to the page's listeners. Both texts travel
// as string literals, so nothing in them can run as script.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace shell::gtk
