// The least-squares SQP solver's printed listing: heading, parameters,
// derivative checks, iteration log, totals, solution table and exit lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trelvik::sqp::listing {

// printf-style formatting of one listing record (at most 511 characters).
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Option values in force for one solve, with every default resolved.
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

void heading(int unit);
void parameters(int unit, const Settings& settings);

// One verification block; `constraints` selects the constraint or the
// objective wording; `index` is 1-based.
void derivative_check(int unit, bool constraints, bool ok, double largest_error, int index);

void log_heading(int unit);
void log_line(int unit, int major, int minor, double step, double merit, double norm_gz,
              double violation, double cond_hz, std::string_view flags);
void resolve_line(int unit, int minor);
void totals(int unit, int major, int minor);

struct TableRow {
  char kind = 'V';  // V, L or N
  int index = 0;    // 1-based
  char indicator = ' ';
  const char* state = "FR";  // "--", "++", "FR", "LL", "UL", "EQ", "TF"
  double value = 0.0;
  double lower = 0.0;  // absent when at or beyond -infinite bound
  double upper = 0.0;
  double multiplier = 0.0;
  double slack = 0.0;
};
void solution_table(int unit, const std::vector<TableRow>& rows, double infinite_bound);

// Text after " Exit E04UNF - " and " ** ".
std::string exit_message(int code, int input_errors);

// Exit line and, for codes 0 to 6, the final value line; `value` is the final
// objective, or the sum of infeasibilities for code 2.
void exit_line(int unit, int code, int input_errors, double value);
// Failure lines on the error unit (non-zero codes only).
void failure_lines(int unit, int code, int input_errors);

}  // namespace trelvik::sqp::listing
