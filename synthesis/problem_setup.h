// The least-squares problem handed to the solver: its sizes, the thirteen
// working arrays and their fill (bounds, linear rows, targets).
#pragma once

#include <array>
#include <span>
#include <vector>

#include "kinematics/design_vector.h"

namespace trelvik::setup {

// Sizes of the solver's arguments for NPTS targets, the four length rows
// plus `extra_linear` rows, and the 2 NPTS assembly constraints plus
// `extra_nonlinear` rows.
struct ProblemSizes {
  ProblemSizes(int npts, int extra_linear = 0, int extra_nonlinear = 0);

  int npts;
  int m;  // residual functions: x of every target, then y
  int n = kinematics::kDesignSize;
  int nclin;
  int ncnln;
  int lda;
  int ldcj;
  int ldfj;
  int ldr;
  int liwork;
  int lwork;

  int bound_count() const { return n + nclin + ncnln; }
};

// The thirteen working arrays, owned and released together. ISTATE, CLAMDA
// and R are written by the solver only.
struct SolverWorkspace {
  explicit SolverWorkspace(const ProblemSizes& sizes);

  std::vector<double> A;   // lda x n, column-major
  std::vector<double> BL;  // variables, linear rows, nonlinear rows
  std::vector<double> BU;
  std::vector<double> Y;  // targets, working units
  std::vector<int> ISTATE;
  std::vector<double> C;
  std::vector<double> CJAC;
  std::vector<double> F;
  std::vector<double> FJAC;
  std::vector<double> CLAMDA;
  std::vector<double> R;
  std::vector<int> IWORK;
  std::vector<double> WORK;
};

// Design-variable bounds in working units (lengths and coordinates scaled,
// angles not), in design-vector order.
struct DesignBounds {
  std::array<double, kinematics::kDesignSize> lower{};
  std::array<double, kinematics::kDesignSize> upper{};
};

// BL/BU: everything -100/+100 first; then the design variables; the length
// rows keep -100 below and get 0 above; the first NPTS assembly rows are
// <= 0 and the second NPTS >= 0. Rows beyond those keep the initial fill for
// the caller to overwrite.
void fill_bounds(const ProblemSizes& sizes, const DesignBounds& bounds, std::span<double> BL,
                 std::span<double> BU);

// Row i of the four length rows: X(i) minus the sum of the other three
// lengths. Everything else in A is zero.
void fill_length_rows(const ProblemSizes& sizes, std::span<double> A);

// Y = x of every target, then y, in working units.
void fill_targets(std::span<const kinematics::Point2> targets, std::span<double> Y);

}  // namespace trelvik::setup
