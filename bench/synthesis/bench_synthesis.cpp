// A full synthesis from TRELVIKF's entry on exact known-linkage targets,
// beside the same problem solved by NLopt's SLSQP on our call-backs, at
// NPTS 6, 20 and 100. Counters: call-back evaluations, exit code (NLopt's
// result code for the peer) and the largest distance between coupler point
// and target after the final placement, in caller units.
#include <benchmark/benchmark.h>
#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kinematics/design_vector.h"
#include "kinematics/linkage.h"
#include "problem/callbacks.h"
#include "synthesis/assembly.h"
#include "synthesis/synthesis.h"
#include "tests/synthesis/known_linkages.h"

namespace {

using namespace trelvik;

// Second argument 1: coupler angles across a crank reversal, where one
// pose's assembly constraint is (nearly) zero at the answer.
SynthesisProblem bench_problem(int npts, bool across_reversal) {
  testing::KnownLinkage k = testing::known_linkages()[1];
  if (across_reversal) {
    k.first_increment = -1.5;
    k.last_increment = 1.5;
  }
  return testing::make_problem(k, npts);
}

void BM_Synthesis(benchmark::State& state) {
  const SynthesisProblem problem =
      bench_problem(static_cast<int>(state.range(0)), state.range(1) != 0);
  SynthesisOptions options;
  options.report_path.clear();  // time the numerics, not the disk
  SynthesisResult r;
  for (auto _ : state) {
    r = synthesize(problem, options);
    benchmark::DoNotOptimize(r.exit_code);
  }
  state.counters["evaluations"] = r.objective_evaluations + r.constraint_evaluations;
  state.counters["exit"] = r.exit_code;
  state.counters["residual"] = testing::largest_target_error(problem, r);
}

// The peer: SLSQP on 1/2 |Y - F|^2 with the assembly constraints and the
// four length rows as inequalities, the design bounds as bounds.
struct Peer {
  int npts = 0;
  std::vector<double> Y, dtheta3, F, FJAC, C, CJAC;
  std::vector<int> needc;
  int evaluations = 0;
};

double peer_objective(unsigned n, const double* x, double* grad, void* data) {
  Peer& p = *static_cast<Peer*>(data);
  ++p.evaluations;
  const int m = 2 * p.npts, nn = static_cast<int>(n), nstate = 0;
  int mode = grad != nullptr ? 2 : 0, iuser = 0;
  problem::OBJFUN(mode, m, nn, m, x, p.F.data(), p.FJAC.data(), nstate, &iuser, p.dtheta3.data());
  double f = 0.0;
  for (int i = 0; i < m; ++i) f += 0.5 * (p.Y[i] - p.F[i]) * (p.Y[i] - p.F[i]);
  if (grad != nullptr) {
    for (int k = 0; k < nn; ++k) {
      grad[k] = 0.0;
      for (int i = 0; i < m; ++i) grad[k] -= (p.Y[i] - p.F[i]) * p.FJAC[k * m + i];
    }
  }
  return f;
}

void peer_constraints(unsigned count, double* result, unsigned n, const double* x, double* grad,
                      void* data) {
  Peer& p = *static_cast<Peer*>(data);
  ++p.evaluations;
  const int nc = 2 * p.npts, nn = static_cast<int>(n), nstate = 0;
  int mode = grad != nullptr ? 2 : 0, iuser = 0;
  problem::CONFUN(mode, nc, nn, nc, p.needc.data(), x, p.C.data(), p.CJAC.data(), nstate, &iuser,
                  p.dtheta3.data());
  unsigned row = 0;
  for (int i = 0; i < nc; ++i, ++row) {  // first block <= 0, second >= 0
    const double sign = i < p.npts ? 1.0 : -1.0;
    result[row] = sign * p.C[i];
    if (grad != nullptr) {
      for (int k = 0; k < nn; ++k) grad[row * n + k] = sign * p.CJAC[k * nc + i];
    }
  }
  for (int r = 0; r < 4; ++r) {  // -100 <= X(r) - sum of the other lengths <= 0
    double v = 0.0;
    double a[10] = {};
    for (int j = 0; j < 4; ++j) a[j] = r == j ? 1.0 : -1.0;
    for (int j = 0; j < 4; ++j) v += a[j] * x[j];
    for (int side = 0; side < 2; ++side, ++row) {
      const double sign = side == 0 ? 1.0 : -1.0;
      result[row] = side == 0 ? v : -v - 100.0;
      if (grad != nullptr) {
        for (unsigned k = 0; k < n; ++k) grad[row * n + k] = sign * a[k];
      }
    }
  }
  (void)count;
}

void BM_SlsqpPeer(benchmark::State& state) {
  const SynthesisProblem problem =
      bench_problem(static_cast<int>(state.range(0)), state.range(1) != 0);
  const int npts = problem.size();
  Peer peer;
  peer.npts = npts;
  peer.dtheta3 = problem.dtheta3;
  peer.Y.resize(2 * npts);
  for (int i = 0; i < npts; ++i) {
    peer.Y[i] = problem.targets[i].x * 100.0;
    peer.Y[npts + i] = problem.targets[i].y * 100.0;
  }
  peer.F.resize(2 * npts);
  peer.FJAC.resize(20 * npts);
  peer.C.resize(2 * npts);
  peer.CJAC.resize(20 * npts);
  peer.needc.assign(2 * npts, 1);
  double lower[10], upper[10], start[10];
  for (int k = 0; k < 6; ++k) {
    lower[k] = problem.dimensions_lower[k] * 100.0;
    upper[k] = problem.dimensions_upper[k] * 100.0;
    start[k] = problem.dimensions[k] * 100.0;
  }
  lower[6] = problem.ground_angle_lower;
  upper[6] = problem.ground_angle_upper;
  start[6] = problem.ground_angle;
  lower[7] = problem.crank_pivot_lower.x * 100.0;
  upper[7] = problem.crank_pivot_upper.x * 100.0;
  start[7] = problem.crank_pivot.x * 100.0;
  lower[8] = problem.crank_pivot_lower.y * 100.0;
  upper[8] = problem.crank_pivot_upper.y * 100.0;
  start[8] = problem.crank_pivot.y * 100.0;
  lower[9] = problem.coupler_reference_lower;
  upper[9] = problem.coupler_reference_upper;
  start[9] = problem.coupler_reference;

  double x[10];
  int code = 0;
  for (auto _ : state) {
    peer.evaluations = 0;
    std::copy(start, start + 10, x);
    assembly::reset_starting_pair();
    nlopt_opt opt = nlopt_create(NLOPT_LD_SLSQP, 10);
    nlopt_set_lower_bounds(opt, lower);
    nlopt_set_upper_bounds(opt, upper);
    nlopt_set_min_objective(opt, peer_objective, &peer);
    const std::vector<double> tolerances(2 * npts + 8, 1e-8);
    nlopt_add_inequality_mconstraint(opt, 2 * npts + 8, peer_constraints, &peer, tolerances.data());
    nlopt_set_ftol_rel(opt, 1e-12);
    nlopt_set_xtol_rel(opt, 1e-10);
    nlopt_set_maxeval(opt, 2000);
    double f = 0.0;
    code = nlopt_optimize(opt, x, &f);
    nlopt_destroy(opt);
    benchmark::DoNotOptimize(f);
  }
  // The final placement, as the driver makes it, continues the peer's chain.
  std::vector<double> theta3(npts);
  for (int i = 0; i < npts; ++i) theta3[i] = x[9] + problem.dtheta3[i];
  const assembly::FinalAngles angles = assembly::place_final_design(x, theta3);
  const assembly::JointPositions joints = assembly::joint_positions(x, angles.theta2, theta3);
  double worst = 0.0;
  for (int i = 0; i < npts; ++i) {
    worst = std::max(worst, std::hypot(joints.coupler_points[i].x / 100.0 - problem.targets[i].x,
                                       joints.coupler_points[i].y / 100.0 - problem.targets[i].y));
  }
  state.counters["evaluations"] = peer.evaluations;
  state.counters["exit"] = code;
  state.counters["residual"] = worst;
}

BENCHMARK(BM_Synthesis)
    ->ArgsProduct({{6, 20, 100}, {0, 1}})
    ->ArgNames({"npts", "reversal"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlsqpPeer)
    ->ArgsProduct({{6, 20, 100}, {0, 1}})
    ->ArgNames({"npts", "reversal"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
