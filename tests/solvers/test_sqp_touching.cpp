// Rows that touch their bound without crossing it: c = k (x1 + x2 - 1)^2
// against a bound at or just above zero. The linearisation of such a row
// stops every step half-way to the line x1 + x2 = 1, so a solver that trusts
// it crawls to that line and stops there, short of an answer on the far side.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "solvers/sqp.h"
#include "sqp_test_problems.h"

namespace trelvik {
namespace {

struct TouchingCase {
  std::string name;
  double scale;                // k: the row's size (and its gradient's)
  double lower, upper;         // bounds on the row
  double target;               // residuals x - target, both coordinates
  std::vector<double> x0;      // start
  std::vector<double> answer;  // a minimiser
};

void PrintTo(const TouchingCase& k, std::ostream* os) {
  *os << k.name;
}

test::TestProblem touching_problem(const TouchingCase& k) {
  test::TestProblem t;
  t.name = k.name;
  t.n = 2;
  t.m = 2;
  t.ncnln = 1;
  t.lower = {-10.0, -10.0, k.lower};
  t.upper = {10.0, 10.0, k.upper};
  t.x0 = k.x0;
  const double target = k.target;
  t.residuals = [target](const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j) {
    f << x(0) - target, x(1) - target;
    j << 1, 0, 0, 1;
  };
  const double scale = k.scale;
  t.constraints = [scale](const Eigen::VectorXd& x, Eigen::VectorXd& c, Eigen::MatrixXd& j) {
    const double phi = x(0) + x(1) - 1.0;
    c << scale * phi * phi;
    j << 2.0 * scale * phi, 2.0 * scale * phi;
  };
  return t;
}

class TouchingRow : public ::testing::TestWithParam<TouchingCase> {};

TEST_P(TouchingRow, ReachesTheMinimiser) {
  const TouchingCase& k = GetParam();
  const test::TestProblem t = touching_problem(k);
  sqp::Options o;
  o.optimality_tolerance = 1e-10;
  o.major_print_level = 0;
  sqp::Solution sol;
  sol.x = Eigen::Map<const Eigen::VectorXd>(t.x0.data(), t.n);
  const sqp::Summary s = sqp::solve(t.to_sqp(), o, sol);
  EXPECT_EQ(s.exit_code, 0);
  EXPECT_NEAR(sol.x(0), k.answer[0], 1e-6);
  EXPECT_NEAR(sol.x(1), k.answer[1], 1e-6);
  EXPECT_LE(s.max_violation, 1e-7);
  // The returned values are those of the returned point.
  const double phi = sol.x(0) + sol.x(1) - 1.0;
  EXPECT_DOUBLE_EQ(sol.c(0), k.scale * phi * phi);
  EXPECT_DOUBLE_EQ(sol.f(0), sol.x(0) - k.target);
}

// Beyond: the answer lies across the touching line, where the row holds
// again; the step has to be taken without the row. Gap: the row's bound is
// just above zero, so the band around the line is infeasible and the
// answer, the target's nearest point outside the band, is short of it;
// the step without the row lands in the band and the row must come back.
INSTANTIATE_TEST_SUITE_P(
    Table, TouchingRow,
    ::testing::Values(
        TouchingCase{"BeyondLower", 1.0, 0.0, test::kNone, 2.0, {0.0, 0.0}, {2.0, 2.0}},
        TouchingCase{"BeyondLowerSteep", 1e4, 0.0, test::kNone, 2.0, {0.0, 0.0}, {2.0, 2.0}},
        TouchingCase{"BeyondUpper", -1.0, -test::kNone, 0.0, 2.0, {0.0, 0.0}, {2.0, 2.0}},
        TouchingCase{"GapLower", 1.0, 0.01, test::kNone, 0.5, {-1.0, -1.0}, {0.45, 0.45}},
        TouchingCase{"GapUpper", -1.0, -test::kNone, -0.01, 0.5, {-1.0, -1.0}, {0.45, 0.45}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace trelvik
