// The code runner: filling placeholders into a 10 KB snippet without any
// (the fast path) and with all seventeen, and the time from starting an
// interpreter to having its output, for sh, python3 and node.
#include <benchmark/benchmark.h>

#include <string>

#include "tavrel_lib/code/code.h"

namespace {

const std::string& plain_snippet() {
  static const std::string text = [] {
    std::string out;
    while (out.size() < 10 * 1024) out += "The quick brown fox jumps over the lazy dog; {single} braces only.\n";
    return out;
  }();
  return text;
}

const std::string& placeholder_snippet() {
  static const std::string text = [] {
    const std::string all =
        "{{.TAVREL_CLIPBOARD}} {{clipboard}} {{selection}} {{datetime}} {{date}} {{time}} {{timestamp}} "
        "{{year}} {{month}} {{day}} {{hour}} {{minute}} {{second}} {{weekday}} {{weekday_short}} "
        "{{iso_date}} {{iso_datetime}}\n";
    std::string out;
    while (out.size() < 10 * 1024) out += "Some text around the values. " + all;
    return out;
  }();
  return text;
}

void BM_SubstituteWithoutBraces(benchmark::State& state) {
  const tavrel_lib::code::context::ExecutionContext context{"clipboard text", "selected"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(tavrel_lib::code::context::substitute_variables(plain_snippet(), context));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain_snippet().size()));
}
BENCHMARK(BM_SubstituteWithoutBraces);

void BM_SubstituteAllPlaceholders(benchmark::State& state) {
  const tavrel_lib::code::context::ExecutionContext context{"clipboard text", "selected"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(tavrel_lib::code::context::substitute_variables(placeholder_snippet(), context));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * placeholder_snippet().size()));
}
BENCHMARK(BM_SubstituteAllPlaceholders);

// The whole general run of a one-line program, as an expansion makes it.
void BM_SpawnToOutput(benchmark::State& state, const char* env, const char* program) {
  for (auto _ : state) {
    auto out = tavrel_lib::code::execute_with_context_and_runtimes(env, program, {"clip", std::nullopt}, {});
    if (!out || *out != "hi") {
      static std::string failure;
      failure = out ? "unexpected output: " + *out : out.error().display();
      state.SkipWithError(failure.c_str());
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_SpawnToOutput, sh, "sh", "echo hi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpawnToOutput, python3, "py", "print('hi')")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SpawnToOutput, node, "js", "console.log('hi')")->Unit(benchmark::kMillisecond);

}  // namespace
