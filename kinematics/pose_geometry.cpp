#include "kinematics/pose_geometry.h"

#include <cmath>

namespace trelvik::kinematics {

double loop_closure_error(Point2 rocker_pin, Point2 rocker_pivot, double rocker_length) {
  return std::abs(std::hypot(rocker_pin.x - rocker_pivot.x, rocker_pin.y - rocker_pivot.y) -
                  rocker_length);
}

double transmission_angle(Point2 a, Point2 b, Point2 o4) {
  const double ux = a.x - b.x, uy = a.y - b.y;
  const double vx = o4.x - b.x, vy = o4.y - b.y;
  // atan2 of |cross| and dot keeps full accuracy near 0 and pi, where acos
  // of a normalised dot product loses half the digits.
  return std::atan2(std::abs(ux * vy - uy * vx), ux * vx + uy * vy);
}

int assembly_branch(Point2 a, Point2 b, Point2 o4) {
  const double ux = b.x - a.x, uy = b.y - a.y;
  const double vx = b.x - o4.x, vy = b.y - o4.y;
  const double scale = std::hypot(ux, uy) * std::hypot(vx, vy);
  const double c = ux * vy - uy * vx;
  if (!(scale > 0.0) || !std::isfinite(c) || std::abs(c) <= 1e-9 * scale) return 0;
  return c > 0.0 ? 1 : -1;
}

}  // namespace trelvik::kinematics
