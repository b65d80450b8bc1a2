// The 18-argument driver entry over synthesize().
#include "synthesis/trelvikf.h"

#include <cstddef>

#include "synthesis/synthesis.h"

namespace trelvik {

void TRELVIKF(double* THETA2, double* THETA3, double* PA, double* PB, double* PC, double* O3,
              double* DTHETA3, const int& NPTS, double* LDIM, double* PIVOT2, double* PIVOT4,
              double& THETA1, double& THETA3REF, const double* LDIMBND, const double* PIVOT2BND,
              const double* THETA1BND, const double* THETA3BND, int& IFAIL) {
  bool report_written = true;
  TRELVIKF(THETA2, THETA3, PA, PB, PC, O3, DTHETA3, NPTS, LDIM, PIVOT2, PIVOT4, THETA1, THETA3REF,
           LDIMBND, PIVOT2BND, THETA1BND, THETA3BND, IFAIL, report_written);
}

void TRELVIKF(double* THETA2, double* THETA3, double* PA, double* PB, double* PC, double* O3,
              double* DTHETA3, const int& NPTS, double* LDIM, double* PIVOT2, double* PIVOT4,
              double& THETA1, double& THETA3REF, const double* LDIMBND, const double* PIVOT2BND,
              const double* THETA1BND, const double* THETA3BND, int& IFAIL, bool& REPORT_WRITTEN) {
  const std::size_t npts = NPTS > 0 ? static_cast<std::size_t>(NPTS) : 0;
  SynthesisProblem problem;
  problem.targets.resize(npts);
  for (std::size_t i = 0; i < npts; ++i) problem.targets[i] = {O3[i], O3[npts + i]};
  problem.dtheta3.assign(DTHETA3, DTHETA3 + npts);
  for (int k = 0; k < 6; ++k) {
    problem.dimensions[k] = LDIM[k];
    problem.dimensions_lower[k] = LDIMBND[k];
    problem.dimensions_upper[k] = LDIMBND[6 + k];
  }
  problem.crank_pivot = {PIVOT2[0], PIVOT2[1]};
  problem.crank_pivot_lower = {PIVOT2BND[0], PIVOT2BND[1]};
  problem.crank_pivot_upper = {PIVOT2BND[2], PIVOT2BND[3]};
  problem.ground_angle = THETA1;
  problem.ground_angle_lower = THETA1BND[0];
  problem.ground_angle_upper = THETA1BND[1];
  problem.coupler_reference = THETA3REF;
  problem.coupler_reference_lower = THETA3BND[0];
  problem.coupler_reference_upper = THETA3BND[1];

  REPORT_WRITTEN = false;
  SynthesisOptions options;
  options.engine = SynthesisEngine::kModule;
  const SynthesisResult result = synthesize(problem, options);
  REPORT_WRITTEN = result.report_written;

  for (std::size_t i = 0; i < npts; ++i) {
    THETA2[i] = result.theta2[i];
    THETA3[i] = result.theta3[i];
    PA[i] = result.crank_pins[i].x;
    PA[npts + i] = result.crank_pins[i].y;
    PB[i] = result.rocker_pins[i].x;
    PB[npts + i] = result.rocker_pins[i].y;
    PC[i] = result.coupler_points[i].x;
    PC[npts + i] = result.coupler_points[i].y;
  }
  for (int k = 0; k < 6; ++k) LDIM[k] = result.dimensions[k];
  PIVOT2[0] = result.crank_pivot.x;
  PIVOT2[1] = result.crank_pivot.y;
  PIVOT4[0] = result.rocker_pivot.x;
  PIVOT4[1] = result.rocker_pivot.y;
  THETA1 = result.ground_angle;
  THETA3REF = result.coupler_reference;
  IFAIL = result.exit_code;
}

}  // namespace trelvik
