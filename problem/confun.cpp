#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "kinematics/design_vector.h"
#include "problem/callbacks.h"
#include "problem/crank_sensitivity.h"
#include "problem/linkage_pass.h"

namespace trelvik::problem {

using namespace kinematics;

namespace {

// The assembly constraints carry this factor on top of the working units.
constexpr double kConstraintScale = 100.0;

}  // namespace

void CONFUN(int& MODE, const int& NCNLN, const int& N, const int& LDCJ, const int* NEEDC,
            const double* X, double* C, double* CJAC, const int& /*NSTATE*/, int* /*IUSER*/,
            double* USER) {
  thread_local LinkagePass pass;

  const int npts = NCNLN >= 2 ? NCNLN / 2 : 0;
  if (npts == 0) return;
  // The solves run whatever MODE and NEEDC ask for: they move START.
  solve_linkage_pass(pass, X, USER, npts);
  const std::vector<double>& theta3 = pass.theta3;
  const std::vector<double>& theta2 = pass.theta2;

  const bool values = MODE == 0 || MODE == 2;
  const bool gradients = MODE == 1 || MODE == 2;
  if (!values && !gradients) return;

  const double x1 = X[kGround];
  const double x2 = X[kCrank];
  const double x3 = X[kCoupler];
  const double x4 = X[kRocker];
  const double short_side = (x4 - x3) * (x4 - x3);
  const double long_side = (x4 + x3) * (x4 + x3);
  const std::size_t ld = LDCJ > 0 ? static_cast<std::size_t>(LDCJ) : 0;
  const int width = std::max(N, 0);

  // Row j of CJAC rewritten whole: zero, then the gradient over the four
  // lengths and the coupler angle (the columns within N), scaled.
  auto write_row = [&](int j, const double(&gradient)[5]) {
    constexpr int kColumns[5] = {kGround, kCrank, kCoupler, kRocker, kCouplerRef};
    for (int c = 0; c < width; ++c) CJAC[static_cast<std::size_t>(c) * ld + j] = 0.0;
    for (int e = 0; e < 5; ++e) {
      if (kColumns[e] < width) {
        CJAC[static_cast<std::size_t>(kColumns[e]) * ld + j] = gradient[e] * kConstraintScale;
      }
    }
  };

  for (int i = 0; i < npts; ++i) {
    const int lower = i;         // (X4 - X3)^2 - d^2 <= 0
    const int upper = npts + i;  // (X4 + X3)^2 - d^2 >= 0
    const bool need_lower = NEEDC[lower] > 0;
    const bool need_upper = NEEDC[upper] > 0;
    if (!need_lower && !need_upper) continue;

    const double c2 = std::cos(theta2[i]);
    if (values) {
      // Squared distance from the crank pin to O4.
      const double d2 = x1 * x1 + x2 * x2 - 2.0 * x1 * x2 * c2;
      if (need_lower) C[lower] = (short_side - d2) * kConstraintScale;
      if (need_upper) C[upper] = (long_side - d2) * kConstraintScale;
    }
    if (!gradients) continue;

    // d(d^2)/dtheta2 = 2 X1 X2 sin theta2, and X2 dtheta2/dX = w.
    const CrankSensitivity s = crank_sensitivity(X, theta2[i], theta3[i]);
    const double k = -2.0 * x1 * s.s2;
    const double g1 = 2.0 * x2 * s.c2 - 2.0 * x1 + k * s.w1;
    const double g2 = 2.0 * x1 * s.c2 - 2.0 * x2 + k * s.w2;
    const double g3 = k * s.w3;
    const double g4 = k * s.w4;
    const double g10 = k * s.w10;
    if (need_lower) write_row(lower, {g1, g2, 2.0 * (x3 - x4) + g3, 2.0 * (x4 - x3) + g4, g10});
    if (need_upper) write_row(upper, {g1, g2, 2.0 * (x4 + x3) + g3, 2.0 * (x4 + x3) + g4, g10});
  }
}

}  // namespace trelvik::problem
