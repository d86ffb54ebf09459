// The test build's <nlohmann/json.hpp>: the library itself, and the
// members of its value type, parser and serializer declared as compiled
// once (src/instances.cpp) rather than in every unit that uses them. A
// unit that parses and writes a document instantiated some 470 KB of code
// of its own, about 3 of its 6 s of compile under the sanitizers, and some
// 200 units of the test build include the library.
// Member templates (get<T>, value, the conversions) are still each unit's.
#pragma once
#pragma GCC system_header

#include_next <nlohmann/json.hpp>

#include <istream>
#include <string>

#define TVL_JSON_INSTANCES(kind)                                                        \
  kind template class nlohmann::basic_json<>;                                           \
  kind template class nlohmann::detail::serializer<nlohmann::json>;                     \
  kind template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;            \
  kind template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;   \
  kind template class nlohmann::detail::lexer<                                          \
      nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  kind template class nlohmann::detail::parser<                                         \
      nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  kind template class nlohmann::detail::lexer<                                          \
      nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;           \
  kind template class nlohmann::detail::parser<                                         \
      nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;           \
  kind template class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::input_stream_adapter>; \
  kind template class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::input_stream_adapter>;

TVL_JSON_INSTANCES(extern)
