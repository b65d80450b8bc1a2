#include "problem/linkage_pass.h"

#include <cstddef>

#include "kinematics/design_vector.h"

namespace trelvik::problem {

using namespace kinematics;

void solve_linkage_pass(LinkagePass& pass, const double* X, const double* dtheta3, int npts) {
  const std::size_t n = npts > 0 ? static_cast<std::size_t>(npts) : 0;
  pass.theta3.resize(n);
  pass.theta2.resize(n);
  for (std::size_t i = 0; i < n; ++i) pass.theta3[i] = X[kCouplerRef] + dtheta3[i];
  store_lengths(X);
  solve_positions(pass.theta3, pass.theta2, {}, pass.buffers, PositionSolveOptions{});
}

}  // namespace trelvik::problem
