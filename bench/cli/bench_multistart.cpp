// Multi-start throughput: 64 syntheses at 20 target points from seeded
// random starts, on 1, 2 and 4 worker threads. items_per_second is starts
// per second; the speed-up is the ratio of those figures. The runs with a
// report keep every start's report in memory and write the chosen one's.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <string>

#include "cli/multistart.h"

namespace {

using trelvik::SynthesisOptions;
using trelvik::SynthesisProblem;

// The targets of a known linkage whose coupler turns fully, and a box
// around it for the random starts.
SynthesisProblem problem_of(int npts) {
  const std::array<double, 10> design = {0.42, 0.3, 0.12, 0.36, 0.2, 0.06, 0.1, 0.05, -0.05, 0.2};
  SynthesisProblem p;
  for (int i = 0; i < npts; ++i) p.dtheta3.push_back(-0.75 + 2.25 * i / (npts - 1));
  p.targets = trelvik::trace_coupler_points(design, p.dtheta3);
  p.dimensions = {0.43, 0.29, 0.125, 0.35, 0.21, 0.055};
  p.crank_pivot = {0.055, -0.055};
  p.ground_angle = 0.13;
  p.coupler_reference = 0.17;
  p.dimensions_lower = {0.3, 0.2, 0.05, 0.25, 0.0, -0.1};
  p.dimensions_upper = {0.55, 0.4, 0.2, 0.45, 0.35, 0.2};
  p.crank_pivot_lower = {-0.1, -0.15};
  p.crank_pivot_upper = {0.2, 0.05};
  p.ground_angle_lower = -0.2;
  p.ground_angle_upper = 0.4;
  p.coupler_reference_lower = -0.2;
  p.coupler_reference_upper = 0.6;
  return p;
}

void BM_MultiStart(benchmark::State& state) {
  const SynthesisProblem problem = problem_of(20);
  SynthesisOptions options;
  options.report_path.clear();
  trelvik::cli::MultiStartOptions multistart;
  multistart.starts = 64;
  multistart.seed = 1;
  multistart.threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto summary = trelvik::cli::synthesize_multistart(problem, options, multistart);
    benchmark::DoNotOptimize(summary.result.final_objective);
  }
  state.SetItemsProcessed(state.iterations() * multistart.starts);
}
BENCHMARK(BM_MultiStart)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// With the chosen start's report written, on either engine (range(1): 0 the
// closed-form engine, 1 the module's), on 1 and 4 threads.
void BM_MultiStartWithReport(benchmark::State& state) {
  const SynthesisProblem problem = problem_of(20);
  SynthesisOptions options;
  options.engine = state.range(1) == 0 ? trelvik::SynthesisEngine::kClosedForm
                                       : trelvik::SynthesisEngine::kModule;
  options.report_path =
      (std::filesystem::temp_directory_path() / "trelvik_bench_multistart_report.txt").string();
  trelvik::cli::MultiStartOptions multistart;
  multistart.starts = 64;
  multistart.seed = 1;
  multistart.threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto summary = trelvik::cli::synthesize_multistart(problem, options, multistart);
    benchmark::DoNotOptimize(summary.result.final_objective);
  }
  std::filesystem::remove(options.report_path);
  state.SetItemsProcessed(state.iterations() * multistart.starts);
}
BENCHMARK(BM_MultiStartWithReport)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
