#include "kinematics/design_vector.h"

#include <cmath>

namespace trelvik::kinematics {

std::array<double, kDesignSize> to_working_units(const std::array<double, kDesignSize>& caller) {
  std::array<double, kDesignSize> X = caller;
  for (int k = 0; k < kDesignSize; ++k) {
    if (scales_with_units(k)) X[k] *= kWorkingScale;
  }
  return X;
}

Point2 to_caller_units(Point2 working) {
  return {working.x / kWorkingScale, working.y / kWorkingScale};
}

Point2 to_caller_frame(const double* X, Point2 ground) {
  const double c = std::cos(X[kGroundAngle]);
  const double s = std::sin(X[kGroundAngle]);
  return {X[kPivotX] + c * ground.x - s * ground.y, X[kPivotY] + s * ground.x + c * ground.y};
}

Point2 crank_pin(const double* X, double theta2) {
  return to_caller_frame(X, {X[kCrank] * std::cos(theta2), X[kCrank] * std::sin(theta2)});
}

Point2 rocker_pin(const double* X, double theta2, double theta3) {
  return to_caller_frame(X, {X[kCrank] * std::cos(theta2) + X[kCoupler] * std::cos(theta3),
                             X[kCrank] * std::sin(theta2) + X[kCoupler] * std::sin(theta3)});
}

Point2 coupler_point(const double* X, double theta2, double theta3) {
  const double c3 = std::cos(theta3);
  const double s3 = std::sin(theta3);
  return to_caller_frame(
      X, {X[kCrank] * std::cos(theta2) + X[kOffsetAlong] * c3 - X[kOffsetNormal] * s3,
          X[kCrank] * std::sin(theta2) + X[kOffsetAlong] * s3 + X[kOffsetNormal] * c3});
}

Point2 rocker_pivot(const double* X) {
  return to_caller_frame(X, {X[kGround], 0.0});
}

}  // namespace trelvik::kinematics
