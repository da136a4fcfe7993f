// Benchmark of the employee queue at scale.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "run/run_state.h"

namespace {

using namespace zorve;

// Filling QOGR with codes in random order and walking it: n log n.
void BM_QogrFillAndWalk(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::vector<std::string> codes;
  codes.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) codes.push_back("E" + std::to_string(1000000 + i));
  std::shuffle(codes.begin(), codes.end(), std::mt19937(3));
  for (auto _ : state) {
    Qogr q;
    for (const auto& c : codes) {
      q.EMPLEADO = c;
      if (q.Find() == 0) continue;
      q.EMPLEADO = c;
      q.Insert();
    }
    for (std::size_t i = 1; i <= q.Records(); ++i) q.Get(i);
    benchmark::DoNotOptimize(q.Records());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_QogrFillAndWalk)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace

