// The MEX entry point of Trelvikf: the host calls mexFunction once per call.
#include "gateway/mex_api_host.h"
#include "gateway/mexfunction.h"
#include "mex.h"
#include "synthesis/trelvikf.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Nothing here needs unwinding: the host's error call may leave this frame
  // without it.
  trelvik::gateway::MexApiHost host;
  const trelvik::gateway::Synthesis synthesis{&trelvik::TRELVIKF};
  trelvik::gateway::MEXFUNCTION(nlhs, reinterpret_cast<trelvik::gateway::Array**>(plhs), nrhs,
                                reinterpret_cast<const trelvik::gateway::Array* const*>(prhs), host,
                                host, synthesis);
}
