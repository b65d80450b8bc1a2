#include "kinematics/linkage.h"

#include <cmath>
#include <limits>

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

bool close_pair(double angles[2], double theta3) {
  const Linkage& l = state.linkage;
  double s3, c3;
  sin_cos(theta3, s3, c3);
  double s2, c2, s4, c4;
  sin_cos(angles[0], s2, c2);
  sin_cos(angles[1], s4, c4);
  const double residual[2] = {l.R2 * c2 + l.R3 * c3 - l.R4 * c4 - l.R1,
                              l.R2 * s2 + l.R3 * s3 - l.R4 * s4};
  if (solve_accepted(1, residual)) return false;

  // With w = O4 - (B - A), the crank pin A lies at R2 from O2 and at R4 from
  // w: the two circles' intersections.
  const double wx = l.R1 - l.R3 * c3;
  const double wy = -l.R3 * s3;
  const double d = std::hypot(wx, wy);
  if (!(d > 0.0) || !(l.R2 > 0.0) || !(l.R4 > 0.0)) return false;
  const double cos_gamma = (l.R2 * l.R2 + d * d - l.R4 * l.R4) / (2.0 * l.R2 * d);
  if (!(std::fabs(cos_gamma) <= 1.0)) return false;
  const double pi = std::acos(-1.0);
  // The representative of `a` nearest to `near`.
  auto nearest = [pi](double a, double near) { return near + std::remainder(a - near, 2.0 * pi); };
  const double base = std::atan2(wy, wx);
  const double gamma = std::acos(cos_gamma);
  double best[2] = {0.0, 0.0};
  double best_distance = std::numeric_limits<double>::infinity();
  for (const double sign : {1.0, -1.0}) {
    const double t2 = nearest(base + sign * gamma, angles[0]);
    const double t4 =
        nearest(std::atan2(l.R2 * std::sin(t2) - wy, l.R2 * std::cos(t2) - wx), angles[1]);
    const double distance = std::hypot(t2 - angles[0], t4 - angles[1]);
    if (distance < best_distance) {
      best_distance = distance;
      best[0] = t2;
      best[1] = t4;
    }
  }
  angles[0] = best[0];
  angles[1] = best[1];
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
