// Sizes, bounds, linear rows and targets of the least-squares problem.
#include <gtest/gtest.h>

#include <vector>

#include "synthesis/problem_setup.h"

namespace trelvik::setup {
namespace {

TEST(ProblemSizes, FollowTheNumberOfTargets) {
  for (int npts : {6, 7, 20, 100}) {
    const ProblemSizes s(npts);
    EXPECT_EQ(s.m, 2 * npts);
    EXPECT_EQ(s.ncnln, 2 * npts);
    EXPECT_EQ(s.ldcj, 2 * npts);
    EXPECT_EQ(s.ldfj, 2 * npts);
    EXPECT_EQ(s.n, 10);
    EXPECT_EQ(s.nclin, 4);
    EXPECT_EQ(s.lda, 4);
    EXPECT_EQ(s.ldr, 10);
    EXPECT_EQ(s.bound_count(), 14 + 2 * npts);
    EXPECT_EQ(s.liwork, 4 * npts + 34);
    EXPECT_EQ(s.lwork, 108 * npts + 484);
  }
  const ProblemSizes six(6);
  EXPECT_EQ(six.liwork, 58);
  EXPECT_EQ(six.lwork, 1132);
  const SolverWorkspace ws(six);
  EXPECT_EQ(ws.BL.size(), 26u);
  EXPECT_EQ(ws.ISTATE.size(), 26u);
  EXPECT_EQ(ws.CLAMDA.size(), 26u);
  EXPECT_EQ(ws.CJAC.size(), 120u);
  EXPECT_EQ(ws.WORK.size(), 1132u);
}

TEST(ProblemSizes, ExtraRowsGrowTheWorkspace) {
  const ProblemSizes s(6, 6, 17);
  EXPECT_EQ(s.nclin, 10);
  EXPECT_EQ(s.lda, 10);
  EXPECT_EQ(s.ncnln, 29);
  EXPECT_EQ(s.ldcj, 29);
  EXPECT_EQ(s.m, 12);
  EXPECT_EQ(s.liwork, 3 * 10 + 10 + 2 * 29);
  EXPECT_EQ(s.lwork, 20 * 10 + 12 * 13 + 2 * 100 + 10 * 10 + 2 * 10 * 29 + 11 * 10 + 21 * 29);
}

TEST(Bounds, FillInOrder) {
  const ProblemSizes s(6);
  DesignBounds b;
  for (int k = 0; k < 10; ++k) {
    b.lower[k] = -1.0 - k;
    b.upper[k] = 1.0 + k;
  }
  std::vector<double> BL(s.bound_count(), 7.0), BU(s.bound_count(), 7.0);
  fill_bounds(s, b, BL, BU);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(BL[k], -1.0 - k);
    EXPECT_EQ(BU[k], 1.0 + k);
  }
  for (int r = 10; r < 14; ++r) {
    EXPECT_EQ(BL[r], -100.0);
    EXPECT_EQ(BU[r], 0.0);
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(BL[14 + i], -1e20);
    EXPECT_EQ(BU[14 + i], 0.0);
    EXPECT_EQ(BL[20 + i], 0.0);
    EXPECT_EQ(BU[20 + i], 1e20);
  }
}

TEST(LengthRows, EachLengthAgainstTheOtherThree) {
  const ProblemSizes s(6);
  std::vector<double> A(s.lda * s.n, 9.0);
  fill_length_rows(s, A);
  auto row_times = [&](int r, const double* x) {
    double v = 0.0;
    for (int k = 0; k < 10; ++k) v += A[k * s.lda + r] * x[k];
    return v;
  };
  const double start[10] = {40, 10, 30, 25, 5, 2, 0.1, 3, 4, 0.5};
  EXPECT_DOUBLE_EQ(row_times(0, start), -25.0);
  EXPECT_DOUBLE_EQ(row_times(1, start), -85.0);
  EXPECT_DOUBLE_EQ(row_times(2, start), -45.0);
  EXPECT_DOUBLE_EQ(row_times(3, start), -55.0);
  const double big[10] = {400, 100, 300, 250, 0, 0, 0, 0, 0, 0};
  EXPECT_DOUBLE_EQ(row_times(0, big), -250.0);  // below the -100 bound
  for (int k = 4; k < 10; ++k) {
    for (int r = 0; r < 4; ++r) EXPECT_EQ(A[k * s.lda + r], 0.0);
  }
}

TEST(Targets, XOfEveryTargetThenY) {
  const std::vector<kinematics::Point2> targets = {{0.1, -0.2}, {0.3, 0.4}, {-0.5, 0.6}};
  std::vector<double> Y(6);
  fill_targets(targets, Y);
  EXPECT_EQ(Y, (std::vector<double>{10, 30, -50, -20, 40, 60}));
}

}  // namespace
}  // namespace trelvik::setup
