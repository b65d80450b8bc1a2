// The two call-backs of the synthesis' least-squares problem: the coupler
// point at every target point (residual functions) and the assembly
// constraints, each with its analytic Jacobian. USER holds DTHETA3.
#pragma once

namespace trelvik::problem {

// F = coupler-point x of all M/2 points, then their y; FJAC (LDFJ x N).
void OBJFUN(int& MODE, const int& M, const int& N, const int& LDFJ, const double* X, double* F,
            double* FJAC, const int& NSTATE, int* IUSER, double* USER);

// C(i) = ((X4 - X3)^2 - d_i^2) * 100 and C(NPTS + i) = ((X4 + X3)^2 - d_i^2) * 100
// for the points whose NEEDC entry is positive; CJAC (LDCJ x N).
void CONFUN(int& MODE, const int& NCNLN, const int& N, const int& LDCJ, const int* NEEDC,
            const double* X, double* C, double* CJAC, const int& NSTATE, int* IUSER, double* USER);

}  // namespace trelvik::problem
