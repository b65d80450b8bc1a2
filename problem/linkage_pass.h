// The pass of position solves both call-backs make at every call, on the
// thread's LINKAGE chain: the chain their calls share and hand on to the
// final placement.
#pragma once

#include <vector>

#include "kinematics/linkage.h"

namespace trelvik::problem {

// One call-back's own per-point arrays and solve buffers.
struct LinkagePass {
  kinematics::SolveBuffers buffers;
  std::vector<double> theta3;
  std::vector<double> theta2;
};

// theta3[i] = X[kCouplerRef] + dtheta3[i] for the npts points, and the
// position solve with the per-point exchange at the lengths of X, point 1
// from LINKAGE's START; LINKAGE is left as the pass leaves it.
void solve_linkage_pass(LinkagePass& pass, const double* X, const double* dtheta3, int npts);

}  // namespace trelvik::problem
