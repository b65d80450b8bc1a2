// The synthesis driver: poses the four-bar motion-generation problem as a
// constrained least-squares problem, solves it, places the optimised linkage
// at every target point and writes the run report "TrelvikOut.TXT".
#pragma once

namespace trelvik {

inline constexpr const char* kReportFileName = "TrelvikOut.TXT";

// Arrays are column-major; NPTS >= 6 is the caller's guarantee. Lengths in and
// out are in caller units. O3 is scaled in place and restored; LDIM, PIVOT2,
// THETA1 and THETA3REF come back optimised; IFAIL is the solver's exit code.
void TRELVIKF(double* THETA2, double* THETA3, double* PA, double* PB, double* PC, double* O3,
              double* DTHETA3, const int& NPTS, double* LDIM, double* PIVOT2, double* PIVOT4,
              double& THETA1, double& THETA3REF, const double* LDIMBND, const double* PIVOT2BND,
              const double* THETA1BND, const double* THETA3BND, int& IFAIL);

// The same, and whether the run could create and write its report file. A
// run whose report fails still completes and returns its results.
void TRELVIKF(double* THETA2, double* THETA3, double* PA, double* PB, double* PC, double* O3,
              double* DTHETA3, const int& NPTS, double* LDIM, double* PIVOT2, double* PIVOT4,
              double& THETA1, double& THETA3REF, const double* LDIMBND, const double* PIVOT2BND,
              const double* THETA1BND, const double* THETA3BND, int& IFAIL, bool& REPORT_WRITTEN);

// A driver with the report status, as the MEX entry calls it.
using TrelvikfDriver = void (*)(double* THETA2, double* THETA3, double* PA, double* PB, double* PC,
                                double* O3, double* DTHETA3, const int& NPTS, double* LDIM,
                                double* PIVOT2, double* PIVOT4, double& THETA1, double& THETA3REF,
                                const double* LDIMBND, const double* PIVOT2BND,
                                const double* THETA1BND, const double* THETA3BND, int& IFAIL,
                                bool& REPORT_WRITTEN);

}  // namespace trelvik
