// The SQP solver on standard constrained least-squares problems with
// published optima, through its C++ interface.
#include <gtest/gtest.h>

#include "solvers/sqp.h"
#include "sqp_test_problems.h"
#if __has_include(<nlopt.h>)
#include "slsqp_peer.h"
#define TRELVIK_HAVE_SLSQP 1
#endif

namespace trelvik {
namespace {

sqp::Options quiet(double tolerance = 1e-10) {
  sqp::Options o;
  o.optimality_tolerance = tolerance;
  o.major_print_level = 0;
  return o;
}

class StandardProblems : public ::testing::TestWithParam<test::TestProblem> {};

TEST_P(StandardProblems, ReachesPublishedOptimum) {
  const test::TestProblem& t = GetParam();
  sqp::Solution sol;
  sol.x = Eigen::Map<const Eigen::VectorXd>(t.x0.data(), t.n);
  const sqp::Summary s = sqp::solve(t.to_sqp(), quiet(), sol);
  EXPECT_EQ(s.exit_code, 0) << t.name;
  if (t.optimum >= 0.0) {
    EXPECT_NEAR(sol.objective, t.optimum, 1e-6 * (1.0 + t.optimum)) << t.name;
  }
  for (std::size_t j = 0; j < t.solution.size(); ++j)
    EXPECT_NEAR(sol.x(j), t.solution[j], 1e-4 * (1.0 + std::abs(t.solution[j]))) << t.name << j;
  EXPECT_LE(s.max_violation, 1e-7) << t.name;
  EXPECT_EQ(s.final_objective, sol.objective);
  std::printf("%-18s exit %d  major %3d  minor %3d  obj calls %3d  con calls %3d  f = %.10g\n",
              t.name.c_str(), s.exit_code, s.major_iterations, s.minor_iterations,
              s.objective_calls, s.constraint_calls, sol.objective);
}

#ifdef TRELVIK_HAVE_SLSQP
// NLopt's SLSQP on 1/2 |F|^2 with the same constraints: wherever it ends at
// a feasible point, ours ends at least as low (to rounding) and feasible.
TEST_P(StandardProblems, MatchesOrBeatsSlsqp) {
  const test::TestProblem& t = GetParam();
  const test::PeerResult peer = test::solve_with_slsqp(t);
  sqp::Solution sol;
  sol.x = Eigen::Map<const Eigen::VectorXd>(t.x0.data(), t.n);
  const sqp::Summary s = sqp::solve(t.to_sqp(), quiet(), sol);
  ASSERT_EQ(s.exit_code, 0);
  if (peer.status > 0 && peer.max_violation <= 1e-6) {
    EXPECT_LE(sol.objective, peer.objective + 1e-7 * (1.0 + std::abs(peer.objective))) << t.name;
  }
  EXPECT_LE(s.max_violation, 1e-6);
}
#endif

INSTANTIATE_TEST_SUITE_P(Table, StandardProblems, ::testing::ValuesIn(test::standard_problems()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace trelvik
