// NLopt's SLSQP on a test problem, minimising 1/2 |F(x)|^2 with the same
// bounds, linear rows and nonlinear constraints: the peer our solver is
// checked and measured against.
#pragma once

#include <nlopt.h>

#include <Eigen/Dense>
#include <algorithm>
#include <vector>

#include "sqp_test_problems.h"

namespace trelvik::test {

struct PeerResult {
  nlopt_result status = NLOPT_FAILURE;
  std::vector<double> x;
  double objective = 0.0;
  int objective_calls = 0;   // objective evaluations (value and gradient)
  int constraint_calls = 0;  // evaluations of the constraint set
  double max_violation = 0.0;
};

namespace peer_detail {

// One side of one row, as g(x) <= 0 (or = 0): sign * (row(x) - bound).
struct RowSide {
  int row = 0;  // index among linear then nonlinear rows
  double bound = 0.0;
  double sign = 1.0;
};

struct Context {
  const TestProblem* problem = nullptr;
  std::vector<RowSide> inequalities, equalities;
  PeerResult* result = nullptr;
  Eigen::VectorXd c;
  Eigen::MatrixXd cjac;
};

// Values and gradients of all linear and nonlinear rows at x.
inline void rows_at(Context& ctx, const double* x, Eigen::VectorXd& v, Eigen::MatrixXd& jac) {
  const TestProblem& t = *ctx.problem;
  const Eigen::Map<const Eigen::VectorXd> xv(x, t.n);
  const int nclin = static_cast<int>(t.a.rows());
  v.resize(nclin + t.ncnln);
  jac.resize(nclin + t.ncnln, t.n);
  if (nclin > 0) {
    v.head(nclin) = t.a * xv;
    jac.topRows(nclin) = t.a;
  }
  if (t.ncnln > 0) {
    Eigen::VectorXd c(t.ncnln);
    Eigen::MatrixXd cj(t.ncnln, t.n);
    t.constraints(xv, c, cj);
    v.tail(t.ncnln) = c;
    jac.bottomRows(t.ncnln) = cj;
  }
}

inline void sides(unsigned count, double* out, unsigned n, const double* x, double* grad,
                  void* data, bool equality) {
  auto& ctx = *static_cast<Context*>(data);
  const auto& list = equality ? ctx.equalities : ctx.inequalities;
  if (!equality) ++ctx.result->constraint_calls;
  rows_at(ctx, x, ctx.c, ctx.cjac);
  for (unsigned k = 0; k < count; ++k) {
    const RowSide& r = list[k];
    out[k] = r.sign * (ctx.c(r.row) - r.bound);
    if (grad != nullptr)
      for (unsigned j = 0; j < n; ++j) grad[k * n + j] = r.sign * ctx.cjac(r.row, j);
  }
}

}  // namespace peer_detail

inline PeerResult solve_with_slsqp(const TestProblem& t, int max_evaluations = 2000) {
  using peer_detail::Context;
  PeerResult res;
  Context ctx;
  ctx.problem = &t;
  ctx.result = &res;
  const int nclin = static_cast<int>(t.a.rows());
  for (int i = 0; i < nclin + t.ncnln; ++i) {
    const double l = t.lower[t.n + i];
    const double u = t.upper[t.n + i];
    if (l == u) {
      ctx.equalities.push_back({i, l, 1.0});
      continue;
    }
    if (has_lower_bound(l)) ctx.inequalities.push_back({i, l, -1.0});
    if (has_upper_bound(u)) ctx.inequalities.push_back({i, u, 1.0});
  }

  nlopt_opt opt = nlopt_create(NLOPT_LD_SLSQP, static_cast<unsigned>(t.n));
  std::vector<double> lb(t.n), ub(t.n);
  for (int j = 0; j < t.n; ++j) {
    lb[j] = has_lower_bound(t.lower[j]) ? t.lower[j] : -HUGE_VAL;
    ub[j] = has_upper_bound(t.upper[j]) ? t.upper[j] : HUGE_VAL;
  }
  nlopt_set_lower_bounds(opt, lb.data());
  nlopt_set_upper_bounds(opt, ub.data());
  nlopt_set_min_objective(
      opt,
      [](unsigned n, const double* x, double* grad, void* data) {
        auto& c = *static_cast<Context*>(data);
        const TestProblem& p = *c.problem;
        ++c.result->objective_calls;
        Eigen::VectorXd f(p.m);
        Eigen::MatrixXd j(p.m, p.n);
        p.residuals(Eigen::Map<const Eigen::VectorXd>(x, n), f, j);
        if (grad != nullptr) Eigen::Map<Eigen::VectorXd>(grad, n) = j.transpose() * f;
        return 0.5 * f.squaredNorm();
      },
      &ctx);
  const std::vector<double> tol_i(ctx.inequalities.size(), 1e-10);
  const std::vector<double> tol_e(ctx.equalities.size(), 1e-10);
  if (!ctx.inequalities.empty()) {
    nlopt_add_inequality_mconstraint(
        opt, static_cast<unsigned>(ctx.inequalities.size()),
        [](unsigned m, double* r, unsigned n, const double* x, double* g, void* d) {
          peer_detail::sides(m, r, n, x, g, d, false);
        },
        &ctx, tol_i.data());
  }
  if (!ctx.equalities.empty()) {
    nlopt_add_equality_mconstraint(
        opt, static_cast<unsigned>(ctx.equalities.size()),
        [](unsigned m, double* r, unsigned n, const double* x, double* g, void* d) {
          peer_detail::sides(m, r, n, x, g, d, true);
        },
        &ctx, tol_e.data());
  }
  nlopt_set_ftol_rel(opt, 1e-12);
  nlopt_set_xtol_rel(opt, 1e-10);
  nlopt_set_maxeval(opt, max_evaluations);

  res.x.resize(t.n);
  for (int j = 0; j < t.n; ++j) res.x[j] = std::clamp(t.x0[j], t.lower[j], t.upper[j]);
  double f = 0.0;
  res.status = nlopt_optimize(opt, res.x.data(), &f);
  nlopt_destroy(opt);
  if (ctx.inequalities.empty() && ctx.equalities.empty()) res.constraint_calls = 0;
  res.objective = f;

  Eigen::VectorXd v;
  Eigen::MatrixXd jac;
  peer_detail::rows_at(ctx, res.x.data(), v, jac);
  for (int j = 0; j < t.n; ++j)
    res.max_violation = std::max({res.max_violation, t.lower[j] - res.x[j], res.x[j] - t.upper[j]});
  for (int i = 0; i < v.size(); ++i) {
    const double l = t.lower[t.n + i];
    const double u = t.upper[t.n + i];
    if (has_lower_bound(l)) res.max_violation = std::max(res.max_violation, l - v(i));
    if (has_upper_bound(u)) res.max_violation = std::max(res.max_violation, v(i) - u);
  }
  return res;
}

}  // namespace trelvik::test
