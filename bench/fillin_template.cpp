// A 100 KB snippet with 1,000 fields of every kind: parse it, then render it
// as an expansion does (clipboard values, then substitution), and as a
// submitted form does (switches, parse, overlay, substitution). Reports
// milliseconds.
#include <benchmark/benchmark.h>

#include <string>

#include "fillin_core/parser.h"
#include "fillin_core/render.h"

namespace {

std::string make_template() {
  static const char* const kFields[] = {
      "%filltext&name=t{}&default=hello world&case=pascal%",
      "%fillmenu&name=m{}&opt=a&opt=b&opt=c&default=b%",
      "%fillcheck&name=k{}&isCheck=1&info=- &default=Milk%",
      "%cv&trim=1&truncate=20%",
      "%c%",
      "%date&format=%Y-%m-%d&default=2024-01-01%",
      "%filltop%",
      "%fillswitch&name=s{}%%fillcase&opt=1%one%fillcase&opt=2%two%fillend%",
      "%clavier&key=tab%",
      "%fillarea&name=a{}&default=line\xC3\xA9%",
  };
  std::string text;
  int field = 0;
  while (field < 1000) {
    std::string token = kFields[field % 10];
    if (const auto at = token.find("{}"); at != std::string::npos) token.replace(at, 2, std::to_string(field));
    text += token;
    ++field;
    // Plain text between the fields, with line breaks and non-ASCII letters,
    // brings the template to 100 KB.
    text += " Gr\xC3\xBC\xC3\x9F" "e aus der Vorlage, Zeile ";
    text += std::to_string(field);
    text += '\n';
    while (text.size() < static_cast<std::size_t>(field) * 100) text += "lorem ipsum ";
  }
  return text;
}

const std::string& fixture() {
  static const std::string text = make_template();
  return text;
}

void BM_Parse(benchmark::State& state) {
  const auto& text = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(fillin_core::parser::parse_variables(text));
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["fields"] = static_cast<double>(fillin_core::parser::parse_variables(text).size());
}

void BM_ParseAndRender(benchmark::State& state) {
  const auto& text = fixture();
  const std::optional<std::string> clipboard = "  copied text that is longer than twenty characters  ";
  for (auto _ : state) {
    auto vars = fillin_core::parser::parse_variables(text);
    fillin_core::parser::process_auto_variables(vars, clipboard);
    benchmark::DoNotOptimize(fillin_core::parser::replace_variables(text, vars));
  }
}

void BM_CompleteSubmittedForm(benchmark::State& state) {
  const auto& text = fixture();
  auto submitted = fillin_core::parser::parse_variables(text);
  for (auto& v : submitted) v.value = "answer";
  for (auto _ : state) {
    benchmark::DoNotOptimize(fillin_core::render::complete(text, submitted, std::string("clip")));
  }
}

}  // namespace

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompleteSubmittedForm)->Unit(benchmark::kMillisecond);
