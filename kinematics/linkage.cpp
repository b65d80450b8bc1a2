#include "kinematics/linkage.h"

#include <cmath>

#include "kinematics/design_vector.h"

namespace trelvik::kinematics {

namespace {

constexpr double kAcceptBound = 1e-12;

// The record, with cos and sin of the last coupler angle FCN has seen (fixed
// for the whole of one point's solve). Trivially constructible, so set up per
// thread without a guard; one thread-local block, one address lookup.
struct ThreadState {
  Linkage linkage;
  double trig_angle = 0.0;
  double trig_cos = 1.0;
  double trig_sin = 0.0;
};
thread_local ThreadState state;

inline void sin_cos(double a, double& s, double& c) {
#if defined(__GLIBC__)
  ::sincos(a, &s, &c);
#else
  s = std::sin(a);
  c = std::cos(a);
#endif
}

}  // namespace

Linkage& LINKAGE() {
  return state.linkage;
}

void FCN(const int& /*N*/, const double* V, double* FVEC, double* FJAC, const int& LDFJAC,
         int& IFLAG) {
  if (IFLAG != 1 && IFLAG != 2) return;
  ThreadState& t = state;
  const Linkage& l = t.linkage;
  double s2, c2, s4, c4;
  sin_cos(V[0], s2, c2);
  sin_cos(V[1], s4, c4);
  if (IFLAG == 1) {
    if (!(t.trig_angle == l.ANGLE3)) {
      t.trig_angle = l.ANGLE3;
      sin_cos(l.ANGLE3, t.trig_sin, t.trig_cos);
    }
    FVEC[0] = l.R2 * c2 + l.R3 * t.trig_cos - l.R4 * c4 - l.R1;
    FVEC[1] = l.R2 * s2 + l.R3 * t.trig_sin - l.R4 * s4;
  } else {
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
  Linkage& l = state.linkage;
  l.R2 = X[kCrank];
  l.R3 = X[kCoupler];
  l.R4 = X[kRocker];
  l.R1 = X[kGround];
}

}  // namespace trelvik::kinematics
