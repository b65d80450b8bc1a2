// The four-bar placed in closed form at a prescribed coupler angle.
//
// With the coupler at angle theta3, the crank pin A lies on the crank's
// circle about O2 and on the circle of radius R4 about
//   w = O4 - R3 (cos theta3, sin theta3) = (R1 - R3 c3, -R3 s3)
// (ground frame): the rocker's circle moved back along the coupler. The two
// circles meet where |R2 - R4| <= |w| <= R2 + R4, in two points, one on each
// side of the line O2 -> w; `sigma` (+1 or -1) picks the side, which is the
// sign of crank x rocker. No iteration and no state: the pose is a function
// of the lengths, the coupler angle and sigma alone.
#pragma once

#include "kinematics/design_vector.h"

namespace trelvik::kinematics {

// Derivatives of one pose quantity with respect to R1, R2, R3, R4 (ground,
// crank, coupler, rocker) and theta3, in that order.
inline constexpr int kPoseVariables = 5;

struct CouplerAnglePose {
  Point2 crank_pin;  // A, ground frame
  // 4 |w|^4 times the squared half-chord of the two circles over |w|^2:
  //   (|w|^2 - (R2 - R4)^2) ((R2 + R4)^2 - |w|^2),
  // positive where the loop closes on two distinct branches, zero where
  // they meet (crank and rocker parallel), negative where it cannot close.
  double discriminant = 0.0;
  bool closes = false;  // discriminant >= 0
  // dA/d(R1, R2, R3, R4, theta3); where the loop does not close, those of
  // the clamped point (the foot of the chord on O2 -> w).
  double dx[kPoseVariables] = {};
  double dy[kPoseVariables] = {};
};

// A at coupler angle theta3 (given as its cosine and sine) on branch sigma.
// Where the loop does not close, A is clamped to the chord's foot: the
// placement stays continuous, and the rocker pin A + R3 e^{i theta3} then
// misses the rocker's circle. Derivatives only when `derivatives` is set.
CouplerAnglePose place_at_coupler_angle(double r1, double r2, double r3, double r4, double c3,
                                        double s3, int sigma, bool derivatives);

// The two assembly conditions at coupler angle theta3, each >= 0 where the
// loop can close:
//   lower = |w|^2 - (R2 - R4)^2,  upper = (R2 + R4)^2 - |w|^2,
// with their gradients with respect to (R1, R2, R3, R4, theta3).
struct AssemblyConditions {
  double lower = 0.0;
  double upper = 0.0;
  double d_lower[kPoseVariables] = {};
  double d_upper[kPoseVariables] = {};
};
AssemblyConditions assembly_conditions(double r1, double r2, double r3, double r4, double c3,
                                       double s3);

}  // namespace trelvik::kinematics
