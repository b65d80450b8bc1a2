// The host side of the MEX entry, split in two small interfaces: the ten array
// and error operations the entry routine is built on, and the inspection and
// warning calls that the input checks and the report warning need on top.
//
// Neither interface owns anything and neither has a virtual destructor: an
// error call may leave the entry routine without unwinding it (a longjmp in
// some hosts), so every object on the entry's frame is trivially destructible.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trelvik::gateway {

// An array of the host, known to the entry routine only by its address.
struct Array;

// The ten host operations. Handles and data addresses are those the host
// hands out; element counts are counts of values.
class MexHost {
 public:
  // Shows `text` as the error of the call and does not return; nothing after it runs.
  virtual void MEXERRMSGTXT(const char* text) = 0;
  // The same with a message identifier ("Trelvikf:badShape") for the host's
  // error struct; a host without identifiers shows the text alone.
  virtual void MEXERRMSGIDANDTXT(const char* id, const char* text) {
    (void)id;
    MEXERRMSGTXT(text);
  }
  // Rows and columns of an array (columns: the product of all trailing dimensions).
  virtual std::size_t MXGETM700(const Array* array) = 0;
  virtual std::size_t MXGETN700(const Array* array) = 0;
  // A new real (complexity 0) double m x n array; nullptr when it cannot be made.
  virtual Array* MXCREATEDOUBLEMATRIX700(std::size_t m, std::size_t n, int complexity) = 0;
  // The class id of a class name, e.g. "int32".
  virtual int MXCLASSIDFROMCLASSNAME(const char* name) = 0;
  // A new numeric array of the given dimensions and class; nullptr when it cannot be made.
  virtual Array* MXCREATENUMERICARRAY700(int ndim, const std::size_t* dims, int class_id,
                                         int complexity) = 0;
  // The address of the array's first real value.
  virtual void* MXGETPR(const Array* array) = 0;
  // Copies n doubles from host data into y.
  virtual void MXCOPYPTRTOREAL8700(const void* data, double* y, std::size_t n) = 0;
  // Copies n doubles from y into host data.
  virtual void MXCOPYREAL8TOPTR700(const double* y, void* data, std::size_t n) = 0;
  // Copies n 32-bit signed integers from y into host data.
  virtual void MXCOPYINTEGER4TOPTR700(const std::int32_t* y, void* data, std::size_t n) = 0;

 protected:
  MexHost() = default;
  MexHost(const MexHost&) = default;
  MexHost& operator=(const MexHost&) = default;
  ~MexHost() = default;
};

// What the input checks ask of an input besides its shape, and the warning
// call of the run report.
class HostInspection {
 public:
  // Number of values of the array (all dimensions).
  virtual std::size_t numel(const Array* array) = 0;
  // Class double, real and full (not sparse).
  virtual bool is_real_double(const Array* array) = 0;
  virtual bool is_complex(const Array* array) = 0;
  virtual bool is_sparse(const Array* array) = 0;
  // The host's class name ("double", "int32", "cell", ...).
  virtual const char* class_name(const Array* array) = 0;
  // Shows `text` as a warning with the identifier `id`; the call carries on
  // (unless the host turns the warning into an error, in which case it
  // behaves like MEXERRMSGTXT).
  virtual void warning(const char* id, const char* text) = 0;

 protected:
  HostInspection() = default;
  HostInspection(const HostInspection&) = default;
  HostInspection& operator=(const HostInspection&) = default;
  ~HostInspection() = default;
};

}  // namespace trelvik::gateway
