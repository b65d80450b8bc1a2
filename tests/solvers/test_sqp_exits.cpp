// Every exit code of the SQP solver, each reached by a problem built for it,
// with what the solver must leave at each: the returned point, honest
// success, and a last call-back pass at the returned point.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "solvers/sqp.h"
#include "sqp_test_problems.h"

namespace trelvik {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

sqp::Options quiet() {
  sqp::Options o;
  o.major_print_level = 0;
  return o;
}

Eigen::VectorXd vec(std::initializer_list<double> v) {
  Eigen::VectorXd out(static_cast<Eigen::Index>(v.size()));
  Eigen::Index i = 0;
  for (double d : v) out(i++) = d;
  return out;
}

// Wraps a problem's call-backs to record every call: the points seen by
// each, in order.
struct Recorder {
  std::vector<Eigen::VectorXd> objective_points, constraint_points;
};

sqp::Problem recorded(sqp::Problem p, Recorder& rec) {
  auto res = p.residuals;
  p.residuals = [res, &rec](int& mode, const Eigen::VectorXd& x, Eigen::VectorXd& f,
                            Eigen::MatrixXd& j, bool first) {
    rec.objective_points.push_back(x);
    res(mode, x, f, j, first);
  };
  if (p.constraints) {
    auto con = p.constraints;
    p.constraints = [con, &rec](int& mode, std::span<const int> needc, const Eigen::VectorXd& x,
                                Eigen::VectorXd& c, Eigen::MatrixXd& j, bool first) {
      rec.constraint_points.push_back(x);
      con(mode, needc, x, c, j, first);
    };
  }
  return p;
}

test::TestProblem named(const std::string& name) {
  for (const auto& t : test::standard_problems())
    if (t.name == name) return t;
  ADD_FAILURE() << "no problem " << name;
  return {};
}

sqp::Solution start_at(const test::TestProblem& t) {
  sqp::Solution s;
  s.x = Eigen::Map<const Eigen::VectorXd>(t.x0.data(), t.n);
  return s;
}

// The returned point is where the call-backs were last called, and the
// solution's values belong to it.
void expect_last_pass_at_returned_point(const Recorder& rec, const sqp::Solution& sol) {
  ASSERT_FALSE(rec.objective_points.empty());
  EXPECT_EQ(rec.objective_points.back(), sol.x);
  if (!rec.constraint_points.empty()) {
    EXPECT_EQ(rec.constraint_points.back(), sol.x);
  }
}

TEST(SqpExit, OptimalAtPublishedOptimumWithFiniteValues) {
  const test::TestProblem t = named("HS65");
  Recorder rec;
  sqp::Solution sol = start_at(t);
  const sqp::Summary s = sqp::solve(recorded(t.to_sqp(), rec), quiet(), sol);
  EXPECT_EQ(s.exit_code, sqp::kOptimal);
  EXPECT_EQ(s.message.rfind("converged", 0), 0u) << s.message;
  EXPECT_NEAR(sol.objective, t.optimum, 1e-6);
  EXPECT_TRUE(sol.x.allFinite() && sol.f.allFinite() && sol.c.allFinite());
  EXPECT_EQ(s.objective_calls, static_cast<int>(rec.objective_points.size()));
  EXPECT_EQ(s.constraint_calls, static_cast<int>(rec.constraint_points.size()));
  expect_last_pass_at_returned_point(rec, sol);
}

// A large residual carries a deterministic ripple of relative size 1e-12
// that the Jacobian ignores: close to the optimum the line search cannot
// tell a decrease from the ripple, and with a tolerance below the ripple the
// point is optimal, but not to the requested accuracy.
TEST(SqpExit, OptimalButAccuracyNotAchievedWhenTheObjectiveIsNoisy) {
  sqp::Problem p;
  p.num_variables = 2;
  p.num_residuals = 3;
  p.linear = Eigen::MatrixXd(0, 2);
  p.lower = vec({-10, -10});
  p.upper = vec({10, 10});
  p.target = Eigen::VectorXd::Zero(3);
  p.residuals = [](int&, const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j, bool) {
    const double d = x(1) - 1.0;
    f << std::exp(x(0) - 1.0) - 1.0, d + 0.3 * d * d,
        1e3 + 1e-9 * std::sin(1e9 * (x(0) + 2 * x(1)));
    j << std::exp(x(0) - 1.0), 0, 0, 1 + 0.6 * d, 0, 0;
  };
  sqp::Options o = quiet();
  o.optimality_tolerance = 1e-16;
  o.verify_level = -1;
  sqp::Solution sol;
  sol.x = vec({2.5, -1.5});
  Recorder rec;
  const sqp::Summary s = sqp::solve(recorded(p, rec), o, sol);
  EXPECT_EQ(s.exit_code, sqp::kOptimalLowAccuracy);
  EXPECT_EQ(s.message.rfind("converged to low accuracy", 0), 0u) << s.message;
  EXPECT_LE((sol.x - vec({1.0, 1.0})).norm(), 1e-4);
  expect_last_pass_at_returned_point(rec, sol);
}

TEST(SqpExit, LinearRowsWithoutFeasiblePointStopBeforeAnyCallBack) {
  sqp::Problem p;
  p.num_variables = 2;
  p.num_residuals = 2;
  p.linear = Eigen::MatrixXd(2, 2);
  p.linear << 1, 1, 1, 1;
  p.lower = vec({-5, -5, 3.0, -1e20});
  p.upper = vec({5, 5, 1e20, 1.0});
  p.target = Eigen::VectorXd::Zero(2);
  int calls = 0;
  p.residuals = [&calls](int&, const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j,
                         bool) {
    ++calls;
    f = x;
    j.setIdentity();
  };
  sqp::Solution sol;
  sol.x = vec({0.0, 0.0});
  const sqp::Summary s = sqp::solve(p, quiet(), sol);
  EXPECT_EQ(s.exit_code, sqp::kLinearInfeasible);
  EXPECT_EQ(s.message.rfind("infeasible: no point satisfies", 0), 0u) << s.message;
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(s.objective_calls, 0);
  EXPECT_TRUE(sol.x.allFinite());
  EXPECT_EQ(sol.x.size(), 2);
}

// x1^2 + x2^2 <= -1 has no solution; the violation is smallest at the
// origin, where the linearisation cannot reduce it.
TEST(SqpExit, NonlinearConstraintsWithoutFeasiblePoint) {
  sqp::Problem p;
  p.num_variables = 2;
  p.num_residuals = 2;
  p.num_nonlinear = 1;
  p.linear = Eigen::MatrixXd(0, 2);
  p.lower = vec({-5, -5, -1e20});
  p.upper = vec({5, 5, -1.0});
  p.target = vec({1.0, 2.0});
  p.residuals = [](int&, const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j, bool) {
    f = x;
    j.setIdentity();
  };
  p.constraints = [](int&, std::span<const int>, const Eigen::VectorXd& x, Eigen::VectorXd& c,
                     Eigen::MatrixXd& j, bool) {
    c(0) = x.squaredNorm();
    j.row(0) = 2.0 * x.transpose();
  };
  sqp::Solution sol;
  sol.x = vec({2.0, -1.0});
  Recorder rec;
  const sqp::Summary s = sqp::solve(recorded(p, rec), quiet(), sol);
  EXPECT_EQ(s.exit_code, sqp::kNonlinearInfeasible);
  EXPECT_EQ(s.message.rfind("infeasible:", 0), 0u) << s.message;
  EXPECT_TRUE(sol.x.allFinite());
  EXPECT_GT(s.max_violation, 0.5);
  expect_last_pass_at_returned_point(rec, sol);
}

// Two disjoint discs, |x - a|^2 <= 1 and |x - b|^2 <= 1 with |a - b| = 4,
// and a residual that pulls elsewhere.
sqp::Problem disjoint_discs(const Eigen::Vector2d& target, double weight) {
  sqp::Problem p;
  p.num_variables = 2;
  p.num_residuals = 2;
  p.num_nonlinear = 2;
  p.linear = Eigen::MatrixXd(0, 2);
  p.lower = vec({-20, -20, -1e20, -1e20});
  p.upper = vec({20, 20, 1.0, 1.0});
  p.target = target;
  p.residuals = [weight](int&, const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j,
                         bool) {
    f = weight * x;
    j = weight * Eigen::MatrixXd::Identity(2, 2);
  };
  p.constraints = [](int&, std::span<const int>, const Eigen::VectorXd& x, Eigen::VectorXd& c,
                     Eigen::MatrixXd& j, bool) {
    const Eigen::Vector2d a(-2.0, 0.0), b(2.0, 0.0);
    c << (x - a).squaredNorm(), (x - b).squaredNorm();
    j.row(0) = 2.0 * (x - a).transpose();
    j.row(1) = 2.0 * (x - b).transpose();
  };
  return p;
}

// The linearisations are inconsistent for many iterations (elastic QPs); the
// run must end with exit 3 at a point between the discs, not drift away on
// penalty-sized multiplier estimates.
TEST(SqpExit, DisjointConstraintsEndInfeasibleBetweenThem) {
  sqp::Solution sol;
  sol.x = vec({0.5, 3.0});
  Recorder rec;
  const sqp::Summary s =
      sqp::solve(recorded(disjoint_discs(Eigen::Vector2d(5.0, 7.0), 0.1), rec), quiet(), sol);
  EXPECT_EQ(s.exit_code, sqp::kNonlinearInfeasible);
  EXPECT_EQ(s.message.rfind("infeasible:", 0), 0u) << s.message;
  EXPECT_LE(std::abs(sol.x(0)), 1.0);
  EXPECT_LE(std::abs(sol.x(1)), 1.0);
  EXPECT_TRUE(sol.x.allFinite());
  EXPECT_LT(s.major_iterations, 50);
  expect_last_pass_at_returned_point(rec, sol);
}

// An elastic QP's multipliers are its penalty, not estimates: the solver
// keeps its estimates through elastic iterations. Were it to take them, each
// next QP's first penalty (sized by the estimates) would grow with them, and
// over a long run of elastic QPs the multipliers returned from the last QP
// would reach 1e150 and more; kept, they stay near the penalties the rows'
// violations call for (below 1e17 on these runs).
TEST(SqpExit, ElasticQpsDoNotFeedTheirPenaltiesBack) {
  struct Case {
    Eigen::Vector2d start, target;
    double weight;
  };
  const Case cases[] = {{{0.5, 3.0}, {5.0, 7.0}, 0.1},
                        {{0.5, 3.0}, {5.0, 7.0}, 1.0},
                        {{0.51, -0.13}, {-0.12, -1.64}, 0.1},
                        {{2.81, -0.75}, {-4.63, -3.05}, 1.0},
                        {{-3.2, -3.92}, {3.08, 3.72}, 0.1}};
  for (const Case& c : cases) {
    sqp::Solution sol;
    sol.x = c.start;
    const sqp::Summary s = sqp::solve(disjoint_discs(c.target, c.weight), quiet(), sol);
    SCOPED_TRACE(s.message);
    EXPECT_TRUE(s.exit_code == sqp::kNonlinearInfeasible ||
                s.exit_code == sqp::kMajorIterationLimit);
    EXPECT_LE(std::abs(sol.x(0)), 1.0);
    ASSERT_TRUE(sol.multipliers.allFinite());
    EXPECT_LT(sol.multipliers.cwiseAbs().maxCoeff(), 1e25);
  }
}

TEST(SqpExit, MajorIterationLimitIsHonouredExactly) {
  const test::TestProblem t = named("Rosenbrock");
  for (int limit : {1, 3, 7}) {
    sqp::Options o = quiet();
    o.major_iteration_limit = limit;
    Recorder rec;
    sqp::Solution sol = start_at(t);
    const sqp::Summary s = sqp::solve(recorded(t.to_sqp(), rec), o, sol);
    EXPECT_EQ(s.exit_code, sqp::kMajorIterationLimit) << limit;
    EXPECT_EQ(s.message.rfind("limit: the major iteration limit", 0), 0u) << s.message;
    EXPECT_EQ(s.major_iterations, limit);
    EXPECT_TRUE(sol.x.allFinite());
    EXPECT_LT(sol.objective, 0.5 * (4.4 * 4.4 + 2.2 * 2.2));  // below the start's value
    expect_last_pass_at_returned_point(rec, sol);
  }
}

// A solve that passes its time limit ends after the major iteration in
// progress with exit 4, at a finite point called back last.
TEST(SqpExit, TimeLimitEndsTheSolveAsTheIterationLimitDoes) {
  const test::TestProblem t = named("Rosenbrock");
  sqp::Options o = quiet();
  o.time_limit = 1e-12;
  Recorder rec;
  sqp::Solution sol = start_at(t);
  const sqp::Summary s = sqp::solve(recorded(t.to_sqp(), rec), o, sol);
  EXPECT_EQ(s.exit_code, sqp::kMajorIterationLimit);
  EXPECT_EQ(s.major_iterations, 0);
  EXPECT_TRUE(sol.x.allFinite());
  expect_last_pass_at_returned_point(rec, sol);
}

// The Jacobian has the wrong sign and the check is off: every QP step goes
// uphill, no trial step is accepted, and the start cannot be improved upon.
// The last trial was rejected, so the solver passes once more at the start.
TEST(SqpExit, NoImprovementWhenEveryTrialStepIsRejected) {
  sqp::Problem p;
  p.num_variables = 2;
  p.num_residuals = 2;
  p.linear = Eigen::MatrixXd(0, 2);
  p.lower = vec({-10, -10});
  p.upper = vec({10, 10});
  p.target = Eigen::VectorXd::Zero(2);
  p.residuals = [](int&, const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j, bool) {
    f = x - vec({1.0, 2.0});
    j = -Eigen::MatrixXd::Identity(2, 2);
  };
  sqp::Options o = quiet();
  o.verify_level = -1;
  sqp::Solution sol;
  sol.x = vec({3.0, -1.0});
  Recorder rec;
  const sqp::Summary s = sqp::solve(recorded(p, rec), o, sol);
  EXPECT_EQ(s.exit_code, sqp::kNoImprovement);
  EXPECT_EQ(s.message.rfind("no improvement:", 0), 0u) << s.message;
  EXPECT_EQ(sol.x, vec({3.0, -1.0}));
  EXPECT_EQ(s.major_iterations, 0);
  ASSERT_GE(rec.objective_points.size(), 3u);
  // The pass before the last was a rejected trial elsewhere.
  EXPECT_NE(rec.objective_points[rec.objective_points.size() - 2], sol.x);
  expect_last_pass_at_returned_point(rec, sol);
  EXPECT_EQ(s.objective_calls, static_cast<int>(rec.objective_points.size()));
  EXPECT_NEAR(sol.objective, 0.5 * (4.0 + 9.0), 1e-12);
}

// The same wrong Jacobian with the derivative check on: exit 7 before any
// iteration, X at the start, call-backs passed at the start last.
TEST(SqpExit, LargeDerivativeErrorsFoundAtTheStart) {
  for (bool constraint_wrong : {false, true}) {
    sqp::Problem p;
    p.num_variables = 2;
    p.num_residuals = 2;
    p.num_nonlinear = 1;
    p.linear = Eigen::MatrixXd(0, 2);
    p.lower = vec({-10, -10, -1e20});
    p.upper = vec({10, 10, 4.0});
    p.target = Eigen::VectorXd::Zero(2);
    p.residuals = [constraint_wrong](int&, const Eigen::VectorXd& x, Eigen::VectorXd& f,
                                     Eigen::MatrixXd& j, bool) {
      f << x(0) * x(1), x(1) - 1;
      j << x(1), x(0), 0, 1;
      if (!constraint_wrong) j(0, 1) *= 1.5;
    };
    p.constraints = [constraint_wrong](int&, std::span<const int>, const Eigen::VectorXd& x,
                                       Eigen::VectorXd& c, Eigen::MatrixXd& j, bool) {
      c(0) = x.squaredNorm();
      j.row(0) = 2.0 * x.transpose();
      if (constraint_wrong) j(0, 0) = -j(0, 0);
    };
    sqp::Solution sol;
    sol.x = vec({0.7, 1.3});
    Recorder rec;
    const sqp::Summary s = sqp::solve(recorded(p, rec), quiet(), sol);
    EXPECT_EQ(s.exit_code, sqp::kDerivativeErrors) << constraint_wrong;
    EXPECT_EQ(s.message.rfind("derivative check:", 0), 0u) << s.message;
    EXPECT_EQ(s.major_iterations, 0);
    EXPECT_EQ(sol.x, vec({0.7, 1.3}));
    expect_last_pass_at_returned_point(rec, sol);
  }
}

TEST(SqpExit, InvalidInputLeavesXUntouchedAndCallsNothing) {
  struct Case {
    const char* what;
    int faults;
    std::function<void(sqp::Problem&, sqp::Solution&)> spoil;
  };
  const std::vector<Case> cases = {
      {"lower above upper", 1, [](sqp::Problem& p, sqp::Solution&) { p.lower(1) = 6.0; }},
      {"two rows inconsistent", 2,
       [](sqp::Problem& p, sqp::Solution&) {
         p.lower(0) = 6.0;
         p.upper(2) = -1.0;
         p.lower(2) = 0.0;
       }},
      {"NaN bound", 1, [](sqp::Problem& p, sqp::Solution&) { p.upper(0) = kNaN; }},
      {"NaN start", 1, [](sqp::Problem&, sqp::Solution& s) { s.x(1) = kNaN; }},
      {"infinite target", 1,
       [](sqp::Problem& p, sqp::Solution&) {
         p.target(0) = std::numeric_limits<double>::infinity();
       }},
      {"bounds too short", 1, [](sqp::Problem& p, sqp::Solution&) { p.lower.resize(2); }},
      {"no variables", 1,
       [](sqp::Problem& p, sqp::Solution& s) {
         p.num_variables = 0;
         s.x.resize(0);
       }},
      {"no residual call-back", 1, [](sqp::Problem& p, sqp::Solution&) { p.residuals = {}; }},
  };
  for (const Case& c : cases) {
    const test::TestProblem t = named("HS65");
    sqp::Problem p = t.to_sqp();
    int calls = 0;
    if (p.residuals) {
      auto res = p.residuals;
      p.residuals = [res, &calls](int& mode, const Eigen::VectorXd& x, Eigen::VectorXd& f,
                                  Eigen::MatrixXd& j, bool first) {
        ++calls;
        res(mode, x, f, j, first);
      };
    }
    sqp::Solution sol = start_at(t);
    c.spoil(p, sol);
    const Eigen::VectorXd before = sol.x;
    sqp::Control control;
    control.report_failures = false;
    const sqp::Summary s = sqp::solve(p, quiet(), sol, control);
    EXPECT_EQ(s.exit_code, sqp::kInvalidInput) << c.what;
    EXPECT_EQ(s.message.rfind("invalid input:", 0), 0u) << s.message;
    EXPECT_EQ(s.input_errors, c.faults) << c.what;
    EXPECT_EQ(calls, 0) << c.what;
    ASSERT_EQ(sol.x.size(), before.size()) << c.what;
    for (Eigen::Index j = 0; j < before.size(); ++j) {
      if (std::isnan(before(j))) {
        EXPECT_TRUE(std::isnan(sol.x(j))) << c.what;
      } else {
        EXPECT_EQ(sol.x(j), before(j)) << c.what;
      }
    }
  }
}

TEST(SqpExit, CallBackStopEndsTheSolveWithItsMode) {
  struct Case {
    bool in_constraints;
    int at_call;  // 1-based call of that call-back
    int mode;
  };
  for (const Case c :
       {Case{false, 1, -1}, Case{false, 4, -7}, Case{true, 1, -2}, Case{true, 3, -11}}) {
    const test::TestProblem t = named("HS65");
    sqp::Problem p = t.to_sqp();
    int obj_calls = 0;
    int con_calls = 0;
    int calls_after_stop = 0;
    bool stopped = false;
    auto res = p.residuals;
    p.residuals = [&, res](int& mode, const Eigen::VectorXd& x, Eigen::VectorXd& f,
                           Eigen::MatrixXd& j, bool first) {
      if (stopped) ++calls_after_stop;
      res(mode, x, f, j, first);
      if (!c.in_constraints && ++obj_calls == c.at_call) {
        mode = c.mode;
        stopped = true;
      }
    };
    auto con = p.constraints;
    p.constraints = [&, con](int& mode, std::span<const int> needc, const Eigen::VectorXd& x,
                             Eigen::VectorXd& cv, Eigen::MatrixXd& j, bool first) {
      if (stopped) ++calls_after_stop;
      con(mode, needc, x, cv, j, first);
      if (c.in_constraints && ++con_calls == c.at_call) {
        mode = c.mode;
        stopped = true;
      }
    };
    sqp::Solution sol = start_at(t);
    const sqp::Summary s = sqp::solve(p, quiet(), sol);
    EXPECT_EQ(s.exit_code, c.mode) << c.in_constraints << " " << c.at_call;
    EXPECT_EQ(calls_after_stop, 0);
    EXPECT_EQ(sol.x.size(), 3);
    EXPECT_TRUE(sol.x.allFinite());
    // The returned point satisfies the bounds (the start is projected).
    for (int j = 0; j < 3; ++j) {
      EXPECT_GE(sol.x(j), t.lower[j]);
      EXPECT_LE(sol.x(j), t.upper[j]);
    }
  }
}

// Residuals that turn non-finite on the way to the optimum (x1 > 0.5 while the
// optimum has x1 = 1): never success with a non-finite value, X finite, and
// the last pass at X.
TEST(SqpExit, NonFiniteValuesAreNeverReportedAsSuccess) {
  for (int kind = 0; kind < 3; ++kind) {
    sqp::Problem p;
    p.num_variables = 2;
    p.num_residuals = 2;
    p.num_nonlinear = 1;
    p.linear = Eigen::MatrixXd(0, 2);
    p.lower = vec({-10, -10, -1e20});
    p.upper = vec({10, 10, 50.0});
    p.target = Eigen::VectorXd::Zero(2);
    p.residuals = [kind](int&, const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::MatrixXd& j,
                         bool) {
      f << x(0) - 1, x(1) - 1;
      j.setIdentity();
      if (x(0) > 0.5 && kind == 0) f(0) = kNaN;
      if (x(0) > 0.5 && kind == 1) j(0, 0) = std::numeric_limits<double>::infinity();
    };
    p.constraints = [kind](int&, std::span<const int>, const Eigen::VectorXd& x, Eigen::VectorXd& c,
                           Eigen::MatrixXd& j, bool) {
      c(0) = x.squaredNorm();
      j.row(0) = 2.0 * x.transpose();
      if (x(0) > 0.5 && kind == 2) c(0) = kNaN;
    };
    sqp::Options o = quiet();
    o.verify_level = -1;
    sqp::Solution sol;
    sol.x = vec({-2.0, 3.0});
    Recorder rec;
    const sqp::Summary s = sqp::solve(recorded(p, rec), o, sol);
    EXPECT_NE(s.exit_code, sqp::kOptimal) << kind;
    EXPECT_NE(s.exit_code, sqp::kOptimalLowAccuracy) << kind;
    EXPECT_TRUE(sol.x.allFinite()) << kind;
    EXPECT_TRUE(std::isfinite(sol.objective)) << kind;
    EXPECT_LE(sol.x(0), 0.5) << kind;
    expect_last_pass_at_returned_point(rec, sol);
  }
}

// Call-backs that stop returning finite values after a given number of calls
// end a run at every possible stage (derivative check, line search, just
// after a reset); whatever the exit, the last pass of both call-backs is at
// the returned X and is counted. Some cut-off ends with the major iteration
// limit right after a failed line search.
TEST(SqpLastPass, AtReturnedPointWhereverTheRunEnds) {
  const test::TestProblem t = named("HS27");
  bool saw_limit_after_rejection = false;
  for (int cutoff = 2; cutoff < 40; ++cutoff) {
    sqp::Problem p = t.to_sqp();
    int calls = 0;
    auto res = p.residuals;
    p.residuals = [&calls, cutoff, res](int& mode, const Eigen::VectorXd& x, Eigen::VectorXd& f,
                                        Eigen::MatrixXd& j, bool first) {
      res(mode, x, f, j, first);
      if (++calls > cutoff) f(0) = kNaN;
    };
    Recorder rec;
    sqp::Options o = quiet();
    o.major_iteration_limit = 4;
    sqp::Solution sol = start_at(t);
    const sqp::Summary s = sqp::solve(recorded(p, rec), o, sol);
    EXPECT_GE(s.exit_code, 0) << cutoff;
    EXPECT_NE(s.exit_code, sqp::kOptimal) << cutoff;
    expect_last_pass_at_returned_point(rec, sol);
    EXPECT_EQ(s.objective_calls, static_cast<int>(rec.objective_points.size()));
    EXPECT_EQ(s.constraint_calls, static_cast<int>(rec.constraint_points.size()));
    EXPECT_TRUE(sol.f.allFinite()) << cutoff;
    const std::size_t k = rec.objective_points.size();
    if (s.exit_code == sqp::kMajorIterationLimit && k >= 2 &&
        rec.objective_points[k - 2] != sol.x) {
      saw_limit_after_rejection = true;
    }
  }
  EXPECT_TRUE(saw_limit_after_rejection);
}

// From random starts (some outside the bounds) on every table problem: the
// exit is one of the codes a solve can end with, X is finite and inside its
// bounds, success is only reported at a feasible point, and the values
// returned belong to X.
TEST(SqpRandomStarts, HonestExitsAndReturnedPointInsideTheBounds) {
  std::mt19937 rng(20261231);
  for (const test::TestProblem& t : test::standard_problems()) {
    for (int k = 0; k < 10; ++k) {
      sqp::Solution sol;
      sol.x.resize(t.n);
      for (int j = 0; j < t.n; ++j) {
        const double lo = std::max(t.lower[j], -10.0);
        const double hi = std::min(t.upper[j], 10.0);
        sol.x(j) = std::uniform_real_distribution<double>(lo - 1.0, hi + 1.0)(rng);
      }
      sqp::Options o = quiet();
      o.optimality_tolerance = 1e-8;
      sqp::Control control;
      control.report_failures = false;
      Recorder rec;
      const sqp::Summary s = sqp::solve(recorded(t.to_sqp(), rec), o, sol, control);
      EXPECT_TRUE(s.exit_code == 0 || s.exit_code == 1 || s.exit_code == 3 || s.exit_code == 4 ||
                  s.exit_code == 6)
          << t.name << " start " << k << " exit " << s.exit_code;
      ASSERT_TRUE(sol.x.allFinite()) << t.name;
      for (int j = 0; j < t.n; ++j) {
        EXPECT_GE(sol.x(j), t.lower[j]) << t.name;
        EXPECT_LE(sol.x(j), t.upper[j]) << t.name;
      }
      if (s.exit_code == 0) {
        EXPECT_LE(s.max_violation, 1e-5) << t.name << " start " << k;
      }
      expect_last_pass_at_returned_point(rec, sol);
      Eigen::VectorXd f(t.m);
      Eigen::MatrixXd j(t.m, t.n);
      t.residuals(sol.x, f, j);
      EXPECT_EQ(sol.f, f) << t.name;
    }
  }
}

}  // namespace
}  // namespace trelvik
