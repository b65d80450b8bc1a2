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

// The loop closure's residuals (IFLAG 1) or Jacobian (IFLAG 2) at V.
inline void evaluate_loop(const LoopAtAngle& loop, const double* V, double* FVEC, double* FJAC,
                          int LDFJAC, int IFLAG) {
  const PositionChain& l = *loop.lengths;
  double s2, c2, s4, c4;
  sin_cos(V[0], s2, c2);
  sin_cos(V[1], s4, c4);
  if (IFLAG == 1) {
    FVEC[0] = l.crank * c2 + l.coupler * loop.cos3 - l.rocker * c4 - l.ground;
    FVEC[1] = l.crank * s2 + l.coupler * loop.sin3 - l.rocker * s4;
  } else {
    FJAC[0] = -l.crank * s2;
    FJAC[LDFJAC] = l.rocker * s4;
    FJAC[1] = l.crank * c2;
    FJAC[LDFJAC + 1] = -l.rocker * c4;
  }
}

}  // namespace

Linkage& LINKAGE() {
  return state.linkage;
}

void PositionChain::set_lengths(const double* X) {
  crank = X[kCrank];
  coupler = X[kCoupler];
  rocker = X[kRocker];
  ground = X[kGround];
}

PositionChain linkage_chain() {
  const Linkage& l = state.linkage;
  PositionChain chain;
  chain.crank = l.R2;
  chain.coupler = l.R3;
  chain.rocker = l.R4;
  chain.ground = l.R1;
  chain.start[0] = l.START[0];
  chain.start[1] = l.START[1];
  chain.last[0] = l.ANGLES[0];
  chain.last[1] = l.ANGLES[1];
  return chain;
}

void store_linkage_chain(const PositionChain& chain, double angle3) {
  Linkage& l = state.linkage;
  l.R2 = chain.crank;
  l.R3 = chain.coupler;
  l.R4 = chain.rocker;
  l.R1 = chain.ground;
  l.ANGLE3 = angle3;
  l.ANGLES[0] = chain.last[0];
  l.ANGLES[1] = chain.last[1];
  l.START[0] = chain.start[0];
  l.START[1] = chain.start[1];
}

LoopAtAngle loop_at_angle(const PositionChain& chain, double theta3) {
  LoopAtAngle loop{&chain, 1.0, 0.0};
  sin_cos(theta3, loop.sin3, loop.cos3);
  return loop;
}

void FCN(const int& /*N*/, const double* V, double* FVEC, double* FJAC, const int& LDFJAC,
         int& IFLAG) {
  if (IFLAG != 1 && IFLAG != 2) return;
  ThreadState& t = state;
  const Linkage& l = t.linkage;
  if (IFLAG == 1 && !(t.trig_angle == l.ANGLE3)) {
    t.trig_angle = l.ANGLE3;
    sin_cos(l.ANGLE3, t.trig_sin, t.trig_cos);
  }
  const PositionChain lengths = linkage_chain();
  evaluate_loop({&lengths, t.trig_cos, t.trig_sin}, V, FVEC, FJAC, LDFJAC, IFLAG);
}

void loop_closure(void* loop, const int& /*N*/, const double* V, double* FVEC, double* FJAC,
                  const int& LDFJAC, int& IFLAG) {
  if (IFLAG != 1 && IFLAG != 2) return;
  evaluate_loop(*static_cast<const LoopAtAngle*>(loop), V, FVEC, FJAC, LDFJAC, IFLAG);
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

bool close_pair(const PositionChain& chain, double angles[2], double theta3) {
  const LoopAtAngle loop = loop_at_angle(chain, theta3);
  double residual[2];
  evaluate_loop(loop, angles, residual, nullptr, 2, 1);
  if (solve_accepted(1, residual)) return false;
  const double c3 = loop.cos3;
  const double s3 = loop.sin3;

  const double r1 = chain.ground;
  const double r2 = chain.crank;
  const double r3 = chain.coupler;
  const double r4 = chain.rocker;

  // With w = O4 - (B - A), the crank pin A lies at R2 from O2 and at R4 from
  // w: the two circles' intersections.
  const double wx = r1 - r3 * c3;
  const double wy = -r3 * s3;
  const double d = std::hypot(wx, wy);
  if (!(d > 0.0) || !(r2 > 0.0) || !(r4 > 0.0)) return false;
  const double cos_gamma = (r2 * r2 + d * d - r4 * r4) / (2.0 * r2 * d);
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
        nearest(std::atan2(r2 * std::sin(t2) - wy, r2 * std::cos(t2) - wx), angles[1]);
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

bool close_pair(double angles[2], double theta3) {
  return close_pair(linkage_chain(), angles, theta3);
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
