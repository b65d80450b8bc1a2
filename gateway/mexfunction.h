// The MEX entry routine of Trelvikf, independent of the host: it checks the
// call, copies the ten inputs into working storage, runs the synthesis driver
// once and returns its results in ten new host arrays.
#pragma once

#include <climits>
#include <cstddef>

#include "gateway/host.h"
#include "synthesis/synthesis.h"
#include "synthesis/trelvikf.h"

namespace trelvik::gateway {

// The synthesis the entry routine runs: the driver, which also says whether
// its report was written. A plain function pointer, so that the real entry
// passes trelvik::TRELVIKF and tests pass recording fakes.
struct Synthesis {
  trelvik::TrelvikfDriver run = nullptr;
};

inline constexpr int kInputCount = 10;
inline constexpr int kOutputCount = 10;
inline constexpr std::size_t kMaxPoints = kMaxTargetPoints;

inline constexpr const char* kInputCountError = "This function requires ten input arguments";
inline constexpr const char* kOutputCountError = "This function requires ten output arguments";
inline constexpr const char* kShapeError = "The matrix O3 must be (NPTS X 2)";
// Identifiers of the errors, one per kind; the texts above stay the messages.
inline constexpr const char* kInputCountErrorId = "Trelvikf:inputCount";
inline constexpr const char* kOutputCountErrorId = "Trelvikf:outputCount";
inline constexpr const char* kShapeErrorId = "Trelvikf:badShape";
inline constexpr const char* kBadInputErrorId = "Trelvikf:badInput";
inline constexpr const char* kTooManyPointsErrorId = "Trelvikf:tooManyPoints";
inline constexpr const char* kOutOfMemoryErrorId = "Trelvikf:outOfMemory";
inline constexpr const char* kOutputErrorId = "Trelvikf:outputNotCreated";
inline constexpr const char* kSynthesisErrorId = "Trelvikf:synthesisFailed";
inline constexpr const char* kReportWarningId = "Trelvikf:reportNotWritten";
// Hosts show it after the function name: "Trelvikf: could not write ...".
inline constexpr const char* kReportWarning = "could not write the run report TrelvikOut.TXT";

// Runs one call. plhs must have room for nlhs handles; prhs holds nrhs
// handles and is not changed. On an argument error, a bad input or a failed
// allocation the call ends through host.MEXERRMSGIDANDTXT (one of the
// identifiers above) after all working storage
// has been released; outputs already stored in plhs then belong to the host.
// When the run could not write its report, inspection.warning names the file
// (identifier kReportWarningId) and the results are still returned.
void MEXFUNCTION(const int& nlhs, Array** plhs, const int& nrhs, const Array* const* prhs,
                 MexHost& host, HostInspection& inspection, const Synthesis& synthesis);

}  // namespace trelvik::gateway
