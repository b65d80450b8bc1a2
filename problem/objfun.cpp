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

void OBJFUN(int& MODE, const int& M, const int& N, const int& LDFJ, const double* X, double* F,
            double* FJAC, const int& /*NSTATE*/, int* /*IUSER*/, double* USER) {
  thread_local LinkagePass pass;

  const int np = M >= 2 ? M / 2 : 0;
  // The solves run whatever MODE asks for: they move START.
  solve_linkage_pass(pass, X, USER, np);
  const std::vector<double>& theta3 = pass.theta3;
  const std::vector<double>& theta2 = pass.theta2;

  const bool values = MODE == 0 || MODE == 2;
  const bool jacobian = MODE == 1 || MODE == 2;
  if (!values && !jacobian) return;

  if (jacobian && LDFJ > 0 && N > 0) {
    std::fill(FJAC, FJAC + static_cast<std::size_t>(LDFJ) * static_cast<std::size_t>(N), 0.0);
  }
  // Rows have ten entries; a narrower FJAC receives only its own columns.
  const int columns = std::min(N, static_cast<int>(kDesignSize));

  const double ca = std::cos(X[kGroundAngle]);
  const double sa = std::sin(X[kGroundAngle]);
  const double x2 = X[kCrank];
  const double x5 = X[kOffsetAlong];
  const double x6 = X[kOffsetNormal];

  for (int i = 0; i < np; ++i) {
    const CrankSensitivity s = crank_sensitivity(X, theta2[i], theta3[i]);
    // Coupler point in the ground frame.
    const double px = x2 * s.c2 + x5 * s.c3 - x6 * s.s3;
    const double py = x2 * s.s2 + x5 * s.s3 + x6 * s.c3;
    if (values) {
      F[i] = ca * px - sa * py + X[kPivotX];
      F[np + i] = sa * px + ca * py + X[kPivotY];
    }
    if (!jacobian) continue;

    const double a = s.s2 * ca + s.c2 * sa;  // sin(theta2 + alpha)
    const double b = s.c2 * ca - s.s2 * sa;  // cos(theta2 + alpha)
    // Ground-frame motion of the point with theta2 (per X2 w) and theta3.
    const double dx2 = s.c2 - s.s2 * s.w2;
    const double dy2 = s.s2 + s.c2 * s.w2;
    const double dx10 = -(s.s2 * s.w10 + x5 * s.s3 + x6 * s.c3);
    const double dy10 = s.c2 * s.w10 + x5 * s.c3 - x6 * s.s3;
    const double row_x[kDesignSize] = {
        -s.w1 * a,
        ca * dx2 - sa * dy2,
        -s.w3 * a,
        -s.w4 * a,
        ca * s.c3 - sa * s.s3,
        -(ca * s.s3 + sa * s.c3),
        -(sa * px + ca * py),
        1.0,
        0.0,
        ca * dx10 - sa * dy10,
    };
    const double row_y[kDesignSize] = {
        s.w1 * b,
        sa * dx2 + ca * dy2,
        s.w3 * b,
        s.w4 * b,
        sa * s.c3 + ca * s.s3,
        ca * s.c3 - sa * s.s3,
        ca * px - sa * py,
        0.0,
        1.0,
        sa * dx10 + ca * dy10,
    };
    for (int c = 0; c < columns; ++c) {
      const std::size_t column = static_cast<std::size_t>(c) * static_cast<std::size_t>(LDFJ);
      FJAC[column + i] = row_x[c];
      FJAC[column + np + i] = row_y[c];
    }
  }
}

}  // namespace trelvik::problem
