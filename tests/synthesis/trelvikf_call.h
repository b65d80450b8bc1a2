// TRELVIKF's eighteen arguments made from a problem, as the MEX hands them
// over (column-major, caller units), and the call, with the report's status.
#pragma once

#include <vector>

#include "synthesis/synthesis.h"
#include "synthesis/trelvikf.h"

namespace trelvik::testing {

struct TrelvikfCall {
  explicit TrelvikfCall(const SynthesisProblem& p)
      : npts(p.size()),
        O3(2 * npts),
        DTHETA3(p.dtheta3),
        LDIM(p.dimensions.begin(), p.dimensions.end()),
        PIVOT2{p.crank_pivot.x, p.crank_pivot.y},
        PIVOT4(2),
        LDIMBND(12),
        PIVOT2BND{p.crank_pivot_lower.x, p.crank_pivot_lower.y, p.crank_pivot_upper.x,
                  p.crank_pivot_upper.y},
        THETA1BND{p.ground_angle_lower, p.ground_angle_upper},
        THETA3BND{p.coupler_reference_lower, p.coupler_reference_upper},
        THETA1(p.ground_angle),
        THETA3REF(p.coupler_reference),
        THETA2(npts),
        THETA3(npts),
        PA(2 * npts),
        PB(2 * npts),
        PC(2 * npts) {
    for (int i = 0; i < npts; ++i) {
      O3[i] = p.targets[i].x;
      O3[npts + i] = p.targets[i].y;
    }
    for (int j = 0; j < 6; ++j) {
      LDIMBND[j] = p.dimensions_lower[j];
      LDIMBND[6 + j] = p.dimensions_upper[j];
    }
  }

  void run() {
    TRELVIKF(THETA2.data(), THETA3.data(), PA.data(), PB.data(), PC.data(), O3.data(),
             DTHETA3.data(), npts, LDIM.data(), PIVOT2.data(), PIVOT4.data(), THETA1, THETA3REF,
             LDIMBND.data(), PIVOT2BND.data(), THETA1BND.data(), THETA3BND.data(), IFAIL,
             report_written);
  }

  int npts;
  std::vector<double> O3, DTHETA3, LDIM, PIVOT2, PIVOT4;
  std::vector<double> LDIMBND, PIVOT2BND, THETA1BND, THETA3BND;
  double THETA1, THETA3REF;
  std::vector<double> THETA2, THETA3, PA, PB, PC;
  int IFAIL = 12345;
  bool report_written = false;
};

}  // namespace trelvik::testing
