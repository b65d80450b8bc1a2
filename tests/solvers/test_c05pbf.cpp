#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "solvers/c05pbf.h"

namespace trelvik {
namespace {

// Residual and Jacobian calls seen by the test systems of one solve.
thread_local int residual_calls = 0;
thread_local int jacobian_calls = 0;
thread_local std::vector<double> last_residual_x;

void count(int iflag, const double* v, int n) {
  if (iflag == 1) {
    ++residual_calls;
    last_residual_x.assign(v, v + n);
  } else if (iflag == 2) {
    ++jacobian_calls;
  }
}

// x^2 = 2, y = x + 1: root (sqrt 2, sqrt 2 + 1).
void quadratic(const int& N, const double* V, double* FVEC, double* FJAC, const int& LDFJAC,
               int& IFLAG) {
  count(IFLAG, V, N);
  if (IFLAG == 1) {
    FVEC[0] = V[0] * V[0] - 2.0;
    FVEC[1] = V[1] - V[0] - 1.0;
  } else if (IFLAG == 2) {
    FJAC[0] = 2.0 * V[0];
    FJAC[1] = -1.0;
    FJAC[LDFJAC] = 0.0;
    FJAC[LDFJAC + 1] = 1.0;
  }
}

// x^2 + 1 = 0 has no real root: the iterates stall at x = 0.
void no_root(const int& N, const double* V, double* FVEC, double* FJAC, const int& /*LDFJAC*/,
             int& IFLAG) {
  count(IFLAG, V, N);
  if (IFLAG == 1) FVEC[0] = V[0] * V[0] + 1.0;
  if (IFLAG == 2) FJAC[0] = 2.0 * V[0];
}

// exp(-x) = 0: every step makes good progress towards a root at infinity.
void receding(const int& N, const double* V, double* FVEC, double* FJAC, const int& /*LDFJAC*/,
              int& IFLAG) {
  count(IFLAG, V, N);
  if (IFLAG == 1) FVEC[0] = std::exp(-V[0]);
  if (IFLAG == 2) FJAC[0] = -std::exp(-V[0]);
}

// As quadratic, but asks to stop at the third residual call.
void stops(const int& N, const double* V, double* FVEC, double* FJAC, const int& LDFJAC,
           int& IFLAG) {
  const int flag = IFLAG;
  quadratic(N, V, FVEC, FJAC, LDFJAC, IFLAG);
  if (flag == 1 && residual_calls == 3) IFLAG = -7;
}

struct Outcome {
  int ifail = 99;
  std::vector<double> x;
  std::vector<double> fvec;
};

constexpr int kDefault = INT_MIN;  // N from x, LDFJAC = N, LWA = N(N+13)/2

Outcome solve(C05pbfFcn fcn, std::vector<double> x, double xtol = 1e-14, int ldfjac = kDefault,
              int lwa = kDefault, int n = kDefault) {
  residual_calls = jacobian_calls = 0;
  last_residual_x.clear();
  Outcome run;
  if (n == kDefault) n = static_cast<int>(x.size());
  if (ldfjac == kDefault) ldfjac = n;
  if (lwa == kDefault) lwa = n * (n + 13) / 2;
  run.x = std::move(x);
  run.fvec.assign(run.x.size() + 1, -1.0);
  std::vector<double> fjac(static_cast<std::size_t>(std::max(ldfjac, 1)) * run.x.size() + 1);
  std::vector<double> wa(static_cast<std::size_t>(std::max(lwa, 1)));
  run.ifail = 1;
  C05PBF(fcn, n, run.x.data(), run.fvec.data(), fjac.data(), ldfjac, xtol, wa.data(), lwa,
         run.ifail);
  return run;
}

TEST(C05pbf, ArgumentErrorsLeaveXUntouchedAndCallNothing) {
  struct Case {
    const char* what;
    int n, ldfjac, lwa;
    double xtol;
  };
  const Case cases[] = {
      {"N < 1", 0, 2, 15, 1e-14},         {"N negative", -1, 2, 15, 1e-14},
      {"LDFJAC < N", 2, 1, 15, 1e-14},    {"XTOL < 0", 2, 2, 15, -1e-14},
      {"LWA too small", 2, 2, 14, 1e-14}, {"several at once", 0, -1, 0, -1.0},
  };
  for (const Case& c : cases) {
    const Outcome run = solve(quadratic, {1.0, 1.0}, c.xtol, c.ldfjac, c.lwa, c.n);
    EXPECT_EQ(run.ifail, 1) << c.what;
    EXPECT_EQ(run.x, (std::vector<double>{1.0, 1.0})) << c.what;
    EXPECT_EQ(residual_calls + jacobian_calls, 0) << c.what;
  }
  // The bounds themselves are valid.
  EXPECT_NE(solve(quadratic, {1.0, 1.0}, 0.0, 2, 15).ifail, 1);
}

TEST(C05pbf, ConvergesWithWideLeadingDimensionAndLargerWorkspace) {
  for (int ldfjac : {2, 5}) {
    const Outcome run = solve(quadratic, {1.0, 1.0}, 1e-14, ldfjac, 40);
    EXPECT_EQ(run.ifail, 0);
    EXPECT_NEAR(run.x[0], std::sqrt(2.0), 1e-14);
    EXPECT_NEAR(run.x[1], std::sqrt(2.0) + 1.0, 1e-14);
    EXPECT_LT(std::fabs(run.fvec[0]), 1e-13);
    EXPECT_EQ(run.fvec[2], -1.0) << "FVEC written past N";
  }
}

TEST(C05pbf, ExitCodes) {
  {
    // The residual-call limit is 100 (N + 1).
    const Outcome run = solve(receding, {0.0});
    EXPECT_EQ(run.ifail, 2);
    EXPECT_EQ(residual_calls, 200);
    EXPECT_GT(run.x[0], 50.0);
    EXPECT_DOUBLE_EQ(run.fvec[0], std::exp(-run.x[0]));
  }
  {
    const Outcome run = solve(no_root, {1.5});
    EXPECT_EQ(run.ifail, 4);
    EXPECT_LT(std::fabs(run.x[0]), 0.1);
    EXPECT_DOUBLE_EQ(run.fvec[0], run.x[0] * run.x[0] + 1.0);
  }
  {
    // XTOL = 0: a root that floating point cannot hit exactly ends in
    // "no further improvement".
    const Outcome run = solve(quadratic, {1.0, 1.0}, 0.0);
    EXPECT_EQ(run.ifail, 3);
    EXPECT_NEAR(run.x[0], std::sqrt(2.0), 1e-15);
  }
  {
    const Outcome run = solve(stops, {1.0, 1.0});
    EXPECT_EQ(run.ifail, -7);
    EXPECT_EQ(residual_calls, 3);
  }
}

// X comes back as the last accepted iterate and FVEC as the residuals there,
// not those of a rejected trial point.
TEST(C05pbf, LeavesLastAcceptedIterateWithItsResiduals) {
  for (C05pbfFcn fcn : {receding, no_root}) {
    const Outcome run = solve(fcn, {1.5});
    ASSERT_NE(run.ifail, 0);
    int iflag = 1;
    double f = 0.0;
    double j = 0.0;
    const int n = 1;
    fcn(n, run.x.data(), &f, &j, n, iflag);
    EXPECT_EQ(run.fvec[0], f);
  }
}

// x^2 = a, y = x + 1 with a and the call counts in the context: two solves
// with their own contexts, and the solve without one, keep apart.
struct Parabola {
  double a = 2.0;
  int residual_calls = 0;
  int jacobian_calls = 0;
};

void parabola(void* context, const int& /*N*/, const double* V, double* FVEC, double* FJAC,
              const int& LDFJAC, int& IFLAG) {
  auto* p = static_cast<Parabola*>(context);
  if (IFLAG == 1) {
    ++p->residual_calls;
    FVEC[0] = V[0] * V[0] - p->a;
    FVEC[1] = V[1] - V[0] - 1.0;
  } else if (IFLAG == 2) {
    ++p->jacobian_calls;
    FJAC[0] = 2.0 * V[0];
    FJAC[1] = -1.0;
    FJAC[LDFJAC] = 0.0;
    FJAC[LDFJAC + 1] = 1.0;
  }
}

TEST(C05pbf, ContextReachesEveryCallAndMatchesThePlainSolve) {
  const Outcome plain = solve(quadratic, {1.0, 1.0});
  ASSERT_EQ(plain.ifail, 0);

  Parabola two;        // a = 2: the plain solve's system
  Parabola four{4.0};  // another root
  std::vector<double> x2 = {1.0, 1.0}, x4 = {1.0, 1.0};
  double fvec[2], fjac[4], wa[15];
  int ifail2 = 1, ifail4 = 1;
  C05PBF(parabola, &two, 2, x2.data(), fvec, fjac, 2, 1e-14, wa, 15, ifail2);
  const std::vector<double> fvec2(fvec, fvec + 2);
  C05PBF(parabola, &four, 2, x4.data(), fvec, fjac, 2, 1e-14, wa, 15, ifail4);

  EXPECT_EQ(ifail2, 0);
  EXPECT_EQ(x2, plain.x);  // the same iterates, to the bit
  EXPECT_EQ(fvec2[0], plain.fvec[0]);
  EXPECT_EQ(two.residual_calls, residual_calls);
  EXPECT_EQ(two.jacobian_calls, jacobian_calls);
  EXPECT_EQ(ifail4, 0);
  EXPECT_NEAR(x4[0], 2.0, 1e-14);
  EXPECT_NEAR(x4[1], 3.0, 1e-14);
  EXPECT_GT(four.residual_calls, 0);

  // Argument errors reach no call-back through either entry.
  Parabola unused;
  int ifail = 1;
  C05PBF(parabola, &unused, 2, x2.data(), fvec, fjac, 1, 1e-14, wa, 15, ifail);
  EXPECT_EQ(ifail, 1);
  EXPECT_EQ(unused.residual_calls + unused.jacobian_calls, 0);
}

}  // namespace
}  // namespace trelvik
