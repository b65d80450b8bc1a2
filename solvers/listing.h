// The least-squares SQP solver's printed listing: heading, parameters,
// derivative checks, iteration log, totals, solution table and exit lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "solvers/sqp_options.h"

namespace trelvik::sqp {
class ListingSink;
}

namespace trelvik::sqp::listing {

// printf-style formatting of one listing record (at most 511 characters).
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void heading(ListingSink& out);
void parameters(ListingSink& out, const Settings& settings);

// One verification block; `constraints` selects the constraint or the
// objective wording; `index` is 1-based.
void derivative_check(ListingSink& out, bool constraints, bool ok, double largest_error, int index);

void log_heading(ListingSink& out);
void log_line(ListingSink& out, int major, int minor, double step, double merit, double norm_gz,
              double violation, double cond_hz, std::string_view flags);
void resolve_line(ListingSink& out, int minor);
void totals(ListingSink& out, int major, int minor);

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
void solution_table(ListingSink& out, const std::vector<TableRow>& rows, double infinite_bound);

// Text after " Exit E04UNF - " and " ** ".
std::string exit_message(int code, int input_errors);

// Exit line and, for codes 0 to 6, the final value line; `value` is the final
// objective, or the sum of infeasibilities for code 2.
void exit_line(ListingSink& out, int code, int input_errors, double value);
// Failure lines, to the sink's error lines (non-zero codes only).
void failure_lines(ListingSink& out, int code, int input_errors);

}  // namespace trelvik::sqp::listing
