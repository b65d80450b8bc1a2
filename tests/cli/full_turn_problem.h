// A motion of a known linkage whose coupler turns fully, at `npts` targets,
// with a box around the linkage for random starts: the multi-start's test
// and benchmark problem.
#pragma once

#include <array>

#include "synthesis/synthesis.h"

namespace trelvik::testing {

inline SynthesisProblem full_turn_problem(int npts) {
  const std::array<double, 10> design = {0.42, 0.3, 0.12, 0.36, 0.2, 0.06, 0.1, 0.05, -0.05, 0.2};
  SynthesisProblem p;
  for (int i = 0; i < npts; ++i) p.dtheta3.push_back(-0.75 + 2.25 * i / (npts - 1));
  p.targets = trace_coupler_points(design, p.dtheta3);
  p.dimensions = {0.43, 0.29, 0.125, 0.35, 0.21, 0.055};
  p.crank_pivot = {0.055, -0.055};
  p.ground_angle = 0.13;
  p.coupler_reference = 0.17;
  p.dimensions_lower = {0.3, 0.2, 0.05, 0.25, 0.0, -0.1};
  p.dimensions_upper = {0.55, 0.4, 0.2, 0.45, 0.35, 0.2};
  p.crank_pivot_lower = {-0.1, -0.15};
  p.crank_pivot_upper = {0.2, 0.05};
  p.ground_angle_lower = -0.2;
  p.ground_angle_upper = 0.4;
  p.coupler_reference_lower = -0.2;
  p.coupler_reference_upper = 0.6;
  return p;
}

}  // namespace trelvik::testing
