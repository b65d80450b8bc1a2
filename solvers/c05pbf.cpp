#include "solvers/c05pbf.h"

#include <cminpack.h>

#include <algorithm>
#include <climits>

namespace trelvik {

namespace {

struct Callback {
  C05pbfContextFcn fcn;
  void* context;
};

// hybrj's call-back: forwards to the caller's routine with its context and
// hands its IFLAG back, so a negative value stops the solve.
int forward(void* p, int n, const double* x, double* fvec, double* fjac, int ldfjac, int iflag) {
  const auto* callback = static_cast<const Callback*>(p);
  int flag = iflag;
  callback->fcn(callback->context, n, x, fvec, fjac, ldfjac, flag);
  return flag;
}

// The context of a call-back without one is the call-back itself.
struct Plain {
  C05pbfFcn fcn;
};
void call_plain(void* context, const int& N, const double* V, double* FVEC, double* FJAC,
                const int& LDFJAC, int& IFLAG) {
  static_cast<const Plain*>(context)->fcn(N, V, FVEC, FJAC, LDFJAC, IFLAG);
}

int exit_code(int info) {
  if (info < 0) return info;
  switch (info) {
    case 1:
      return 0;
    case 0:
      return 1;
    case 2:
      return 2;
    case 3:
      return 3;
    default:
      return 4;  // 4: no progress over five Jacobians, 5: over ten iterations
  }
}

}  // namespace

void C05PBF(C05pbfFcn FCN, const int& N, double* X, double* FVEC, double* FJAC, const int& LDFJAC,
            const double& XTOL, double* WA, const int& LWA, int& IFAIL) {
  Plain plain{FCN};
  C05PBF(call_plain, &plain, N, X, FVEC, FJAC, LDFJAC, XTOL, WA, LWA, IFAIL);
}

void C05PBF(C05pbfContextFcn FCN, void* context, const int& N, double* X, double* FVEC,
            double* FJAC, const int& LDFJAC, const double& XTOL, double* WA, const int& LWA,
            int& IFAIL) {
  const long long n = N;
  if (N < 1 || LDFJAC < N || XTOL < 0.0 || LWA < n * (n + 13) / 2) {
    IFAIL = 1;
    return;
  }

  // WA = diag(N) | r(N(N+1)/2) | qtf(N) | wa1..wa4(N each): N(N+13)/2 in all.
  const int lr = static_cast<int>(n * (n + 1) / 2);
  double* diag = WA;
  double* r = diag + N;
  double* qtf = r + lr;
  double* wa1 = qtf + N;
  double* wa2 = wa1 + N;
  double* wa3 = wa2 + N;
  double* wa4 = wa3 + N;
  std::fill(diag, diag + N, 1.0);  // no scaling of the variables

  const int maxfev = static_cast<int>(std::min<long long>(100 * (n + 1), INT_MAX));
  constexpr int kFixedScaling = 2;
  constexpr double kStepBoundFactor = 100.0;
  constexpr int kNoProgressCalls = 0;
  int nfev = 0;
  int njev = 0;
  Callback callback{FCN, context};
  const int info = __cminpack_func__(hybrj)(
      forward, &callback, N, X, FVEC, FJAC, LDFJAC, XTOL, maxfev, diag, kFixedScaling,
      kStepBoundFactor, kNoProgressCalls, &nfev, &njev, r, lr, qtf, wa1, wa2, wa3, wa4);
  IFAIL = exit_code(info);
}

}  // namespace trelvik
