// Our SQP solver against NLopt's SLSQP (on 1/2 |y - F|^2 with the same
// bounds and constraints) on the table of test problems: wall time per solve,
// with call-back evaluations, final objective and exit as counters.
// `bench_sqp --markdown` prints the comparison as a markdown table instead.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "solvers/sqp.h"
#include "tests/solvers/slsqp_peer.h"
#include "tests/solvers/sqp_test_problems.h"

namespace trelvik {
namespace {

sqp::Options our_options() {
  sqp::Options o;
  o.optimality_tolerance = 1e-10;
  o.major_print_level = 0;
  return o;
}

struct Outcome {
  int exit = 0;
  int objective_calls = 0;
  int constraint_calls = 0;
  double objective = 0.0;
  double violation = 0.0;
};

Outcome run_ours(const test::TestProblem& t, const sqp::Problem& p) {
  sqp::Solution sol;
  sol.x = Eigen::Map<const Eigen::VectorXd>(t.x0.data(), t.n);
  sqp::Options o = our_options();
  o.major_iteration_limit = t.major_iteration_limit;
  const sqp::Summary s = sqp::solve(p, o, sol);
  return {s.exit_code, s.objective_calls, s.constraint_calls, sol.objective, s.max_violation};
}

Outcome run_slsqp(const test::TestProblem& t) {
  const test::PeerResult r = test::solve_with_slsqp(t);
  return {static_cast<int>(r.status), r.objective_calls, r.constraint_calls, r.objective,
          r.max_violation};
}

void set_counters(benchmark::State& state, const Outcome& o) {
  state.counters["evaluations"] = o.objective_calls;
  state.counters["constraint_evals"] = o.constraint_calls;
  state.counters["objective"] = o.objective;
  state.counters["exit"] = o.exit;
}

void register_all() {
  for (const test::TestProblem& t : test::standard_problems()) {
    benchmark::RegisterBenchmark(("Ours/" + t.name).c_str(), [t](benchmark::State& state) {
      const sqp::Problem p = t.to_sqp();
      Outcome o;
      for (auto _ : state) o = run_ours(t, p);
      set_counters(state, o);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Slsqp/" + t.name).c_str(), [t](benchmark::State& state) {
      Outcome o;
      for (auto _ : state) o = run_slsqp(t);
      set_counters(state, o);
    })->Unit(benchmark::kMicrosecond);
  }
}

// Both solvers once per problem; evaluations are objective call-back calls
// (each with its Jacobian or gradient). SLSQP's status is NLopt's
// (positive: success; 4 is xtol reached, 3 ftol reached).
void print_markdown() {
  std::printf(
      "| problem | ours: exit | evals | objective | SLSQP: status | evals | objective |"
      " ratio |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  int ours_total = 0;
  int peer_total = 0;
  for (const test::TestProblem& t : test::standard_problems()) {
    const Outcome a = run_ours(t, t.to_sqp());
    const Outcome b = run_slsqp(t);
    ours_total += a.objective_calls;
    peer_total += b.objective_calls;
    std::printf("| %s | %d | %d | %.10g | %d | %d | %.10g | %.2f |\n", t.name.c_str(), a.exit,
                a.objective_calls, a.objective, b.exit, b.objective_calls, b.objective,
                static_cast<double>(b.objective_calls) / a.objective_calls);
  }
  std::printf("| **total** | | %d | | | %d | | %.2f |\n", ours_total, peer_total,
              static_cast<double>(peer_total) / ours_total);
}

}  // namespace
}  // namespace trelvik

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--markdown") == 0) {
      trelvik::print_markdown();
      return 0;
    }
  }
  trelvik::register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
