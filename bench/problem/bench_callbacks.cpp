// One objective plus constraint evaluation (values and Jacobians, every
// constraint needed) on a converged crank-rocker in working units.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kinematics/design_vector.h"
#include "kinematics/linkage.h"
#include "problem/callbacks.h"

namespace {

using namespace trelvik;
using namespace trelvik::kinematics;

struct Problem {
  std::vector<double> X;
  std::vector<double> dtheta3;
  std::vector<double> theta2;  // the crank angles of the sweep
  double start[2];
};

// Ground 4, crank 1, coupler 3, rocker 2.5 (caller units), the crank swept
// from 0.3 to 2.1 rad; the coupler angles of that motion are the targets.
Problem crank_rocker(int npts) {
  Problem p;
  p.X = {400, 100, 300, 250, 120, -60, 0.3, 50, -20, 0};
  const double x1 = p.X[kGround], x2 = p.X[kCrank], x3 = p.X[kCoupler], x4 = p.X[kRocker];
  std::vector<double> theta3(npts);
  for (int i = 0; i < npts; ++i) {
    const double t2 = 0.3 + 1.8 * i / (npts - 1);
    p.theta2.push_back(t2);
    const double ux = x1 - x2 * std::cos(t2);  // crank pin to O4
    const double uy = -x2 * std::sin(t2);
    const double d = std::hypot(ux, uy);
    const double gamma = std::acos((x3 * x3 + d * d - x4 * x4) / (2 * x3 * d));
    theta3[i] = std::atan2(uy, ux) + gamma;
    if (i == 0) {
      const double bx = x2 * std::cos(t2) + x3 * std::cos(theta3[0]) - x1;
      const double by = x2 * std::sin(t2) + x3 * std::sin(theta3[0]);
      p.start[0] = t2;
      p.start[1] = std::atan2(by, bx);
    }
  }
  p.X[kCouplerRef] = theta3[0];
  for (double t : theta3) p.dtheta3.push_back(t - theta3[0]);
  return p;
}

void BM_ObjfunConfun(benchmark::State& state) {
  const int npts = static_cast<int>(state.range(0));
  Problem p = crank_rocker(npts);
  LINKAGE().START[0] = p.start[0];
  LINKAGE().START[1] = p.start[1];

  const int m = 2 * npts, n = kDesignSize, nstate = 0;
  std::vector<double> f(m), fjac(m * n), c(m), cjac(m * n);
  std::vector<int> needc(m, 1);
  int iuser[1] = {0};
  for (auto _ : state) {
    int mode = 2;
    problem::OBJFUN(mode, m, n, m, p.X.data(), f.data(), fjac.data(), nstate, iuser,
                    p.dtheta3.data());
    problem::CONFUN(mode, m, n, m, needc.data(), p.X.data(), c.data(), cjac.data(), nstate, iuser,
                    p.dtheta3.data());
    benchmark::DoNotOptimize(f.data());
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  // Every point solved on the branch of the sweep: the coupler points are
  // those of the sweep's crank angles.
  double path_error = 0.0;
  for (int i = 0; i < npts; ++i) {
    const Point2 q = coupler_point(p.X.data(), p.theta2[i], p.X[kCouplerRef] + p.dtheta3[i]);
    path_error = std::max(path_error, std::hypot(f[i] - q.x, f[npts + i] - q.y));
  }
  state.counters["max_path_error"] = path_error;
  state.counters["per_point"] = benchmark::Counter(
      npts, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ObjfunConfun)->Arg(6)->Arg(20)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
