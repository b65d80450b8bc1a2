#include "kinematics/linkage.h"

#include <cmath>

#include "kinematics/design_vector.h"

namespace trelvik::kinematics {

namespace {

// Trivially constructible, so zero-filled per thread without a guard.
thread_local Linkage linkage_record;

constexpr double kAcceptBound = 1e-12;

}  // namespace

Linkage& LINKAGE() {
  return linkage_record;
}

void FCN(const int& /*N*/, const double* V, double* FVEC, double* FJAC, const int& LDFJAC,
         int& IFLAG) {
  const Linkage& l = linkage_record;
  const double c2 = std::cos(V[0]);
  const double s2 = std::sin(V[0]);
  const double c4 = std::cos(V[1]);
  const double s4 = std::sin(V[1]);
  if (IFLAG == 1) {
    FVEC[0] = l.R2 * c2 + l.R3 * std::cos(l.ANGLE3) - l.R4 * c4 - l.R1;
    FVEC[1] = l.R2 * s2 + l.R3 * std::sin(l.ANGLE3) - l.R4 * s4;
  } else if (IFLAG == 2) {
    FJAC[0] = -l.R2 * s2;
    FJAC[LDFJAC] = l.R4 * s4;
    FJAC[1] = l.R2 * c2;
    FJAC[LDFJAC + 1] = -l.R4 * c4;
  }
}

double reduce_angle(double v, double twopi) {
  if (v > 0.0) return v - std::floor(v / twopi) * twopi;
  // Zero, negative or not a number: lands in (0, 2pi]; NaN stays NaN.
  const double a = std::fabs(v);
  return twopi - (a - std::floor(a / twopi) * twopi);
}

bool exchange_pair(double angles[2], double pi) {
  if (!(angles[0] > pi)) return false;
  const double theta2 = angles[0];
  angles[0] = angles[1] - pi;
  angles[1] = theta2 - pi;
  return true;
}

bool solve_accepted(int ifail, const double fvec[2]) {
  if (ifail == 0) return true;
  // Written so that a NaN residual fails.
  return fvec[0] < kAcceptBound && fvec[1] < kAcceptBound && fvec[0] > -kAcceptBound &&
         fvec[1] > -kAcceptBound;
}

void store_lengths(const double* X) {
  Linkage& l = linkage_record;
  l.R2 = X[kCrank];
  l.R3 = X[kCoupler];
  l.R4 = X[kRocker];
  l.R1 = X[kGround];
}

}  // namespace trelvik::kinematics
