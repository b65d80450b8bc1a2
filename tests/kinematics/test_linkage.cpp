#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "kinematics/linkage.h"

namespace trelvik::kinematics {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = kPi * 2.0;

// Ground, crank, coupler, rocker = 3.5, 3.0, 1.0, 2.5.
void set_lengths(double ground, double crank, double coupler, double rocker) {
  const double X[10] = {ground, crank, coupler, rocker, 0, 0, 0, 0, 0, 0};
  store_lengths(X);
}

// Largest loop-closure residual of (theta2, theta4) at coupler angle theta3.
double loop_closure_error(double theta2, double theta4, double theta3) {
  LINKAGE().ANGLE3 = theta3;
  const double V[2] = {theta2, theta4};
  double fvec[2] = {};
  double fjac[4] = {};
  int iflag = 1;
  FCN(2, V, fvec, fjac, 2, iflag);
  return std::max(std::abs(fvec[0]), std::abs(fvec[1]));
}

TEST(Fcn, ResidualsAndJacobianAtWorkedPoint) {
  set_lengths(3.5, 3.0, 1.0, 2.5);
  LINKAGE().ANGLE3 = 0.9;
  const double V[2] = {0.3, 1.1};
  double fvec[2] = {7.0, 7.0};
  double fjac[4] = {7.0, 7.0, 7.0, 7.0};
  int iflag = 1;
  FCN(2, V, fvec, fjac, 2, iflag);
  EXPECT_NEAR(fvec[0], -1.146371, 1e-6);
  EXPECT_NEAR(fvec[1], -0.558131, 1e-6);
  for (double v : fjac) EXPECT_EQ(v, 7.0);
  EXPECT_EQ(iflag, 1);

  fvec[0] = fvec[1] = 7.0;
  iflag = 2;
  FCN(2, V, fvec, fjac, 2, iflag);
  EXPECT_NEAR(fjac[0], -0.886561, 1e-6);  // (1, 1)
  EXPECT_NEAR(fjac[2], 2.228018, 1e-6);   // (1, 2)
  EXPECT_NEAR(fjac[1], 2.866009, 1e-6);   // (2, 1)
  EXPECT_NEAR(fjac[3], -1.133990, 1e-6);  // (2, 2)
  EXPECT_EQ(fvec[0], 7.0);
  EXPECT_EQ(fvec[1], 7.0);
  EXPECT_EQ(iflag, 2);
}

TEST(Fcn, JacobianHonoursLeadingDimensionAndOtherFlagsWriteNothing) {
  set_lengths(3.5, 3.0, 1.0, 2.5);
  LINKAGE().ANGLE3 = 0.9;
  const double V[2] = {0.3, 1.1};
  double fvec[2] = {7.0, 7.0};
  double fjac[6] = {7.0, 7.0, 7.0, 7.0, 7.0, 7.0};
  for (int flag : {0, 3, -1}) {
    int iflag = flag;
    FCN(2, V, fvec, fjac, 3, iflag);
    EXPECT_EQ(iflag, flag);
    EXPECT_EQ(fvec[0], 7.0);
    for (double v : fjac) EXPECT_EQ(v, 7.0);
  }
  int iflag = 2;
  FCN(2, V, fvec, fjac, 3, iflag);
  EXPECT_NEAR(fjac[0], -0.886561, 1e-6);
  EXPECT_NEAR(fjac[1], 2.866009, 1e-6);
  EXPECT_EQ(fjac[2], 7.0);  // padding row untouched
  EXPECT_NEAR(fjac[3], 2.228018, 1e-6);
  EXPECT_NEAR(fjac[4], -1.133990, 1e-6);
  EXPECT_EQ(fjac[5], 7.0);
}

TEST(ReduceAngle, Cases) {
  struct Case {
    double in;
    double out;
  };
  const Case cases[] = {
      {0.0, kTwoPi},
      {-kTwoPi, kTwoPi},
      {kTwoPi, 0.0},
      {7.0, 7.0 - kTwoPi},
      {-1.0, kTwoPi - 1.0},
      {1.5, 1.5},
      {-7.0, kTwoPi - (7.0 - kTwoPi)},
      {3 * kTwoPi + 0.25, 0.25},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(reduce_angle(c.in, kTwoPi), c.out, 1e-12) << c.in;
  }
  EXPECT_EQ(reduce_angle(0.0, kTwoPi), kTwoPi);  // exactly
  EXPECT_TRUE(std::isnan(reduce_angle(std::numeric_limits<double>::quiet_NaN(), kTwoPi)));
}

TEST(ExchangePair, Cases) {
  double a[2] = {4.0, 1.0};
  EXPECT_TRUE(exchange_pair(a, kPi));
  EXPECT_DOUBLE_EQ(a[0], 1.0 - kPi);
  EXPECT_DOUBLE_EQ(a[1], 4.0 - kPi);

  double at_pi[2] = {kPi, 2.0};
  EXPECT_FALSE(exchange_pair(at_pi, kPi));
  EXPECT_EQ(at_pi[0], kPi);
  EXPECT_EQ(at_pi[1], 2.0);

  // A solved crank angle of 0 reduces to 2pi and is exchanged.
  double from_zero[2] = {reduce_angle(0.0, kTwoPi), 1.0};
  EXPECT_TRUE(exchange_pair(from_zero, kPi));
  EXPECT_DOUBLE_EQ(from_zero[0], 1.0 - kPi);
  EXPECT_DOUBLE_EQ(from_zero[1], kPi);

  double nan_pair[2] = {std::numeric_limits<double>::quiet_NaN(), 1.0};
  EXPECT_FALSE(exchange_pair(nan_pair, kPi));
}

TEST(SolveAccepted, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int ifail;
    double f1, f2;
    bool accepted;
  };
  const Case cases[] = {
      {0, 5.0, -5.0, true},    {2, 5e-13, -5e-13, true},   {4, 1e-12, 0.0, false},
      {4, 0.0, -1e-12, false}, {3, -5e-13, 9.9e-13, true}, {1, nan, 0.0, false},
      {-3, 0.0, nan, false},   {0, nan, nan, true},
  };
  for (const Case& c : cases) {
    const double fvec[2] = {c.f1, c.f2};
    EXPECT_EQ(solve_accepted(c.ifail, fvec), c.accepted) << c.ifail << " " << c.f1 << " " << c.f2;
  }
}

struct Rejections {
  std::vector<int> points;
  static void record(int point, void* context) {
    static_cast<Rejections*>(context)->points.push_back(point);
  }
};

TEST(SolvePositions, TwoPointWorkedExampleChainsFromStart) {
  set_lengths(3.5, 3.0, 1.0, 2.5);
  LINKAGE().START[0] = 0.3;
  LINKAGE().START[1] = 1.1;
  const double theta3[2] = {0.6, 1.1};
  double theta2[2] = {};
  double theta4[2] = {};
  SolveBuffers buffers;
  Rejections rejections;
  PositionSolveOptions options;
  options.on_rejected = &Rejections::record;
  options.context = &rejections;
  solve_positions(theta3, theta2, theta4, buffers, options);
  EXPECT_NEAR(theta2[0], 0.689828, 1e-6);
  EXPECT_NEAR(theta4[0], 1.715541, 1e-6);
  EXPECT_NEAR(theta2[1], 0.547378, 1e-6);
  EXPECT_NEAR(theta4[1], 1.765923, 1e-6);
  EXPECT_TRUE(rejections.points.empty());
  EXPECT_EQ(LINKAGE().START[0], theta2[0]);
  EXPECT_EQ(LINKAGE().START[1], theta4[0]);
  EXPECT_EQ(LINKAGE().ANGLES[0], theta2[1]);
  EXPECT_EQ(LINKAGE().ANGLES[1], theta4[1]);
  EXPECT_EQ(LINKAGE().ANGLE3, 1.1);

  // A second pass starts point 1 from the saved pair and reproduces it.
  solve_positions(theta3, theta2, {}, buffers, options);
  EXPECT_NEAR(theta2[0], 0.689828, 1e-6);
  EXPECT_NEAR(theta2[1], 0.547378, 1e-6);
}

// From a start near the other assembly branch the solve lands on a crank
// angle above pi: the call-backs exchange that pair, the final placement
// keeps it.
TEST(SolvePositions, ExchangeOptionAndStartKeepsTheStoredPair) {
  // Worked linkage of the constraints: 0.4, 0.1, 0.3, 0.25 at theta3 = 0.5.
  const double theta3[1] = {0.5};
  double theta2[1] = {};
  double theta4[1] = {};
  SolveBuffers buffers;

  set_lengths(0.4, 0.1, 0.3, 0.25);
  LINKAGE().START[0] = kPi * 0.25;
  LINKAGE().START[1] = kPi * 124.0 / 180.0;
  solve_positions(theta3, theta2, theta4, buffers, {});
  EXPECT_NEAR(theta2[0], 1.10, 0.01);
  EXPECT_NEAR(theta4[0], 1.94, 0.01);

  // A crank angle solved below zero reduces above pi.
  const double X[10] = {40, 10, 30, 25, 0, 0, 0, 0, 0, 0};
  store_lengths(X);
  // The other assembly branch closes at theta2 near -2.72, theta4 near 2.72.
  LINKAGE().START[0] = -2.7;
  LINKAGE().START[1] = 2.7;
  PositionSolveOptions keep;
  keep.exchange_pairs = false;
  solve_positions(theta3, theta2, theta4, buffers, keep);
  const double kept2 = theta2[0];
  const double kept4 = theta4[0];
  EXPECT_NEAR(kept2, kTwoPi - 2.71842, 1e-4);
  EXPECT_NEAR(kept4, 2.71799, 1e-4);
  EXPECT_EQ(LINKAGE().START[0], kept2);
  EXPECT_EQ(LINKAGE().START[1], kept4);

  // Exchanged, (kept4 - pi, kept2 - pi) does not close (crank 10, rocker 25):
  // the closing pair nearest to it, the other branch, takes its place.
  LINKAGE().START[0] = -2.7;
  LINKAGE().START[1] = 2.7;
  solve_positions(theta3, theta2, theta4, buffers, {});
  EXPECT_NEAR(theta2[0], 1.0970, 1e-4);
  EXPECT_NEAR(theta4[0], 1.9438, 1e-4);
  EXPECT_LT(loop_closure_error(theta2[0], theta4[0], 0.5), 1e-12);
  EXPECT_EQ(LINKAGE().START[0], theta2[0]);  // START holds the pair presented
  EXPECT_EQ(LINKAGE().START[1], theta4[0]);
}

// The exchanged pair (theta4 - pi, theta2 - pi) of a closing pair, and what
// close_pair makes of it, for crank and rocker of different and equal length.
TEST(ClosePair, ExchangedPairsAreMendedOnlyWhereTheyDoNotClose) {
  struct Case {
    const char* what;
    double ground, crank, coupler, rocker;
    double theta3;
    bool mended;
  };
  const Case cases[] = {
      {"crank shorter than rocker", 40, 10, 30, 25, 0.5, true},
      {"crank longer than rocker", 40, 30, 20, 25, 2.0, true},
      {"crank as long as rocker: the exchanged pair closes", 40, 25, 30, 25, 0.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_lengths(c.ground, c.crank, c.coupler, c.rocker);
    // Both closing pairs by the position solve, from either side.
    double roots[2][2];
    for (int k = 0; k < 2; ++k) {
      const double start[2] = {k == 0 ? 1.0 : -2.5, k == 0 ? 2.0 : 2.5};
      const double theta3[1] = {c.theta3};
      double t2[1], t4[1];
      SolveBuffers buffers;
      LINKAGE().START[0] = start[0];
      LINKAGE().START[1] = start[1];
      PositionSolveOptions keep;
      keep.exchange_pairs = false;
      solve_positions(theta3, t2, t4, buffers, keep);
      roots[k][0] = t2[0];
      roots[k][1] = t4[0];
      ASSERT_LT(loop_closure_error(t2[0], t4[0], c.theta3), 1e-12);
    }
    ASSERT_GT(std::abs(std::remainder(roots[0][0] - roots[1][0], kTwoPi)), 1e-3);
    for (const auto& root : roots) {
      double pair[2] = {root[1] - kPi, root[0] - kPi};
      const double exchanged[2] = {pair[0], pair[1]};
      EXPECT_EQ(close_pair(pair, c.theta3), c.mended);
      EXPECT_LT(loop_closure_error(pair[0], pair[1], c.theta3), 1e-12);
      if (!c.mended) {
        EXPECT_EQ(pair[0], exchanged[0]);
        EXPECT_EQ(pair[1], exchanged[1]);
        continue;
      }
      // Within pi of the values replaced, and no farther than either root.
      EXPECT_LE(std::abs(pair[0] - exchanged[0]), kPi);
      EXPECT_LE(std::abs(pair[1] - exchanged[1]), kPi);
      const double chosen = std::hypot(pair[0] - exchanged[0], pair[1] - exchanged[1]);
      for (const auto& other : roots) {
        const double d = std::hypot(std::remainder(other[0] - exchanged[0], kTwoPi),
                                    std::remainder(other[1] - exchanged[1], kTwoPi));
        EXPECT_LE(chosen, d + 1e-12);
      }
    }
  }
  // No pair closes: the pair stays as it was.
  set_lengths(100.0, 1.0, 1.0, 1.0);
  double pair[2] = {0.3, -0.4};
  EXPECT_FALSE(close_pair(pair, 0.2));
  EXPECT_EQ(pair[0], 0.3);
  EXPECT_EQ(pair[1], -0.4);
}

TEST(SolvePositions, UnassemblableLinkageReportsEveryPointAndCarriesOn) {
  // Coupler and rocker far too short to bridge the crank pin and O4.
  set_lengths(10.0, 1.0, 1.0, 1.0);
  LINKAGE().START[0] = 0.5;
  LINKAGE().START[1] = 1.0;
  const double theta3[3] = {0.1, 0.2, 0.3};
  double theta2[3] = {-9, -9, -9};
  SolveBuffers buffers;
  Rejections rejections;
  PositionSolveOptions options;
  options.on_rejected = &Rejections::record;
  options.context = &rejections;
  solve_positions(theta3, theta2, {}, buffers, options);
  EXPECT_EQ(rejections.points, (std::vector<int>{1, 2, 3}));
  for (double t : theta2) EXPECT_NE(t, -9.0);
}

// The loop closure over an explicit loop is FCN over the record, to the bit.
TEST(LoopClosure, MatchesFcnOverTheRecord) {
  set_lengths(3.5, 3.0, 1.0, 2.5);
  LINKAGE().ANGLE3 = 0.9;
  const PositionChain chain = linkage_chain();
  LoopAtAngle loop = loop_at_angle(chain, 0.9);
  const double V[2] = {0.3, 1.1};
  for (const int ldfjac : {2, 3}) {
    for (int flag = 0; flag <= 3; ++flag) {
      double fvec[2][2] = {{7.0, 7.0}, {7.0, 7.0}};
      double fjac[2][6] = {{7, 7, 7, 7, 7, 7}, {7, 7, 7, 7, 7, 7}};
      int flags[2] = {flag, flag};
      FCN(2, V, fvec[0], fjac[0], ldfjac, flags[0]);
      loop_closure(&loop, 2, V, fvec[1], fjac[1], ldfjac, flags[1]);
      for (int k = 0; k < 2; ++k) EXPECT_EQ(fvec[0][k], fvec[1][k]) << flag;
      for (int k = 0; k < 6; ++k) EXPECT_EQ(fjac[0][k], fjac[1][k]) << flag;
      EXPECT_EQ(flags[1], flag);
    }
  }
}

// A pass on a chain of the caller's gives, to the bit, what the same pass on
// the record gives, leaves the chain as the record would be left, and
// touches the record not at all.
TEST(PositionChain, PassMatchesTheRecordsAndLeavesTheRecordAlone) {
  struct Case {
    const char* what;
    double X[10];
    double start[2];
    std::vector<double> theta3;
    bool exchange;
  };
  const Case cases[] = {
      {"worked crank-rocker", {3.5, 3.0, 1.0, 2.5}, {0.3, 1.1}, {0.6, 1.1, 1.4}, true},
      {"exchanged pair mended", {40, 10, 30, 25}, {-2.7, 2.7}, {0.5, 0.6}, true},
      {"no exchange", {40, 10, 30, 25}, {-2.7, 2.7}, {0.5, 0.6}, false},
  };
  for (const Case& c : cases) {
    const std::size_t n = c.theta3.size();
    PositionSolveOptions options;
    options.exchange_pairs = c.exchange;
    SolveBuffers buffers;

    store_lengths(c.X);
    LINKAGE().START[0] = c.start[0];
    LINKAGE().START[1] = c.start[1];
    std::vector<double> theta2(n), theta4(n);
    solve_positions(c.theta3, theta2, theta4, buffers, options);
    const Linkage expected = LINKAGE();

    const Linkage sentinel{7, 7, 7, 7, 7, {7, 7}, {7, 7}};
    LINKAGE() = sentinel;
    PositionChain chain;
    chain.set_lengths(c.X);
    chain.start[0] = c.start[0];
    chain.start[1] = c.start[1];
    std::vector<double> chain2(n), chain4(n);
    solve_positions(chain, c.theta3, chain2, chain4, buffers, options);

    EXPECT_EQ(chain2, theta2) << c.what;
    EXPECT_EQ(chain4, theta4) << c.what;
    EXPECT_EQ(chain.start[0], expected.START[0]) << c.what;
    EXPECT_EQ(chain.start[1], expected.START[1]) << c.what;
    EXPECT_EQ(chain.last[0], expected.ANGLES[0]) << c.what;
    EXPECT_EQ(chain.last[1], expected.ANGLES[1]) << c.what;
    const Linkage& after = LINKAGE();
    EXPECT_EQ(after.R2, 7.0) << c.what;
    EXPECT_EQ(after.ANGLE3, 7.0) << c.what;
    EXPECT_EQ(after.ANGLES[0], 7.0) << c.what;
    EXPECT_EQ(after.START[0], 7.0) << c.what;
    EXPECT_EQ(after.START[1], 7.0) << c.what;
  }
}

// Passes of two chains taken in turn give what each chain gives alone: no
// state leaks from one chain into the other.
TEST(PositionChain, InterleavedChainsKeepTheirOwnStarts) {
  const double crank_rocker[10] = {3.5, 3.0, 1.0, 2.5};
  const double other_branch[10] = {40, 10, 30, 25};
  auto chain_of = [](const double* X, double t2, double t4) {
    PositionChain chain;
    chain.set_lengths(X);
    chain.start[0] = t2;
    chain.start[1] = t4;
    return chain;
  };
  const std::vector<double> theta3a = {0.6, 1.1};
  const std::vector<double> theta3b = {0.5, 0.7};
  SolveBuffers buffers;
  auto passes = [&](PositionChain& chain, const std::vector<double>& theta3, int count) {
    std::vector<double> all;
    for (int k = 0; k < count; ++k) {
      std::vector<double> theta2(theta3.size());
      solve_positions(chain, theta3, theta2, {}, buffers, {});
      all.insert(all.end(), theta2.begin(), theta2.end());
    }
    return all;
  };

  PositionChain alone_a = chain_of(crank_rocker, 0.3, 1.1);
  PositionChain alone_b = chain_of(other_branch, -2.7, 2.7);
  const std::vector<double> expected_a = passes(alone_a, theta3a, 3);
  const std::vector<double> expected_b = passes(alone_b, theta3b, 3);

  PositionChain a = chain_of(crank_rocker, 0.3, 1.1);
  PositionChain b = chain_of(other_branch, -2.7, 2.7);
  std::vector<double> seen_a, seen_b;
  for (int k = 0; k < 3; ++k) {
    const std::vector<double> pa = passes(a, theta3a, 1);
    const std::vector<double> pb = passes(b, theta3b, 1);
    seen_a.insert(seen_a.end(), pa.begin(), pa.end());
    seen_b.insert(seen_b.end(), pb.begin(), pb.end());
  }
  EXPECT_EQ(seen_a, expected_a);
  EXPECT_EQ(seen_b, expected_b);
}

TEST(Linkage, RecordIsPerThread) {
  LINKAGE().R2 = 42.0;
  double seen = -1.0;
  std::thread([&] { seen = LINKAGE().R2; }).join();
  EXPECT_EQ(seen, 0.0);
  EXPECT_EQ(LINKAGE().R2, 42.0);
}

}  // namespace
}  // namespace trelvik::kinematics
