// One pass of the closed-form model (coupler points and assembly rows, values
// and Jacobians) on the crank-rocker sweep the module's call-back benchmark
// uses, so the per-pose figures compare.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/closed_form_engine.h"
#include "kinematics/design_vector.h"

namespace {

using namespace trelvik;
using namespace trelvik::kinematics;

struct Sweep {
  std::vector<double> X;
  std::vector<double> dtheta3;
  std::vector<int> sigma;
};

// Ground 4, crank 1, coupler 3, rocker 2.5, the crank swept from 0.3 to
// 2.1 rad.
Sweep crank_rocker(int npts) {
  Sweep p;
  p.X = {4, 1, 3, 2.5, 1.2, -0.6, 0.3, 0.5, -0.2, 0};
  const double x1 = p.X[kGround], x2 = p.X[kCrank], x3 = p.X[kCoupler], x4 = p.X[kRocker];
  std::vector<double> theta3(npts);
  for (int i = 0; i < npts; ++i) {
    const double t2 = 0.3 + 1.8 * i / (npts - 1);
    const double ux = x1 - x2 * std::cos(t2), uy = -x2 * std::sin(t2);
    const double d = std::hypot(ux, uy);
    theta3[i] = std::atan2(uy, ux) + std::acos((x3 * x3 + d * d - x4 * x4) / (2 * x3 * d));
    const double ax = x2 * std::cos(t2), ay = x2 * std::sin(t2);
    const double bx = ax + x3 * std::cos(theta3[i]), by = ay + x3 * std::sin(theta3[i]);
    p.sigma.push_back(ax * by - ay * (bx - x1) > 0.0 ? 1 : -1);
  }
  p.X[kCouplerRef] = theta3[0];
  for (const double t : theta3) p.dtheta3.push_back(t - theta3[0]);
  return p;
}

void BM_ClosedFormPass(benchmark::State& state) {
  const int npts = static_cast<int>(state.range(0));
  const Sweep p = crank_rocker(npts);
  const engine::ClosedFormModel model(p.dtheta3, p.sigma);
  const int m = 2 * npts, n = kDesignSize;
  std::vector<double> f(m), fjac(m * n), c(m), cjac(m * n);
  for (auto _ : state) {
    model.coupler_points(p.X.data(), f.data(), fjac.data(), m);
    model.assembly_rows(p.X.data(), c.data(), cjac.data(), m);
    benchmark::DoNotOptimize(f.data());
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  state.counters["per_point"] = benchmark::Counter(
      npts, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ClosedFormPass)->Arg(6)->Arg(20)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
