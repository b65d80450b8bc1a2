// The design vector X of a four-bar linkage and the geometry of its frames.
//
// X holds ten doubles in working units (caller lengths times kWorkingScale;
// angles in radians, never scaled). Ground frame: origin at the crank pivot
// O2, x axis towards the rocker pivot O4 = (X[kGround], 0). Caller's frame: a
// ground-frame point p lies at (X[kPivotX], X[kPivotY]) + R(X[kGroundAngle]) p.
#pragma once

#include <array>

namespace trelvik::kinematics {

// Zero-based positions in X.
enum DesignIndex : int {
  kGround = 0,        // ground-link length O2-O4
  kCrank = 1,         // crank length O2-A
  kCoupler = 2,       // coupler length A-B
  kRocker = 3,        // rocker length O4-B
  kOffsetAlong = 4,   // coupler-point offset from A along A->B
  kOffsetNormal = 5,  // coupler-point offset 90 degrees counter-clockwise of A->B
  kGroundAngle = 6,   // direction of O2->O4 in the caller's frame
  kPivotX = 7,        // O2 in the caller's frame
  kPivotY = 8,
  kCouplerRef = 9,  // theta3(i) = X[kCouplerRef] + DTHETA3(i)
  kDesignSize = 10,
};

inline constexpr double kWorkingScale = 100.0;

// Whether working units scale X[k]: lengths and coordinates do, angles not.
constexpr bool scales_with_units(int k) {
  return k != kGroundAngle && k != kCouplerRef;
}

struct Point2 {
  double x = 0.0;
  double y = 0.0;
};

// A design vector in caller units taken into working units, and a position
// in working units taken back into caller units.
std::array<double, kDesignSize> to_working_units(const std::array<double, kDesignSize>& caller);
Point2 to_caller_units(Point2 working);

// Positions in the caller's frame for crank angle theta2 and coupler angle
// theta3. The rocker pin is reached over the coupler from the crank pin.
Point2 crank_pin(const double* X, double theta2);
Point2 rocker_pin(const double* X, double theta2, double theta3);
Point2 coupler_point(const double* X, double theta2, double theta3);
Point2 rocker_pivot(const double* X);

// Ground frame to caller's frame.
Point2 to_caller_frame(const double* X, Point2 ground);

}  // namespace trelvik::kinematics
