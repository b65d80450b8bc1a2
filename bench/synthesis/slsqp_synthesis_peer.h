// NLopt's SLSQP on the synthesis' own call-backs: 1/2 |Y - F|^2 over OBJFUN,
// CONFUN's assembly rows and the four length rows as inequalities, the design
// variables' bounds as bounds. Sizes, bounds, rows and targets are filled by
// the driver's own set-up, in working units, so the peer solves the problem
// the module's solver is handed. Its final design is placed as the driver
// places one, continuing the chain of starting pairs from its last pass.
#pragma once

#include <nlopt.h>

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "kinematics/design_vector.h"
#include "problem/callbacks.h"
#include "solvers/solver_conventions.h"
#include "synthesis/assembly.h"
#include "synthesis/problem_setup.h"
#include "synthesis/synthesis.h"
#include "synthesis/working_units.h"

namespace trelvik::bench {

struct SlsqpSettings {
  int max_evaluations = 2000;
  double constraint_tolerance = 1e-8;  // per row side, row units
  double ftol_rel = 1e-12;
  double xtol_rel = 1e-10;
};

struct SlsqpRun {
  nlopt_result status = NLOPT_FAILURE;
  std::array<double, kinematics::kDesignSize> X{};  // final design, working units
  double objective = 0.0;  // 1/2 |Y - F|^2 as NLopt returned it, working units
  int objective_calls = 0;
  int constraint_calls = 0;
  // X placed at every target as the driver places its final design, caller
  // units; exit_code holds the NLopt result code.
  SynthesisResult placed;
};

// NLopt's own success codes; MAXEVAL and MAXTIME are stops, not convergence.
inline bool slsqp_converged(nlopt_result status) {
  return status == NLOPT_SUCCESS || status == NLOPT_STOPVAL_REACHED ||
         status == NLOPT_FTOL_REACHED || status == NLOPT_XTOL_REACHED;
}

// Places the design X (working units) at coupler angles X(10) + dtheta3 from
// LINKAGE's current START, as the driver's final placement does, and returns
// the linkage in caller units.
inline SynthesisResult place_design(const double* X, std::span<const double> dtheta3) {
  using namespace kinematics;
  const std::size_t npts = dtheta3.size();
  SynthesisResult r;
  r.theta3.resize(npts);
  for (std::size_t i = 0; i < npts; ++i) r.theta3[i] = X[kCouplerRef] + dtheta3[i];
  assembly::FinalAngles angles = assembly::place_final_design(X, r.theta3);
  const assembly::JointPositions joints = assembly::joint_positions(X, angles.theta2, r.theta3);
  r.theta2 = std::move(angles.theta2);
  r.rejected_points = std::move(angles.rejected_points);
  r.majority_exchanged = angles.exchanged;
  auto caller = [](Point2 p) { return Point2{p.x / kWorkingScale, p.y / kWorkingScale}; };
  for (const Point2& p : joints.crank_pins) r.crank_pins.push_back(caller(p));
  for (const Point2& p : joints.rocker_pins) r.rocker_pins.push_back(caller(p));
  for (const Point2& p : joints.coupler_points) r.coupler_points.push_back(caller(p));
  for (int k = 0; k < 6; ++k) r.dimensions[k] = X[k] / kWorkingScale;
  r.crank_pivot = {X[kPivotX] / kWorkingScale, X[kPivotY] / kWorkingScale};
  r.rocker_pivot = caller(rocker_pivot(X));
  r.ground_angle = X[kGroundAngle];
  r.coupler_reference = X[kCouplerRef];
  return r;
}

namespace slsqp_detail {

// One side of one row as g(x) <= 0: sign * (row(x) - bound).
struct RowSide {
  int row = 0;  // linear rows first, then the nonlinear ones
  double bound = 0.0;
  double sign = 1.0;
};

struct Context {
  explicit Context(const setup::ProblemSizes& problem_sizes) : sizes(problem_sizes) {}

  setup::ProblemSizes sizes;
  std::vector<double> A, BL, BU, Y, F, FJAC, C, CJAC, dtheta3;
  std::vector<int> needc;
  std::vector<RowSide> sides;
  SlsqpRun* run = nullptr;
};

inline double objective(unsigned n, const double* x, double* grad, void* data) {
  Context& ctx = *static_cast<Context*>(data);
  ++ctx.run->objective_calls;
  const int m = ctx.sizes.m, nn = static_cast<int>(n), nstate = 0;
  int mode = grad != nullptr ? 2 : 0, iuser = 0;
  problem::OBJFUN(mode, m, nn, ctx.sizes.ldfj, x, ctx.F.data(), ctx.FJAC.data(), nstate, &iuser,
                  ctx.dtheta3.data());
  double f = 0.0;
  for (int i = 0; i < m; ++i) f += 0.5 * (ctx.Y[i] - ctx.F[i]) * (ctx.Y[i] - ctx.F[i]);
  if (grad != nullptr) {
    for (int k = 0; k < nn; ++k) {
      grad[k] = 0.0;
      for (int i = 0; i < m; ++i) {
        grad[k] -=
            (ctx.Y[i] - ctx.F[i]) * ctx.FJAC[static_cast<std::size_t>(k) * ctx.sizes.ldfj + i];
      }
    }
  }
  return f;
}

inline void constraints(unsigned count, double* result, unsigned n, const double* x, double* grad,
                        void* data) {
  Context& ctx = *static_cast<Context*>(data);
  ++ctx.run->constraint_calls;
  const setup::ProblemSizes& s = ctx.sizes;
  const int nn = static_cast<int>(n), nstate = 0;
  int mode = grad != nullptr ? 2 : 0, iuser = 0;
  problem::CONFUN(mode, s.ncnln, nn, s.ldcj, ctx.needc.data(), x, ctx.C.data(), ctx.CJAC.data(),
                  nstate, &iuser, ctx.dtheta3.data());
  for (unsigned k = 0; k < count; ++k) {
    const RowSide& side = ctx.sides[k];
    double value = 0.0;
    for (int j = 0; j < nn; ++j) {
      const double slope =
          side.row < s.nclin
              ? ctx.A[static_cast<std::size_t>(j) * s.lda + side.row]
              : ctx.CJAC[static_cast<std::size_t>(j) * s.ldcj + (side.row - s.nclin)];
      if (side.row < s.nclin) value += slope * x[j];
      if (grad != nullptr) grad[k * n + j] = side.sign * slope;
    }
    if (side.row >= s.nclin) value = ctx.C[side.row - s.nclin];
    result[k] = side.sign * (value - side.bound);
  }
}

}  // namespace slsqp_detail

inline SlsqpRun solve_with_slsqp(const SynthesisProblem& problem,
                                 const SlsqpSettings& settings = {}) {
  using slsqp_detail::Context;
  const int npts = problem.size();
  SlsqpRun run;
  Context ctx(setup::ProblemSizes{npts});
  const setup::ProblemSizes& s = ctx.sizes;
  ctx.run = &run;
  ctx.A.assign(static_cast<std::size_t>(s.lda) * s.n, 0.0);
  ctx.BL.assign(s.bound_count(), 0.0);
  ctx.BU.assign(s.bound_count(), 0.0);
  ctx.Y.assign(s.m, 0.0);
  ctx.F.assign(s.m, 0.0);
  ctx.FJAC.assign(static_cast<std::size_t>(s.ldfj) * s.n, 0.0);
  ctx.C.assign(s.ncnln, 0.0);
  ctx.CJAC.assign(static_cast<std::size_t>(s.ldcj) * s.n, 0.0);
  ctx.needc.assign(s.ncnln, 1);
  ctx.dtheta3 = problem.dtheta3;
  setup::fill_bounds(s, setup::working_bounds(problem), ctx.BL, ctx.BU);
  setup::fill_length_rows(s, ctx.A);
  setup::fill_targets(problem.targets, ctx.Y);
  for (int row = 0; row < s.nclin + s.ncnln; ++row) {
    const double lower = ctx.BL[s.n + row], upper = ctx.BU[s.n + row];
    if (has_lower_bound(lower)) ctx.sides.push_back({row, lower, -1.0});
    if (has_upper_bound(upper)) ctx.sides.push_back({row, upper, 1.0});
  }

  nlopt_opt opt = nlopt_create(NLOPT_LD_SLSQP, static_cast<unsigned>(s.n));
  nlopt_set_lower_bounds(opt, ctx.BL.data());
  nlopt_set_upper_bounds(opt, ctx.BU.data());
  nlopt_set_min_objective(opt, slsqp_detail::objective, &ctx);
  const std::vector<double> tolerances(ctx.sides.size(), settings.constraint_tolerance);
  nlopt_add_inequality_mconstraint(opt, static_cast<unsigned>(ctx.sides.size()),
                                   slsqp_detail::constraints, &ctx, tolerances.data());
  nlopt_set_ftol_rel(opt, settings.ftol_rel);
  nlopt_set_xtol_rel(opt, settings.xtol_rel);
  nlopt_set_maxeval(opt, settings.max_evaluations);

  run.X = setup::working_start(problem);
  assembly::reset_starting_pair();
  run.status = nlopt_optimize(opt, run.X.data(), &run.objective);
  nlopt_destroy(opt);

  run.placed = place_design(run.X.data(), problem.dtheta3);
  run.placed.exit_code = run.status;
  run.placed.objective_evaluations = run.objective_calls;
  run.placed.constraint_evaluations = run.constraint_calls;
  run.placed.final_objective = run.objective;
  return run;
}

}  // namespace trelvik::bench
