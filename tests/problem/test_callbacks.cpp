#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kinematics/design_vector.h"
#include "kinematics/linkage.h"
#include "problem/callbacks.h"

namespace trelvik::problem {
namespace {

using kinematics::LINKAGE;
constexpr double kPi = std::numbers::pi;
constexpr double kSentinel = -777.0;

void set_start(double theta2, double theta4) {
  LINKAGE().START[0] = theta2;
  LINKAGE().START[1] = theta4;
}

// Thin wrappers over the call-backs for vectors; N = X.size().
struct Objective {
  std::vector<double> F;
  std::vector<double> FJAC;
  int ldfj = 0;
  double jac(int row, int col) const { return FJAC[static_cast<std::size_t>(col) * ldfj + row]; }
};

Objective run_objfun(int mode, const std::vector<double>& X, std::vector<double> user, int m = -1,
                     int ldfj = -1) {
  Objective out;
  if (m < 0) m = 2 * static_cast<int>(user.size());
  out.ldfj = ldfj < 0 ? m : ldfj;
  const int n = static_cast<int>(X.size());
  out.F.assign(static_cast<std::size_t>(m), kSentinel);
  out.FJAC.assign(static_cast<std::size_t>(out.ldfj) * n, kSentinel);
  const int nstate = 0;
  int iuser[1] = {0};
  OBJFUN(mode, m, n, out.ldfj, X.data(), out.F.data(), out.FJAC.data(), nstate, iuser, user.data());
  return out;
}

struct Constraints {
  std::vector<double> C;
  std::vector<double> CJAC;
  int ldcj = 0;
  double jac(int row, int col) const { return CJAC[static_cast<std::size_t>(col) * ldcj + row]; }
};

Constraints run_confun(int mode, const std::vector<double>& X, std::vector<double> user,
                       std::vector<int> needc = {}, int ldcj = -1) {
  Constraints out;
  const int ncnln = 2 * static_cast<int>(user.size());
  if (needc.empty()) needc.assign(static_cast<std::size_t>(ncnln), 1);
  out.ldcj = ldcj < 0 ? ncnln : ldcj;
  const int n = static_cast<int>(X.size());
  out.C.assign(static_cast<std::size_t>(ncnln), kSentinel);
  out.CJAC.assign(static_cast<std::size_t>(out.ldcj) * n, kSentinel);
  const int nstate = 0;
  int iuser[1] = {0};
  CONFUN(mode, ncnln, n, out.ldcj, needc.data(), X.data(), out.C.data(), out.CJAC.data(), nstate,
         iuser, user.data());
  return out;
}

// ---------------------------------------------------------------------------
// Worked calls

TEST(Objfun, WorkedCall) {
  const std::vector<double> X = {3.5, 3.0, 1.0, 2.5, 0.4, 0.3, 0.2, 0.1, -0.2, 0.5};
  set_start(0.3, 1.1);
  const Objective o = run_objfun(2, X, {0.1, 0.6});
  const double f[4] = {2.052112, 2.118353, 2.626846, 2.304827};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(o.F[k], f[k], 1e-6) << k;
  const double row1[10] = {0.131062,  1.100666,  0.399522, -0.908641, 0.696707,
                           -0.717356, -2.826846, 1,        0,         0.320140};
  const double row3[10] = {-0.106195, 0.395232, -0.323718, 0.736238, 0.717356,
                           0.696707,  1.952112, 0,         1,        -0.597776};
  for (int c = 0; c < 10; ++c) {
    EXPECT_NEAR(o.jac(0, c), row1[c], 1e-6) << "row 1 column " << c + 1;
    EXPECT_NEAR(o.jac(2, c), row3[c], 1e-6) << "row 3 column " << c + 1;
  }
  EXPECT_NEAR(LINKAGE().START[0], 0.689828, 1e-6);
  EXPECT_NEAR(LINKAGE().START[1], 1.715541, 1e-6);
}

TEST(Confun, WorkedPoint) {
  const std::vector<double> X = {0.4, 0.1, 0.3, 0.25, 0, 0, 0, 0, 0, 0.5};
  set_start(kPi * 0.25, kPi * 124.0 / 180.0);
  const Constraints c = run_confun(2, X, {0.0});
  EXPECT_NEAR(LINKAGE().START[0], 1.10, 0.005);
  EXPECT_NEAR(LINKAGE().START[1], 1.94, 0.005);
  EXPECT_NEAR(c.C[0], -13.10, 0.005);
  EXPECT_NEAR(c.C[1], 16.90, 0.005);
  const double row_lower[5] = {-36.25, 79.45, 22.04, -105.02, 28.28};
  const double row_upper[5] = {-36.25, 79.45, 122.04, 14.98, 28.28};
  const int cols[5] = {0, 1, 2, 3, 9};
  for (int e = 0; e < 5; ++e) {
    EXPECT_NEAR(c.jac(0, cols[e]), row_lower[e], 0.005) << "column " << cols[e] + 1;
    EXPECT_NEAR(c.jac(1, cols[e]), row_upper[e], 0.005) << "column " << cols[e] + 1;
  }
  for (int col = 4; col < 9; ++col) {
    EXPECT_EQ(c.jac(0, col), 0.0);
    EXPECT_EQ(c.jac(1, col), 0.0);
  }
}

// ---------------------------------------------------------------------------
// Analytic Jacobians against central differences, on both assembly branches
// of linkages of every Grashof type.

// Roots of the loop closure with the rocker angle eliminated, in (-pi, pi].
double closure(const std::vector<double>& X, double t2, double t3) {
  const double x1 = X[0], x2 = X[1], x3 = X[2], x4 = X[3];
  return x1 * x1 + x2 * x2 + x3 * x3 - x4 * x4 + 2 * x2 * x3 * std::cos(t2 - t3) -
         2 * x1 * x2 * std::cos(t2) - 2 * x1 * x3 * std::cos(t3);
}

double denominator(const std::vector<double>& X, double t2, double t3) {
  return X[2] * std::sin(t3 - t2) + X[0] * std::sin(t2);
}

// The crank angle of the branch with sign(D) = branch, when that root lies
// well inside (0, pi) (so the call-backs keep the pair) and is not near a
// dead point.
std::optional<double> branch_root(const std::vector<double>& X, double t3, int branch) {
  constexpr int kSteps = 4000;
  const double scale = X[0] + X[2];
  for (int k = 0; k < kSteps; ++k) {
    double a = -kPi + 2 * kPi * k / kSteps;
    double b = a + 2 * kPi / kSteps;
    double ga = closure(X, a, t3);
    if (ga * closure(X, b, t3) > 0) continue;
    for (int it = 0; it < 100; ++it) {
      const double mid = 0.5 * (a + b);
      const double gm = closure(X, mid, t3);
      if ((gm > 0) == (ga > 0)) {
        a = mid;
        ga = gm;
      } else {
        b = mid;
      }
    }
    const double t2 = 0.5 * (a + b);
    const double d = denominator(X, t2, t3);
    if ((d > 0 ? 1 : -1) != branch) continue;
    if (t2 > 0.15 && t2 < kPi - 0.15 && std::fabs(d) > 0.1 * scale) return t2;
  }
  return std::nullopt;
}

struct FdCase {
  std::string name;
  std::vector<double> X;
  std::vector<double> user;
  double start[2];
};

// Three points 0.04 rad apart on one branch, placed in the caller's frame by
// a turned and shifted ground line.
std::optional<FdCase> find_case(const std::string& name, double ground, double crank,
                                double coupler, double rocker, int branch) {
  std::vector<double> X = {ground, crank, coupler, rocker, 120.0, -60.0, 0.3, 50.0, -20.0, 0.0};
  const std::vector<double> user = {0.0, 0.04, 0.08};
  for (double t3 = 0.0; t3 < 2 * kPi; t3 += 0.01) {
    std::optional<double> roots[3];
    bool all = true;
    for (int i = 0; i < 3 && all; ++i) {
      roots[i] = branch_root(X, t3 + user[i], branch);
      all = roots[i].has_value();
    }
    if (!all) continue;
    X[kinematics::kCouplerRef] = t3;
    const double t2 = *roots[0];
    const double bx = crank * std::cos(t2) + coupler * std::cos(t3) - ground;
    const double by = crank * std::sin(t2) + coupler * std::sin(t3);
    return FdCase{name + (branch > 0 ? "/D>0" : "/D<0"), X, user, {t2, std::atan2(by, bx)}};
  }
  return std::nullopt;
}

std::vector<FdCase> fd_cases() {
  struct Linkage {
    const char* name;
    double ground, crank, coupler, rocker;
    std::vector<int> branches;
  };
  // The Grashof double-rocker closes its D < 0 branch only with the crank
  // below the ground line, where the call-backs exchange the pair.
  const Linkage linkages[] = {
      {"crank-rocker", 400, 100, 300, 250, {1, -1}},
      {"double-crank", 100, 300, 350, 250, {1, -1}},
      {"double-rocker", 300, 250, 100, 350, {1}},
      {"non-Grashof", 100, 100, 200, 150, {1, -1}},
  };
  std::vector<FdCase> cases;
  for (const Linkage& l : linkages) {
    for (int branch : l.branches) {
      std::optional<FdCase> c = find_case(l.name, l.ground, l.crank, l.coupler, l.rocker, branch);
      EXPECT_TRUE(c.has_value()) << l.name << " branch " << branch;
      if (c) cases.push_back(*c);
    }
  }
  return cases;
}

// Central difference of one output vector over design variable k, every
// evaluation starting point 1 from the same pair.
template <typename Eval>
std::vector<double> central_difference(const FdCase& c, int k, Eval eval) {
  const double h = 1e-6 * std::max(1.0, std::fabs(c.X[k]));
  std::vector<double> plus = c.X;
  std::vector<double> minus = c.X;
  plus[k] += h;
  minus[k] -= h;
  set_start(c.start[0], c.start[1]);
  const std::vector<double> fp = eval(plus);
  set_start(c.start[0], c.start[1]);
  const std::vector<double> fm = eval(minus);
  std::vector<double> d(fp.size());
  for (std::size_t r = 0; r < fp.size(); ++r) d[r] = (fp[r] - fm[r]) / (2 * h);
  return d;
}

// Checks every entry against the difference, relative to the row's largest
// entry, so that one wrong sign or a swapped row fails.
template <typename Jac>
void expect_matches(const std::string& what, int rows, Jac analytic,
                    const std::vector<std::vector<double>>& fd) {
  for (int r = 0; r < rows; ++r) {
    double row_scale = 0.0;
    for (const auto& col : fd) row_scale = std::max(row_scale, std::fabs(col[r]));
    for (std::size_t k = 0; k < fd.size(); ++k) {
      EXPECT_NEAR(analytic(r, static_cast<int>(k)), fd[k][r], 1e-6 * row_scale + 1e-9)
          << what << " row " << r + 1 << " column " << k + 1;
    }
  }
}

TEST(Jacobians, MatchCentralDifferencesOnEveryBranch) {
  for (const FdCase& c : fd_cases()) {
    set_start(c.start[0], c.start[1]);
    const Objective o = run_objfun(2, c.X, c.user);
    // The solves stayed on the branch whose roots were found.
    ASSERT_NEAR(LINKAGE().START[0], c.start[0], 1e-9) << c.name;
    set_start(c.start[0], c.start[1]);
    const Constraints con = run_confun(2, c.X, c.user);

    std::vector<std::vector<double>> fd_f, fd_c;
    for (int k = 0; k < 10; ++k) {
      fd_f.push_back(central_difference(
          c, k, [&](const std::vector<double>& x) { return run_objfun(0, x, c.user).F; }));
      fd_c.push_back(central_difference(
          c, k, [&](const std::vector<double>& x) { return run_confun(0, x, c.user).C; }));
    }
    expect_matches(
        "OBJFUN " + c.name, 6, [&](int r, int k) { return o.jac(r, k); }, fd_f);
    expect_matches(
        "CONFUN " + c.name, 6, [&](int r, int k) { return con.jac(r, k); }, fd_c);
  }
}

// ---------------------------------------------------------------------------
// MODE, NEEDC and storage behaviour

const std::vector<double> kWorkedX = {3.5, 3.0, 1.0, 2.5, 0.4, 0.3, 0.2, 0.1, -0.2, 0.5};

TEST(Objfun, ModeSelectsOutputsAndSolvesAlwaysRun) {
  for (int mode : {0, 1, 2, 3, -1}) {
    set_start(0.3, 1.1);
    const Objective o = run_objfun(mode, kWorkedX, {0.1, 0.6}, 4, 6);
    const bool values = mode == 0 || mode == 2;
    const bool jacobian = mode == 1 || mode == 2;
    EXPECT_EQ(o.F[0] != kSentinel, values) << mode;
    EXPECT_EQ(o.F[3] != kSentinel, values) << mode;
    for (int col = 0; col < 10; ++col) {
      for (int row = 0; row < 6; ++row) {
        if (!jacobian) {
          ASSERT_EQ(o.jac(row, col), kSentinel) << mode;
        } else if (row >= 4) {
          ASSERT_EQ(o.jac(row, col), 0.0) << "rows beyond M are cleared";
        }
      }
    }
    if (jacobian) {
      for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(o.jac(row, 7), row < 2 ? 1.0 : 0.0);
        EXPECT_EQ(o.jac(row, 8), row < 2 ? 0.0 : 1.0);
      }
    }
    EXPECT_NEAR(LINKAGE().START[0], 0.689828, 1e-6) << "mode " << mode;
  }
}

TEST(Objfun, OddResidualCountLeavesTheLastUntouched) {
  set_start(0.3, 1.1);
  const Objective o = run_objfun(2, kWorkedX, {0.1, 0.6}, 5, 5);
  EXPECT_NEAR(o.F[0], 2.052112, 1e-6);
  EXPECT_NEAR(o.F[2], 2.626846, 1e-6);  // y of point 1 at NP + 1
  EXPECT_EQ(o.F[4], kSentinel);
  for (int col = 0; col < 10; ++col) EXPECT_EQ(o.jac(4, col), 0.0);
}

TEST(Callbacks, NarrowJacobianReceivesOnlyItsColumns) {
  set_start(0.3, 1.1);
  const Objective full = run_objfun(2, kWorkedX, {0.1, 0.6});
  set_start(0.3, 1.1);
  const Constraints cfull = run_confun(2, kWorkedX, {0.1, 0.6});

  // N = 8: X still holds the ten design variables, FJAC only 8 columns.
  std::vector<double> x(kWorkedX);
  std::vector<double> user = {0.1, 0.6};
  std::vector<double> f(4), fjac(4 * 8, kSentinel);
  int mode = 2;
  const int m = 4, n = 8, ldfj = 4, nstate = 0;
  set_start(0.3, 1.1);
  OBJFUN(mode, m, n, ldfj, x.data(), f.data(), fjac.data(), nstate, nullptr, user.data());
  for (int col = 0; col < 8; ++col) {
    for (int row = 0; row < 4; ++row) EXPECT_EQ(fjac[col * 4 + row], full.jac(row, col));
  }

  std::vector<double> c(4), cjac(4 * 4, kSentinel);
  const int needc[4] = {1, 1, 1, 1};
  const int ncnln = 4, nc = 4, ldcj = 4;
  set_start(0.3, 1.1);
  CONFUN(mode, ncnln, nc, ldcj, needc, x.data(), c.data(), cjac.data(), nstate, nullptr,
         user.data());
  for (int col = 0; col < 4; ++col) {
    for (int row = 0; row < 4; ++row) EXPECT_EQ(cjac[col * 4 + row], cfull.jac(row, col));
  }
}

TEST(Confun, ModeSelectsOutputsAndSolvesAlwaysRun) {
  for (int mode : {0, 1, 2, 3, -1}) {
    set_start(0.3, 1.1);
    const Constraints c = run_confun(mode, kWorkedX, {0.1, 0.6});
    const bool values = mode == 0 || mode == 2;
    const bool gradients = mode == 1 || mode == 2;
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(c.C[j] != kSentinel, values) << mode;
      EXPECT_EQ(c.jac(j, 0) != kSentinel, gradients) << mode;
      EXPECT_EQ(c.jac(j, 5) != kSentinel, gradients) << mode;
    }
    EXPECT_NEAR(LINKAGE().START[0], 0.689828, 1e-6) << "mode " << mode;
  }
}

TEST(Confun, NeedcSelectsConstraintsAndRowsAreRewrittenWhole) {
  // N = 12: columns 11 and 12 belong to no design variable and become 0.
  std::vector<double> X = kWorkedX;
  X.push_back(5.0);
  X.push_back(6.0);
  const std::vector<double> user = {0.1, 0.6, 1.1};
  set_start(0.3, 1.1);
  const Constraints all = run_confun(2, X, user, {}, 7);

  const std::vector<int> needc = {1, 0, -2, 0, 3, 1};
  set_start(0.3, 1.1);
  const Constraints some = run_confun(2, X, user, needc, 7);
  for (int j = 0; j < 6; ++j) {
    if (needc[j] > 0) {
      EXPECT_EQ(some.C[j], all.C[j]) << j;
      for (int col = 0; col < 12; ++col) EXPECT_EQ(some.jac(j, col), all.jac(j, col)) << j;
      for (int col : {4, 5, 6, 7, 8, 10, 11}) EXPECT_EQ(some.jac(j, col), 0.0);
    } else {
      EXPECT_EQ(some.C[j], kSentinel) << j;
      for (int col = 0; col < 12; ++col) EXPECT_EQ(some.jac(j, col), kSentinel) << j;
    }
  }
  // The padding row of CJAC is never written.
  for (int col = 0; col < 12; ++col) EXPECT_EQ(some.jac(6, col), kSentinel);

  // None needed: nothing written, but the solves still move START.
  set_start(0.3, 1.1);
  const Constraints none = run_confun(2, X, user, std::vector<int>(6, 0));
  for (double v : none.C) EXPECT_EQ(v, kSentinel);
  for (double v : none.CJAC) EXPECT_EQ(v, kSentinel);
  EXPECT_NEAR(LINKAGE().START[0], 0.689828, 1e-6);
}

TEST(Callbacks, ExchangedPointUsesTheClosingPairNearestTheExchangedOne) {
  // The branch of 40, 10, 30, 25 at theta3 = 0.5 that closes at theta2 near
  // -2.72 reduces above pi and is exchanged; the exchanged pair does not
  // close (crank and rocker differ), and the nearest pair that does is the
  // other branch's.
  const std::vector<double> X = {40, 10, 30, 25, 5, 2, 0.3, 50, -20, 0.5};
  set_start(-2.7, 2.7);
  const Constraints c = run_confun(2, X, {0.0});
  const double t2 = LINKAGE().START[0];
  ASSERT_NEAR(t2, 1.09699, 1e-4);
  const double d2 = 40.0 * 40.0 + 10.0 * 10.0 - 2.0 * 40.0 * 10.0 * std::cos(t2);
  EXPECT_NEAR(c.C[0], ((25.0 - 30.0) * (25.0 - 30.0) - d2) * 100.0, 1e-8);
  EXPECT_NEAR(c.C[1], ((25.0 + 30.0) * (25.0 + 30.0) - d2) * 100.0, 1e-8);

  set_start(-2.7, 2.7);
  const Objective o = run_objfun(0, X, {0.0});
  const kinematics::Point2 p = kinematics::coupler_point(X.data(), t2, 0.5);
  EXPECT_NEAR(o.F[0], p.x, 1e-9);
  EXPECT_NEAR(o.F[1], p.y, 1e-9);
}

// Two syntheses on two threads share no state: each thread's passes chain
// through its own record and buffers.
TEST(Callbacks, ThreadsDoNotShareState) {
  const std::vector<double> other_x = {400, 100, 300, 250, 120, -60, 0.3, 50, -20, 0.6};
  auto passes = [](const std::vector<double>& X, int repeats) {
    std::vector<double> last;
    set_start(kPi * 0.25, kPi * 124.0 / 180.0);
    for (int r = 0; r < repeats; ++r) {
      const Objective o = run_objfun(2, X, {0.1, 0.0, -0.1});
      const Constraints c = run_confun(2, X, {0.1, 0.0, -0.1});
      last = o.F;
      last.insert(last.end(), c.C.begin(), c.C.end());
      last.push_back(LINKAGE().START[0]);
    }
    return last;
  };
  const std::vector<double> alone_a = passes(kWorkedX, 100);
  const std::vector<double> alone_b = passes(other_x, 100);
  ASSERT_NE(alone_a, alone_b);
  std::vector<double> a, b;
  std::thread ta([&] { a = passes(kWorkedX, 100); });
  std::thread tb([&] { b = passes(other_x, 100); });
  ta.join();
  tb.join();
  EXPECT_EQ(a, alone_a);
  EXPECT_EQ(b, alone_b);
}

}  // namespace
}  // namespace trelvik::problem
