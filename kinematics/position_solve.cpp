#include <cassert>
#include <cstddef>
#include <numbers>

#include "kinematics/linkage.h"
#include "solvers/c05pbf.h"

namespace trelvik::kinematics {

void solve_positions(PositionChain& chain, std::span<const double> theta3, std::span<double> theta2,
                     std::span<double> theta4, SolveBuffers& buffers,
                     const PositionSolveOptions& options) {
  constexpr int kVariables = 2;
  constexpr int kLdfjac = 2;
  constexpr int kLwa = 15;
  constexpr double kXtol = 1e-14;
  static_assert(kLwa == kVariables * (kVariables + 13) / 2);

  assert(theta2.size() >= theta3.size());
  assert(theta4.empty() || theta4.size() >= theta3.size());
  const double pi = std::numbers::pi;
  const double twopi = pi * 2.0;
  double* angles = chain.last;

  for (std::size_t i = 0; i < theta3.size(); ++i) {
    // Point 1 starts from the pair saved by the previous pass, every later
    // point from the pair the point before it left.
    if (i == 0) {
      angles[0] = chain.start[0];
      angles[1] = chain.start[1];
    }
    LoopAtAngle loop = loop_at_angle(chain, theta3[i]);
    int ifail = 1;
    C05PBF(loop_closure, &loop, kVariables, angles, buffers.FVEC, buffers.FJAC, kLdfjac, kXtol,
           buffers.WA, kLwa, ifail);
    if (options.on_rejected != nullptr && !solve_accepted(ifail, buffers.FVEC)) {
      options.on_rejected(static_cast<int>(i) + 1, options.context);
    }
    angles[0] = reduce_angle(angles[0], twopi);
    angles[1] = reduce_angle(angles[1], twopi);
    // An exchanged pair that does not close is a pose the linkage cannot
    // take: the closing pair nearest to it takes its place.
    if (options.exchange_pairs && exchange_pair(angles, pi)) close_pair(chain, angles, theta3[i]);
    theta2[i] = angles[0];
    if (!theta4.empty()) theta4[i] = angles[1];
    if (i == 0) {
      chain.start[0] = angles[0];
      chain.start[1] = angles[1];
    }
  }
}

void solve_positions(std::span<const double> theta3, std::span<double> theta2,
                     std::span<double> theta4, SolveBuffers& buffers,
                     const PositionSolveOptions& options) {
  if (theta3.empty()) return;
  PositionChain chain = linkage_chain();
  solve_positions(chain, theta3, theta2, theta4, buffers, options);
  store_linkage_chain(chain, theta3.back());
}

}  // namespace trelvik::kinematics
