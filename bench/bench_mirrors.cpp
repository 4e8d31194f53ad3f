// What ranking R's mirror list costs. The list is R's own: the benchmark asks the installed R
// for it once, exactly as `corvel --country` does, and then ranks it over and over.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mirrors/choose_mirror.hpp"
#include "mirrors/mirror_list.hpp"
#include "r/r_runner.hpp"

namespace {

// R's answer to MIRROR_LIST_SCRIPT, captured once.
const corvel::platform::CapturedRun& r_output() {
  static const corvel::platform::CapturedRun run = [] {
    corvel::InstalledR r;
    auto captured = r.run_captured(corvel::MIRROR_LIST_SCRIPT);
    if (!captured || captured->status != 0) {
      std::fputs("bench_mirrors: Rscript could not list its CRAN mirrors\n", stderr);
      std::exit(1);
    }
    return *captured;
  }();
  return run;
}

const std::vector<corvel::Mirror>& r_mirrors() {
  static const std::vector<corvel::Mirror> mirrors = *corvel::mirrors_from_run(r_output());
  return mirrors;
}

// The queries: a country with many mirrors, a misspelt one, a city with a non-ASCII letter,
// a city and country in the wrong order, and one that matches nothing.
const char* const QUERIES[] = {"germany", "brasil", "z\u00fcrich", "curitiba brazil", "atlantis"};

void rank_full_list(benchmark::State& state) {
  const auto& mirrors = r_mirrors();
  const std::string query = corvel::mirror_query(QUERIES[state.range(0)]);
  state.SetLabel(query + ", " + std::to_string(mirrors.size()) + " mirrors");
  for (auto _ : state) {
    auto matches = corvel::rank_mirrors(mirrors, query);
    benchmark::DoNotOptimize(matches);
  }
}
BENCHMARK(rank_full_list)->DenseRange(0, std::size(QUERIES) - 1)->Unit(benchmark::kMicrosecond);

void parse_full_list(benchmark::State& state) {
  const auto& run = r_output();
  state.SetLabel(std::to_string(run.out.size()) + " bytes");
  for (auto _ : state) {
    auto mirrors = corvel::mirrors_from_run(run);
    benchmark::DoNotOptimize(mirrors);
  }
}
BENCHMARK(parse_full_list)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
