#include "synthesis/problem_setup.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "solvers/solver_conventions.h"

namespace trelvik::setup {

namespace {

constexpr int kLengthRows = 4;
// Fill of every bound before the specific entries are set; the length rows
// keep it as their lower bound.
constexpr double kInitialBound = 100.0;

}  // namespace

ProblemSizes::ProblemSizes(int npts_, int extra_linear, int extra_nonlinear)
    : npts(npts_),
      m(2 * npts_),
      nclin(kLengthRows + extra_linear),
      ncnln(2 * npts_ + extra_nonlinear),
      lda(nclin),
      ldcj(ncnln),
      ldfj(m),
      ldr(n),
      liwork(static_cast<int>(required_liwork(n, nclin, ncnln))),
      lwork(static_cast<int>(required_lwork(m, n, nclin, ncnln))) {}

SolverWorkspace::SolverWorkspace(const ProblemSizes& s)
    : A(static_cast<std::size_t>(s.lda) * s.n),
      BL(static_cast<std::size_t>(s.bound_count())),
      BU(static_cast<std::size_t>(s.bound_count())),
      Y(static_cast<std::size_t>(s.m)),
      ISTATE(static_cast<std::size_t>(s.bound_count())),
      C(static_cast<std::size_t>(s.ncnln)),
      CJAC(static_cast<std::size_t>(s.ldcj) * s.n),
      F(static_cast<std::size_t>(s.m)),
      FJAC(static_cast<std::size_t>(s.ldfj) * s.n),
      CLAMDA(static_cast<std::size_t>(s.bound_count())),
      R(static_cast<std::size_t>(s.ldr) * s.n),
      IWORK(static_cast<std::size_t>(s.liwork)),
      WORK(static_cast<std::size_t>(s.lwork)) {}

void fill_bounds(const ProblemSizes& s, const DesignBounds& bounds, std::span<double> BL,
                 std::span<double> BU) {
  assert(BL.size() >= static_cast<std::size_t>(s.bound_count()));
  assert(BU.size() >= static_cast<std::size_t>(s.bound_count()));
  std::fill_n(BL.begin(), s.bound_count(), -kInitialBound);
  std::fill_n(BU.begin(), s.bound_count(), kInitialBound);
  std::copy(bounds.lower.begin(), bounds.lower.end(), BL.begin());
  std::copy(bounds.upper.begin(), bounds.upper.end(), BU.begin());
  for (int r = 0; r < kLengthRows; ++r) BU[s.n + r] = 0.0;
  const int assembly = s.n + s.nclin;
  for (int i = 0; i < s.npts; ++i) {
    BL[assembly + i] = -kNoBound;  // (X4 - X3)^2 <= d^2
    BU[assembly + i] = 0.0;
    BL[assembly + s.npts + i] = 0.0;  // d^2 <= (X4 + X3)^2
    BU[assembly + s.npts + i] = kNoBound;
  }
}

void fill_length_rows(const ProblemSizes& s, std::span<double> A) {
  assert(A.size() >= static_cast<std::size_t>(s.lda) * s.n);
  std::fill_n(A.begin(), static_cast<std::size_t>(s.lda) * s.n, 0.0);
  for (int r = 0; r < kLengthRows; ++r) {
    for (int j = 0; j < kLengthRows; ++j) {
      A[static_cast<std::size_t>(j) * s.lda + r] = r == j ? 1.0 : -1.0;
    }
  }
}

void fill_targets(std::span<const kinematics::Point2> targets, std::span<double> Y) {
  const std::size_t npts = targets.size();
  assert(Y.size() >= 2 * npts);
  for (std::size_t i = 0; i < npts; ++i) {
    Y[i] = targets[i].x * kinematics::kWorkingScale;
    Y[npts + i] = targets[i].y * kinematics::kWorkingScale;
  }
}

}  // namespace trelvik::setup
