// How the solved crank angle moves with the link lengths and the coupler
// angle. Eliminating the rocker angle from the loop closure leaves
//   G(theta2) = X1^2 + X2^2 + X3^2 - X4^2 + 2 X2 X3 cos(theta2 - theta3)
//               - 2 X1 X2 cos theta2 - 2 X1 X3 cos theta3 = 0,
// with dG/dtheta2 = 2 X2 D, D = X3 sin(theta3 - theta2) + X1 sin theta2.
// Each w is X2 times a derivative of theta2; w2 and w3 use G = 0, so all
// are exact only where theta2 is a root of G.
#pragma once

#include <cmath>

#include "kinematics/design_vector.h"

namespace trelvik::problem {

struct CrankSensitivity {
  double c2, s2, c3, s3, sd;  // cos/sin of theta2 and theta3, sin(theta3 - theta2)
  double w1;                  // ground length X1
  double w2;                  // crank length X2
  double w3;                  // coupler length X3
  double w4;                  // rocker length X4
  double w10;                 // coupler angle theta3, hence X10
};

inline CrankSensitivity crank_sensitivity(const double* X, double theta2, double theta3) {
  using namespace kinematics;
  const double x1 = X[kGround];
  const double x2 = X[kCrank];
  const double x3 = X[kCoupler];
  const double x4 = X[kRocker];
  CrankSensitivity s;
  s.c2 = std::cos(theta2);
  s.s2 = std::sin(theta2);
  s.c3 = std::cos(theta3);
  s.s3 = std::sin(theta3);
  s.sd = std::sin(theta3 - theta2);
  const double d = x3 * s.sd + x1 * s.s2;
  s.w1 = (x3 * s.c3 + x2 * s.c2 - x1) / d;
  s.w2 = (x1 * x1 - x2 * x2 + x3 * x3 - x4 * x4 - 2.0 * x1 * x3 * s.c3) / (2.0 * x2 * d);
  s.w3 = (x1 * x1 + x2 * x2 - x3 * x3 - x4 * x4 - 2.0 * x1 * x2 * s.c2) / (2.0 * x3 * d);
  s.w4 = x4 / d;
  s.w10 = x3 * (x2 * s.sd - x1 * s.s3) / d;
  return s;
}

}  // namespace trelvik::problem
