// Places a four-bar at a list of prescribed coupler angles and prints, for
// each, the solved crank and rocker angles and the joint positions.
#include <array>
#include <cstdio>
#include <numbers>
#include <span>
#include <vector>

#include "kinematics/design_vector.h"
#include "kinematics/linkage.h"

using namespace trelvik::kinematics;

namespace {

void report_rejected(int point, void* /*context*/) {
  std::printf("point %d: the loop does not close, angles as the solver left them\n", point);
}

}  // namespace

int main() {
  // Crank-rocker, caller units: ground 4, crank 1, coupler 3, rocker 2.5,
  // coupler point 1.2 along and 0.6 clockwise of the coupler, ground line
  // turned 0.3 rad, crank pivot at (0.5, -0.2).
  const std::array<double, kDesignSize> caller = {4.0,  1.0, 3.0, 2.5,  1.2,
                                                  -0.6, 0.3, 0.5, -0.2, 0.75};
  const std::array<double, kDesignSize> design = to_working_units(caller);
  const double* X = design.data();
  const std::vector<double> dtheta3 = {0.0, -0.05, -0.10, -0.15, -0.20, -0.25, -0.30, -0.35};

  std::vector<double> theta3(dtheta3.size());
  for (std::size_t i = 0; i < dtheta3.size(); ++i) theta3[i] = X[kCouplerRef] + dtheta3[i];
  std::vector<double> theta2(theta3.size());
  std::vector<double> theta4(theta3.size());

  // The chain of solves starts point 1 at a crank angle of 45 degrees and a
  // rocker angle of 124 degrees.
  constexpr double pi = std::numbers::pi;
  PositionChain chain;
  chain.set_lengths(X);
  chain.start[0] = pi * 0.25;
  chain.start[1] = pi * 124.0 / 180.0;
  SolveBuffers buffers;
  PositionSolveOptions options;
  options.exchange_pairs = false;
  options.on_rejected = &report_rejected;
  solve_positions(chain, theta3, theta2, theta4, buffers, options);

  std::printf("%5s %9s %9s %9s   %-19s %-19s %-19s\n", "point", "theta3", "theta2", "theta4",
              "crank pin", "rocker pin", "coupler point");
  for (std::size_t i = 0; i < theta3.size(); ++i) {
    const Point2 a = to_caller_units(crank_pin(X, theta2[i]));
    const Point2 b = to_caller_units(rocker_pin(X, theta2[i], theta3[i]));
    const Point2 c = to_caller_units(coupler_point(X, theta2[i], theta3[i]));
    std::printf("%5zu %9.5f %9.5f %9.5f   (%7.4f, %7.4f)  (%7.4f, %7.4f)  (%7.4f, %7.4f)\n", i + 1,
                theta3[i], theta2[i], theta4[i], a.x, a.y, b.x, b.y, c.x, c.y);
  }
  const Point2 o4 = to_caller_units(rocker_pivot(X));
  std::printf("crank pivot (%.4f, %.4f), rocker pivot (%.4f, %.4f)\n", caller[kPivotX],
              caller[kPivotY], o4.x, o4.y);
  return 0;
}
