#include "kinematics/closed_form.h"

#include <cmath>

namespace trelvik::kinematics {

namespace {

enum : int { kR1 = 0, kR2 = 1, kR3 = 2, kR4 = 3, kTheta3 = 4 };

}  // namespace

CouplerAnglePose place_at_coupler_angle(double r1, double r2, double r3, double r4, double c3,
                                        double s3, int sigma, bool derivatives) {
  double wx = r1 - r3 * c3;
  double wy = -r3 * s3;
  double d2 = wx * wx + wy * wy;
  // |w| = 0 (ground and coupler equal and parallel, as in a parallelogram)
  // leaves the pose undetermined: every crank angle closes when crank and
  // rocker are equal, none otherwise. A w of a trillionth of the linkage's
  // size along the ground line stands in, so the pose stays finite.
  const double floor2 = 1e-24 * (r1 * r1 + r2 * r2 + r3 * r3 + r4 * r4);
  if (!(d2 > floor2)) {
    wx = std::sqrt(floor2);
    wy = 0.0;
    d2 = floor2;
  }
  const double k = r2 * r2 - r4 * r4;
  // A = p w + sigma q w_perp, w_perp = (-wy, wx): p places the chord on
  // O2 -> w, q = sqrt(disc) / (2 |w|^2) is the half-chord over |w|.
  const double p = 0.5 + k / (2.0 * d2);
  const double disc = 4.0 * r2 * r2 * d2 - (d2 + k) * (d2 + k);
  const bool closes = disc >= 0.0;
  const double root = closes ? std::sqrt(disc) : 0.0;
  const double q = root / (2.0 * d2);
  const double sq = sigma * q;

  CouplerAnglePose pose;
  pose.crank_pin = {p * wx - sq * wy, p * wy + sq * wx};
  pose.discriminant = disc;
  pose.closes = closes;
  if (!derivatives) return pose;

  // Chain rule through w, |w|^2 and k.
  double dwx[kPoseVariables] = {1.0, 0.0, -c3, 0.0, r3 * s3};
  double dwy[kPoseVariables] = {0.0, 0.0, -s3, 0.0, -r3 * c3};
  double dk[kPoseVariables] = {0.0, 2.0 * r2, 0.0, -2.0 * r4, 0.0};
  for (int v = 0; v < kPoseVariables; ++v) {
    const double dd2 = 2.0 * (wx * dwx[v] + wy * dwy[v]);
    const double dp = dk[v] / (2.0 * d2) - k * dd2 / (2.0 * d2 * d2);
    double dq = 0.0;
    if (root > 0.0) {
      const double ddisc = 8.0 * r2 * d2 * (v == kR2 ? 1.0 : 0.0) + 4.0 * r2 * r2 * dd2 -
                           2.0 * (d2 + k) * (dd2 + dk[v]);
      dq = ddisc / (4.0 * d2 * root) - q * dd2 / d2;
    }
    const double dsq = sigma * dq;
    pose.dx[v] = dp * wx + p * dwx[v] - dsq * wy - sq * dwy[v];
    pose.dy[v] = dp * wy + p * dwy[v] + dsq * wx + sq * dwx[v];
  }
  return pose;
}

AssemblyConditions assembly_conditions(double r1, double r2, double r3, double r4, double c3,
                                       double s3) {
  const double wx = r1 - r3 * c3;
  const double wy = -r3 * s3;
  const double d2 = wx * wx + wy * wy;
  const double diff = r2 - r4;
  const double sum = r2 + r4;
  AssemblyConditions a;
  a.lower = d2 - diff * diff;
  a.upper = sum * sum - d2;
  const double dd2[kPoseVariables] = {2.0 * wx, 0.0, -2.0 * (wx * c3 + wy * s3), 0.0,
                                      2.0 * r3 * (wx * s3 - wy * c3)};
  for (int v = 0; v < kPoseVariables; ++v) {
    a.d_lower[v] = dd2[v];
    a.d_upper[v] = -dd2[v];
  }
  a.d_lower[kR2] -= 2.0 * diff;
  a.d_lower[kR4] += 2.0 * diff;
  a.d_upper[kR2] += 2.0 * sum;
  a.d_upper[kR4] += 2.0 * sum;
  return a;
}

}  // namespace trelvik::kinematics
