// Options of the least-squares SQP solver, as set through E04URF, and the
// per-thread option state that persists from one solve to the next.
#pragma once

namespace trelvik::sqp {

// A value below zero (or 0 for the integer limits) means "the solver's
// default for this problem", resolved when a solve starts.
//
// Six options are accepted, range-checked and echoed in the listing but read
// by nothing else, so that option strings written for the library routine
// still run: line_search_tolerance (the line search is a backtracking search
// on the merit function with a fixed sufficient-decrease test),
// crash_tolerance (the first QP's working set holds only its equality rows),
// cold_start ("Warm Start" does not read ISTATE, CLAMDA or R; they are only
// written), infinite_step_size (no step is judged unbounded by its size),
// monitoring_file (nothing is written to it) and minor_print_level (the QP
// subproblems print nothing). Setting them changes only the listing.
struct Options {
  double optimality_tolerance = -1.0;             // default eps_r^0.8
  double linear_feasibility_tolerance = -1.0;     // default sqrt(eps)
  double nonlinear_feasibility_tolerance = -1.0;  // default eps^0.33 (or sqrt eps)
  double function_precision = -1.0;               // default eps^0.9
  double line_search_tolerance = 0.9;             // no effect
  double step_limit = 2.0;
  double crash_tolerance = 0.01;  // no effect
  double infinite_bound_size = 9.9999e19;
  double infinite_step_size = 9.9999e19;  // no effect
  // Wall-clock limit of one solve, in seconds: a solve that passes it ends
  // after the major iteration in progress with exit 4, as if the major
  // iteration limit had been reached. No normal synthesis comes near it.
  double time_limit = 3600.0;
  int major_iteration_limit = 0;  // default max(50, 3(n + nclin) + 10 ncnln)
  int minor_iteration_limit = 0;  // default max(50, 3(n + nclin + ncnln))
  int derivative_level = 3;
  int verify_level = 0;
  int major_print_level = 10;
  int minor_print_level = 0;  // no effect
  int monitoring_file = -1;   // no effect
  int reset_frequency = 2;
  bool jtj_initial_hessian = true;  // false: unit initial Hessian
  bool cold_start = true;           // no effect
  bool list_options = true;         // "List" / "Nolist": echo option strings

  bool operator==(const Options&) const = default;
};

// Option values in force for one solve, with every default resolved: what
// the listing's parameter block shows and what the solve works with.
struct Settings {
  int variables = 0;
  int linear_constraints = 0;
  int nonlinear_constraints = 0;
  int subfunctions = 0;
  double infinite_bound = 9.9999e19;
  double infinite_step = 9.9999e19;
  double machine_precision = 0.0;
  double step_limit = 2.0;
  double linear_feasibility = 0.0;
  double crash_tolerance = 0.01;
  double nonlinear_feasibility = 0.0;
  double optimality_tolerance = 0.0;
  double line_search_tolerance = 0.9;
  double function_precision = 0.0;
  int derivative_level = 3;
  int monitoring_file = -1;
  int verify_level = 0;
  int major_iteration_limit = 0;
  double time_limit = 0.0;  // seconds; not listed
  int major_print_level = 10;
  int minor_iteration_limit = 0;
  int minor_print_level = 0;
  bool jtj_initial_hessian = true;
  int reset_frequency = 2;
  bool cold_start = true;
};

// `options` for a problem of n variables, nclin linear rows, ncnln nonlinear
// rows and m residuals.
Settings resolve(const Options& options, int n, int nclin, int ncnln, int m);

// Option state of the calling thread: the options in force and whether the
// " Calls to E04URF" heading has been written since the last solve began.
struct OptionState {
  Options options;
  bool echo_heading_written = false;
};
OptionState& option_state();

}  // namespace trelvik::sqp
