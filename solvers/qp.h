// Dense convex quadratic programming by a primal active-set method.
//
//   minimise    g'x + 1/2 x'Hx
//   subject to  lower <= rows * x <= upper      (+-infinity for an absent side)
//
// H must be symmetric positive definite. Simple bounds are passed as unit
// rows. The method works on a null-space basis of the working set (QR of the
// active rows), starts from a feasible point and a warm working set, and
// reports the multipliers of every row.
#pragma once

#include <Eigen/Dense>
#include <cstdint>
#include <vector>

namespace trelvik::qp {

// Which side of a row is held in the working set.
enum class Side : std::int8_t { kFree = 0, kLower = 1, kUpper = 2, kEqual = 3 };

struct Problem {
  Eigen::MatrixXd hessian;   // n x n, positive definite
  Eigen::VectorXd gradient;  // n
  Eigen::MatrixXd rows;      // m x n
  Eigen::VectorXd lower;     // m, -infinity when absent
  Eigen::VectorXd upper;     // m, +infinity when absent
};

struct Options {
  int iteration_limit = 1000;
  // Activity and feasibility tolerance on a row, as a distance along the
  // normalised row, relative to 1 + |bound| / |row|.
  double feasibility_tolerance = 1e-9;
};

enum class Status {
  kOptimal,
  kIterationLimit,
  kInfeasibleStart,  // the given start point violates a row
};

struct Result {
  Status status = Status::kOptimal;
  Eigen::VectorXd x;
  // g + H x = sum_i multipliers(i) * rows.row(i)': positive at an active
  // lower side, negative at an active upper side, zero for inactive rows.
  Eigen::VectorXd multipliers;
  std::vector<Side> working;  // per row
  int iterations = 0;
  double reduced_gradient_norm = 0.0;  // |Z' g| at the start, Z of the final working set
  double reduced_hessian_condition = 1.0;
};

// Solves from the feasible point `start`; `warm` (per row, may be empty)
// proposes a working set; rows not active at `start` are left out of it.
Result solve(const Problem& problem, const Eigen::VectorXd& start, const std::vector<Side>& warm,
             const Options& options);

// Elastic form for a start that violates some of the rows in `elastic`:
// every such row gets a slack s >= 0 penalised by gamma * s + 1/2 delta s^2,
// and gamma is raised until the slacks vanish or reach the largest penalty.
// The start must satisfy all rows outside `elastic`.
struct ElasticResult {
  Result qp;                  // over the original variables and rows only
  bool elastic = false;       // slacks remain at the largest penalty
  double violation = 0.0;     // sum of row violations (in row units) at qp.x
  int solves = 0;             // number of QP solves (1 + re-solves)
  std::vector<int> resolve_iterations;  // minor iteration count at each re-solve
};
ElasticResult solve_elastic(const Problem& problem, const Eigen::VectorXd& start,
                            const std::vector<bool>& elastic, const std::vector<Side>& warm,
                            const Options& options, double initial_penalty);

// Violation of lower <= r <= upper, zero inside.
double row_violation(double value, double lower, double upper);

}  // namespace trelvik::qp
