#include "gateway/mex_api_host.h"

#include <cstring>

#include "mex.h"

namespace trelvik::gateway {
namespace {

// mxArray is an opaque host type (void in Octave, an incomplete struct in
// MATLAB); our handles carry the same address.
const mxArray* host_array(const Array* array) {
  return static_cast<const mxArray*>(static_cast<const void*>(array));
}
Array* our_array(mxArray* array) {
  return static_cast<Array*>(static_cast<void*>(array));
}

}  // namespace

void MexApiHost::MEXERRMSGTXT(const char* text) {
  mexErrMsgTxt(text);
}

// The text goes through "%s": it may hold a '%' (a file name in an exception's message).
void MexApiHost::MEXERRMSGIDANDTXT(const char* id, const char* text) {
  mexErrMsgIdAndTxt(id, "%s", text);
}

std::size_t MexApiHost::MXGETM700(const Array* array) {
  return mxGetM(host_array(array));
}

std::size_t MexApiHost::MXGETN700(const Array* array) {
  return mxGetN(host_array(array));
}

Array* MexApiHost::MXCREATEDOUBLEMATRIX700(std::size_t m, std::size_t n, int complexity) {
  return our_array(mxCreateDoubleMatrix(m, n, complexity == 0 ? mxREAL : mxCOMPLEX));
}

// Octave has no mxClassIDFromClassName; the one class the entry asks for is
// supplied here for every host.
int MexApiHost::MXCLASSIDFROMCLASSNAME(const char* name) {
  return std::strcmp(name, "int32") == 0 ? mxINT32_CLASS : mxUNKNOWN_CLASS;
}

Array* MexApiHost::MXCREATENUMERICARRAY700(int ndim, const std::size_t* dims, int class_id,
                                           int complexity) {
  mwSize host_dims[2] = {0, 0};
  if (ndim < 1 || ndim > 2) return nullptr;
  for (int d = 0; d < ndim; ++d) host_dims[d] = dims[d];
  return our_array(mxCreateNumericArray(static_cast<mwSize>(ndim), host_dims,
                                        static_cast<mxClassID>(class_id),
                                        complexity == 0 ? mxREAL : mxCOMPLEX));
}

// The first real value of any numeric class (for double arrays this is mxGetPr).
void* MexApiHost::MXGETPR(const Array* array) {
  return mxGetData(host_array(array));
}

void MexApiHost::MXCOPYPTRTOREAL8700(const void* data, double* y, std::size_t n) {
  if (n > 0) std::memcpy(y, data, n * sizeof(double));
}

void MexApiHost::MXCOPYREAL8TOPTR700(const double* y, void* data, std::size_t n) {
  if (n > 0) std::memcpy(data, y, n * sizeof(double));
}

void MexApiHost::MXCOPYINTEGER4TOPTR700(const std::int32_t* y, void* data, std::size_t n) {
  if (n > 0) std::memcpy(data, y, n * sizeof(std::int32_t));
}

std::size_t MexApiHost::numel(const Array* array) {
  return mxGetNumberOfElements(host_array(array));
}

bool MexApiHost::is_real_double(const Array* array) {
  const mxArray* a = host_array(array);
  return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

bool MexApiHost::is_complex(const Array* array) {
  return mxIsComplex(host_array(array));
}

bool MexApiHost::is_sparse(const Array* array) {
  return mxIsSparse(host_array(array));
}

const char* MexApiHost::class_name(const Array* array) {
  return mxGetClassName(host_array(array));
}

// Octave puts the function name before the text of an identified warning,
// MATLAB does not; either way it reads "Trelvikf: text".
void MexApiHost::warning(const char* id, const char* text) {
#if defined(HAVE_OCTAVE)
  mexWarnMsgIdAndTxt(id, "%s", text);
#else
  mexWarnMsgIdAndTxt(id, "%s: %s", mexFunctionName(), text);
#endif
}

}  // namespace trelvik::gateway
