// Nonlinear equation solver: Powell's hybrid method with a caller-supplied
// Jacobian (MINPACK hybrj), under the C05PBF calling convention.
#pragma once

namespace trelvik {

// Call-back: IFLAG = 1 asks for FVEC at V, IFLAG = 2 for FJAC (LDFJAC x N,
// column-major) at V. Setting IFLAG negative stops the solve.
using C05pbfFcn = void (*)(const int& N, const double* V, double* FVEC, double* FJAC,
                           const int& LDFJAC, int& IFLAG);

// The same call-back with the caller's context: hybrj's user pointer, handed
// through untouched, so a caller's state travels with the solve instead of
// through globals.
using C05pbfContextFcn = void (*)(void* context, const int& N, const double* V, double* FVEC,
                                  double* FJAC, const int& LDFJAC, int& IFLAG);

// Solves FCN(X) = 0 for N variables starting from X. No scaling of the
// variables, step-bound factor 100, at most 100*(N+1) residual calls, stops
// when two consecutive iterates agree to the relative XTOL. WA needs
// LWA >= N*(N+13)/2 doubles. With IFAIL = 1 on entry (quiet), IFAIL on exit is
//   0 converged; 1 invalid argument (N < 1, LDFJAC < N, XTOL < 0, LWA too
//   small; tested in that order, X untouched); 2 call limit reached;
//   3 XTOL too small; 4 no good progress; < 0 FCN set IFLAG to that value.
// On every exit after the argument checks X holds the last accepted iterate
// and FVEC the residuals there. Never prints.
void C05PBF(C05pbfFcn FCN, const int& N, double* X, double* FVEC, double* FJAC, const int& LDFJAC,
            const double& XTOL, double* WA, const int& LWA, int& IFAIL);

// As C05PBF, every call of FCN receiving `context`.
void C05PBF(C05pbfContextFcn FCN, void* context, const int& N, double* X, double* FVEC,
            double* FJAC, const int& LDFJAC, const double& XTOL, double* WA, const int& LWA,
            int& IFAIL);

}  // namespace trelvik
