// The dense active-set QP on small problems with known solutions: the point,
// the multipliers' signs and stationarity, warm starts and the elastic form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "solvers/qp.h"

namespace trelvik {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct QpCase {
  std::string name;
  qp::Problem problem;
  Eigen::VectorXd start;
  Eigen::VectorXd solution;
};

Eigen::VectorXd vec(std::initializer_list<double> v) {
  Eigen::VectorXd out(static_cast<Eigen::Index>(v.size()));
  Eigen::Index i = 0;
  for (double d : v) out(i++) = d;
  return out;
}

std::vector<QpCase> cases() {
  std::vector<QpCase> out;
  {  // Nearest point of a box: two bounds active, one free.
    QpCase c{"BoundsOnly", {}, vec({0.5, 0.5, 0.5}), vec({1.0, 0.0, 0.5})};
    c.problem.hessian = Eigen::MatrixXd::Identity(3, 3);
    c.problem.gradient = -vec({2.0, -1.0, 0.5});
    c.problem.rows = Eigen::MatrixXd::Identity(3, 3);
    c.problem.lower = vec({0, 0, 0});
    c.problem.upper = vec({1, 1, 1});
    out.push_back(c);
  }
  {  // Minimum norm on a plane.
    QpCase c{"Equality", {}, vec({3.0, 0.0, 0.0}), vec({1.0, 1.0, 1.0})};
    c.problem.hessian = Eigen::MatrixXd::Identity(3, 3);
    c.problem.gradient = Eigen::VectorXd::Zero(3);
    c.problem.rows = Eigen::MatrixXd::Ones(1, 3);
    c.problem.lower = vec({3.0});
    c.problem.upper = vec({3.0});
    out.push_back(c);
  }
  {  // Three rows meet at the solution of a 2-variable problem, one of them
     // given twice: a degenerate vertex.
    QpCase c{"Degenerate", {}, vec({0.0, 0.0}), vec({1.0, 1.0})};
    c.problem.hessian = Eigen::MatrixXd::Identity(2, 2);
    c.problem.gradient = -vec({2.0, 2.0});
    c.problem.rows.resize(4, 2);
    c.problem.rows << 1, 0, 0, 1, 1, 1, 1, 1;
    c.problem.lower = vec({-kInf, -kInf, -kInf, -kInf});
    c.problem.upper = vec({1, 1, 2, 2});
    out.push_back(c);
  }
  {  // A general positive definite H with a mix of rows; the solution lies on
     // the row x1 + x2 >= 2 only (checked by KKT below).
    QpCase c{"Coupled", {}, vec({2.0, 2.0, 0.0}), vec({1.0, 1.0, 0.0})};
    c.problem.hessian.resize(3, 3);
    c.problem.hessian << 4, 1, 0, 1, 4, 0, 0, 0, 1;
    c.problem.gradient = Eigen::VectorXd::Zero(3);
    c.problem.rows.resize(2, 3);
    c.problem.rows << 1, 1, 0, 0, 0, 1;
    c.problem.lower = vec({2.0, -1.0});
    c.problem.upper = vec({kInf, 1.0});
    out.push_back(c);
  }
  return out;
}

// First-order conditions: feasibility, multipliers of the right sign on the
// active side only, and g + H x = rows' * multipliers.
void expect_kkt(const qp::Problem& p, const qp::Result& r) {
  const Eigen::VectorXd ax = p.rows * r.x;
  for (Eigen::Index i = 0; i < ax.size(); ++i) {
    EXPECT_GE(ax(i), p.lower(i) - 1e-9) << i;
    EXPECT_LE(ax(i), p.upper(i) + 1e-9) << i;
    const double mu = r.multipliers(i);
    if (mu > 1e-12) {
      EXPECT_NEAR(ax(i), p.lower(i), 1e-9) << i;
    }
    if (mu < -1e-12) {
      EXPECT_NEAR(ax(i), p.upper(i), 1e-9) << i;
    }
  }
  const Eigen::VectorXd residual =
      p.gradient + p.hessian * r.x - p.rows.transpose() * r.multipliers;
  EXPECT_LE(residual.lpNorm<Eigen::Infinity>(), 1e-9);
}

class QpTable : public ::testing::TestWithParam<QpCase> {};

TEST_P(QpTable, ReachesKnownSolutionWithConsistentMultipliers) {
  const QpCase& c = GetParam();
  const qp::Result r = qp::solve(c.problem, c.start, {}, qp::Options{});
  ASSERT_EQ(r.status, qp::Status::kOptimal);
  EXPECT_LE((r.x - c.solution).lpNorm<Eigen::Infinity>(), 1e-10) << r.x.transpose();
  expect_kkt(c.problem, r);

  // Warm start from the final working set: no further minor iterations
  // beyond confirming the multipliers.
  const qp::Result again = qp::solve(c.problem, r.x, r.working, qp::Options{});
  ASSERT_EQ(again.status, qp::Status::kOptimal);
  EXPECT_LE(again.iterations, 1);
  EXPECT_LE((again.x - c.solution).lpNorm<Eigen::Infinity>(), 1e-10);
}

INSTANTIATE_TEST_SUITE_P(Cases, QpTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(Qp, BoundsOnlyMultiplierSigns) {
  const QpCase c = cases()[0];
  const qp::Result r = qp::solve(c.problem, c.start, {}, qp::Options{});
  EXPECT_NEAR(r.multipliers(0), -1.0, 1e-12);  // upper side active
  EXPECT_NEAR(r.multipliers(1), 1.0, 1e-12);   // lower side active
  EXPECT_EQ(r.multipliers(2), 0.0);
  EXPECT_EQ(r.working[0], qp::Side::kUpper);
  EXPECT_EQ(r.working[1], qp::Side::kLower);
  EXPECT_EQ(r.working[2], qp::Side::kFree);
}

TEST(Qp, InfeasibleStartIsReported) {
  QpCase c = cases()[0];
  const qp::Result r = qp::solve(c.problem, vec({2.0, 0.5, 0.5}), {}, qp::Options{});
  EXPECT_EQ(r.status, qp::Status::kInfeasibleStart);
}

TEST(Qp, IterationLimitIsHonoured) {
  const QpCase c = cases()[0];
  qp::Options o;
  o.iteration_limit = 1;
  const qp::Result r = qp::solve(c.problem, c.start, {}, o);
  EXPECT_EQ(r.status, qp::Status::kIterationLimit);
  EXPECT_LE(r.iterations, 1);
}

// Beale's linear program that cycles the simplex method, in coordinates
// x = T y chosen so that this method's own choices (the largest multiplier
// leaves, the row with the largest normalised rate blocks) follow Beale's
// cycle: six rows meet at y = 0, every step there has length zero, and the
// working set comes back to where it started. Only the switch to Bland's rule
// after repeated zero steps breaks the cycle; the QP must then reach Beale's
// optimum, x = (1, 0, 1, 0), as an LP vertex (H is too small to move it).
TEST(Qp, DegenerateVertexCycleIsBroken) {
  Eigen::MatrixXd beale_rows(7, 4);  // rows * x <= upper; the first four are x >= 0
  beale_rows << -1, 0, 0, 0,         //
      0, -1, 0, 0,                   //
      0, 0, -1, 0,                   //
      0, 0, 0, -1,                   //
      0.25, -8, -1, 9,               //
      0.5, -12, -0.5, 3,             //
      0, 0, 1, 0;
  const Eigen::VectorXd beale_cost = vec({-0.75, 20, -0.5, 6});
  Eigen::MatrixXd t(4, 4);
  t << 1.33, 0.25, 0.08, 0.22,  //
      0.12, 0.13, 0.0, 0.63,    //
      0.05, 0.05, 0.29, 0.37,   //
      0.13, 0.07, -0.03, 0.59;

  qp::Problem p;
  p.hessian = 1e-6 * Eigen::MatrixXd::Identity(4, 4);
  p.gradient = t.transpose() * beale_cost;
  p.rows = beale_rows * t;
  p.lower = Eigen::VectorXd::Constant(7, -kInf);
  p.upper = vec({0, 0, 0, 0, 0, 0, 1});
  const std::vector<qp::Side> bounds_held(4, qp::Side::kUpper);

  const qp::Result r = qp::solve(p, Eigen::VectorXd::Zero(4), bounds_held, qp::Options{});
  ASSERT_EQ(r.status, qp::Status::kOptimal) << r.iterations << " iterations";
  const Eigen::VectorXd x = t * r.x;
  EXPECT_LE((x - vec({1, 0, 1, 0})).lpNorm<Eigen::Infinity>(), 1e-12) << x.transpose();
  expect_kkt(p, r);
}

// Elastic rows: a consistent set is solved exactly; an inconsistent one
// (x1 >= 1 elastic against the bound x1 <= -1) ends elastic, with the
// violation that remains.
TEST(QpElastic, ConsistentAndInconsistentRows) {
  qp::Problem p;
  p.hessian = Eigen::MatrixXd::Identity(2, 2);
  p.gradient = Eigen::VectorXd::Zero(2);
  p.rows.resize(2, 2);
  p.rows << 1, 0, 1, 1;
  p.lower = vec({-kInf, 1.0});
  p.upper = vec({kInf, kInf});
  const std::vector<bool> elastic{false, true};
  const qp::ElasticResult ok = qp::solve_elastic(p, vec({0, 0}), elastic, {}, qp::Options{}, 1.0);
  EXPECT_FALSE(ok.elastic);
  EXPECT_LE((ok.qp.x - vec({0.5, 0.5})).norm(), 1e-8);
  EXPECT_LE(ok.violation, 1e-8);

  p.rows << 1, 0, 1, 0;
  p.upper(0) = -1.0;
  const qp::ElasticResult bad = qp::solve_elastic(p, vec({-1, 0}), elastic, {}, qp::Options{}, 1.0);
  EXPECT_TRUE(bad.elastic);
  EXPECT_NEAR(bad.qp.x(0), -1.0, 1e-9);  // the hard bound holds
  EXPECT_NEAR(bad.violation, 2.0, 1e-6);
  EXPECT_GE(bad.solves, 2);
}

// The slack of every elastic row violated at the start, as a variable of the
// QP with the penalty gamma * s + 1/2 delta s^2: the plain form of the
// elastic problem that solve_elastic solves without the slack variables.
Eigen::VectorXd slack_variable_minimiser(const qp::Problem& p, const Eigen::VectorXd& start,
                                         double gamma) {
  const int n = static_cast<int>(p.hessian.rows());
  const int m = static_cast<int>(p.rows.rows());
  const Eigen::VectorXd ax = p.rows * start;
  std::vector<int> violated;
  for (int i = 0; i < m; ++i) {
    if (qp::row_violation(ax(i), p.lower(i), p.upper(i)) > 1e-12) violated.push_back(i);
  }
  const int ns = static_cast<int>(violated.size());
  const double delta = p.hessian.diagonal().mean();
  qp::Problem aug;
  aug.hessian = Eigen::MatrixXd::Zero(n + ns, n + ns);
  aug.hessian.topLeftCorner(n, n) = p.hessian;
  aug.hessian.bottomRightCorner(ns, ns) = delta * Eigen::MatrixXd::Identity(ns, ns);
  aug.gradient = Eigen::VectorXd::Constant(n + ns, gamma);
  aug.gradient.head(n) = p.gradient;
  aug.rows = Eigen::MatrixXd::Zero(m + ns, n + ns);
  aug.rows.topLeftCorner(m, n) = p.rows;
  aug.lower = Eigen::VectorXd::Zero(m + ns);
  aug.upper = Eigen::VectorXd::Constant(m + ns, kInf);
  aug.lower.head(m) = p.lower;
  aug.upper.head(m) = p.upper;
  Eigen::VectorXd x = Eigen::VectorXd::Zero(n + ns);
  x.head(n) = start;
  for (int j = 0; j < ns; ++j) {
    const int i = violated[j];
    const double norm = p.rows.row(i).norm();
    const bool below = ax(i) < p.lower(i);
    aug.rows(i, n + j) = below ? norm : -norm;
    aug.rows(m + j, n + j) = 1.0;
    x(n + j) = qp::row_violation(ax(i), p.lower(i), p.upper(i)) / norm;
  }
  return qp::solve(aug, x, {}, qp::Options{}).x.head(n);
}

// Random problems with many violated elastic rows against hard bounds, some
// consistent and some not: the same minimiser as the slack-variable form at
// the penalty the solve ended with, and multipliers that satisfy
// g + H x = rows' * multipliers.
TEST(QpElastic, MatchesSlackVariableForm) {
  std::srand(7);
  int consistent = 0;
  int inconsistent = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 3;
    const int rows = 30;
    qp::Problem p;
    const Eigen::MatrixXd b = Eigen::MatrixXd::Random(n, n);
    p.hessian = b * b.transpose() + 0.1 * Eigen::MatrixXd::Identity(n, n);
    p.gradient = Eigen::VectorXd::Random(n);
    p.rows.resize(n + rows, n);
    p.rows.topRows(n).setIdentity();
    p.rows.bottomRows(rows).setRandom();
    p.lower.resize(n + rows);
    p.upper.resize(n + rows);
    p.lower.head(n).setConstant(-1.0);
    p.upper.head(n).setConstant(1.0);
    std::vector<bool> elastic(n + rows, true);
    for (int i = 0; i < n; ++i) elastic[i] = false;
    // Even trials: every row holds at a point of the box, most of them not
    // at zero. Odd trials: rows far out, some beyond the reach of the box.
    const Eigen::VectorXd inside = 0.8 * Eigen::VectorXd::Random(n);
    for (int i = n; i < n + rows; ++i) {
      const double value =
          trial % 2 == 0 ? p.rows.row(i).dot(inside) : 3.0 * Eigen::VectorXd::Random(1)(0);
      const bool above_zero = value > 0.0;
      p.lower(i) = above_zero ? value - 0.01 : -kInf;
      p.upper(i) = above_zero ? kInf : value + 0.01;
      if (i % 5 == 0) {  // a few two-sided rows
        p.lower(i) = value - 0.01;
        p.upper(i) = value + 0.01;
      }
    }
    const Eigen::VectorXd start = Eigen::VectorXd::Zero(n);
    const qp::ElasticResult r = qp::solve_elastic(p, start, elastic, {}, qp::Options{}, 1.0);
    ASSERT_EQ(r.qp.status, qp::Status::kOptimal) << trial;
    const double gamma = std::pow(100.0, static_cast<double>(r.resolve_iterations.size()));
    const Eigen::VectorXd expected = slack_variable_minimiser(p, start, gamma);
    EXPECT_LE((r.qp.x - expected).norm(), 1e-7) << trial;
    EXPECT_LE((p.rows.transpose() * r.qp.multipliers - (p.gradient + p.hessian * r.qp.x)).norm(),
              1e-6 * (1.0 + gamma))
        << trial;
    ++(r.elastic ? inconsistent : consistent);
  }
  EXPECT_GT(consistent, 0);
  EXPECT_GT(inconsistent, 0);
}

}  // namespace
}  // namespace trelvik
