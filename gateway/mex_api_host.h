// The host interfaces over the documented C MEX API (mex.h of MATLAB or of
// Octave). Only mex_api_host.cpp and the entry see mex.h.
#pragma once

#include "gateway/host.h"

namespace trelvik::gateway {

class MexApiHost final : public MexHost, public HostInspection {
 public:
  void MEXERRMSGTXT(const char* text) override;
  void MEXERRMSGIDANDTXT(const char* id, const char* text) override;
  std::size_t MXGETM700(const Array* array) override;
  std::size_t MXGETN700(const Array* array) override;
  Array* MXCREATEDOUBLEMATRIX700(std::size_t m, std::size_t n, int complexity) override;
  int MXCLASSIDFROMCLASSNAME(const char* name) override;
  Array* MXCREATENUMERICARRAY700(int ndim, const std::size_t* dims, int class_id,
                                 int complexity) override;
  void* MXGETPR(const Array* array) override;
  void MXCOPYPTRTOREAL8700(const void* data, double* y, std::size_t n) override;
  void MXCOPYREAL8TOPTR700(const double* y, void* data, std::size_t n) override;
  void MXCOPYINTEGER4TOPTR700(const std::int32_t* y, void* data, std::size_t n) override;

  std::size_t numel(const Array* array) override;
  bool is_real_double(const Array* array) override;
  bool is_complex(const Array* array) override;
  bool is_sparse(const Array* array) override;
  const char* class_name(const Array* array) override;
  void warning(const char* id, const char* text) override;
};

}  // namespace trelvik::gateway
