#include <cassert>
#include <cstddef>
#include <numbers>

#include "kinematics/linkage.h"
#include "solvers/c05pbf.h"

namespace trelvik::kinematics {

void solve_positions(std::span<const double> theta3, std::span<double> theta2,
                     std::span<double> theta4, SolveBuffers& buffers,
                     const PositionSolveOptions& options) {
  constexpr int kVariables = 2;
  constexpr int kLdfjac = 2;
  constexpr int kLwa = 15;
  constexpr double kXtol = 1e-14;
  static_assert(kLwa == kVariables * (kVariables + 13) / 2);

  assert(theta2.size() >= theta3.size());
  assert(theta4.empty() || theta4.size() >= theta3.size());
  Linkage& l = LINKAGE();
  const double pi = std::numbers::pi;
  const double twopi = pi * 2.0;

  for (std::size_t i = 0; i < theta3.size(); ++i) {
    // Point 1 starts from the pair saved by the previous pass, every later
    // point from the pair the point before it left.
    if (i == 0) {
      l.ANGLES[0] = l.START[0];
      l.ANGLES[1] = l.START[1];
    }
    l.ANGLE3 = theta3[i];
    int ifail = 1;
    C05PBF(FCN, kVariables, l.ANGLES, buffers.FVEC, buffers.FJAC, kLdfjac, kXtol, buffers.WA, kLwa,
           ifail);
    if (options.on_rejected != nullptr && !solve_accepted(ifail, buffers.FVEC)) {
      options.on_rejected(static_cast<int>(i) + 1, options.context);
    }
    l.ANGLES[0] = reduce_angle(l.ANGLES[0], twopi);
    l.ANGLES[1] = reduce_angle(l.ANGLES[1], twopi);
    // An exchanged pair that does not close is a pose the linkage cannot
    // take: the closing pair nearest to it takes its place.
    if (options.exchange_pairs && exchange_pair(l.ANGLES, pi)) close_pair(l.ANGLES, theta3[i]);
    theta2[i] = l.ANGLES[0];
    if (!theta4.empty()) theta4[i] = l.ANGLES[1];
    if (i == 0) {
      l.START[0] = l.ANGLES[0];
      l.START[1] = l.ANGLES[1];
    }
  }
}

}  // namespace trelvik::kinematics
