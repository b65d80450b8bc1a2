#include "solvers/listing.h"

#include <cstdarg>
#include <cstdio>

#include "solvers/sqp.h"

namespace trelvik::sqp::listing {

std::string format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

namespace {

// A label padded with dots to the common width.
std::string dotted(std::string_view label) {
  constexpr std::size_t kWidth = 23;
  char buf[64];
  std::size_t k = 0;
  for (; k < label.size() && k < sizeof buf - 1; ++k) buf[k] = label[k];
  for (; k < kWidth; ++k) buf[k] = '.';
  buf[k] = '\0';
  return buf;
}

std::string int_field(int v) {
  return format("%10d", v);
}
std::string real_field(double v) {
  return format("%10.2E", v);
}

std::string pair(std::string_view l1, const std::string& v1, std::string_view l2,
                 const std::string& v2) {
  if (l2.empty()) return format(" %s%s", dotted(l1).c_str(), v1.c_str());
  return format(" %s%s       %s%s", dotted(l1).c_str(), v1.c_str(), dotted(l2).c_str(), v2.c_str());
}

}  // namespace

void heading(ListingSink& out) {
  out.advisory("");
  out.advisory(" *** E04UNF");
  out.advisory(" *** Trelvikf least-squares SQP solver, release 1.0");
  out.advisory(" *** Dense active-set QP, J'J-based Hessian, augmented-Lagrangian merit");
}

void parameters(ListingSink& out, const Settings& s) {
  out.advisory("");
  out.advisory(" Parameters");
  out.advisory(" ----------");
  out.advisory("");
  out.advisory(pair("Linear constraints", int_field(s.linear_constraints), "Variables",
                    int_field(s.variables)));
  out.advisory(pair("Nonlinear constraints", int_field(s.nonlinear_constraints), "Subfunctions",
                    int_field(s.subfunctions)));
  out.advisory("");
  out.advisory(pair("Infinite bound size", real_field(s.infinite_bound),
                    s.cold_start ? "COLD start" : "WARM start", ""));
  out.advisory(pair("Infinite step size", real_field(s.infinite_step), "EPS (machine precision)",
                    real_field(s.machine_precision)));
  out.advisory(pair("Step limit", real_field(s.step_limit), "Hessian", format("%10s", "NO")));
  out.advisory("");
  out.advisory(pair("Linear feasibility", real_field(s.linear_feasibility), "Crash tolerance",
                    real_field(s.crash_tolerance)));
  out.advisory(pair("Nonlinear feasibility", real_field(s.nonlinear_feasibility),
                    "Optimality tolerance", real_field(s.optimality_tolerance)));
  out.advisory(pair("Line search tolerance", real_field(s.line_search_tolerance),
                    "Function precision", real_field(s.function_precision)));
  out.advisory("");
  out.advisory(pair("Derivative level", int_field(s.derivative_level), "Monitoring file",
                    int_field(s.monitoring_file)));
  out.advisory(pair("Verify level", int_field(s.verify_level), "", ""));
  out.advisory("");
  out.advisory(pair("Major iterations limit", int_field(s.major_iteration_limit),
                    "Major print level", int_field(s.major_print_level)));
  out.advisory(pair("Minor iterations limit", int_field(s.minor_iteration_limit),
                    "Minor print level", int_field(s.minor_print_level)));
  out.advisory("");
  out.advisory(pair(s.jtj_initial_hessian ? "J'J initial Hessian" : "Unit initial Hessian",
                    format("%10s", ""), "Reset frequency", int_field(s.reset_frequency)));
}

void derivative_check(ListingSink& out, bool constraints, bool ok, double largest_error,
                      int index) {
  out.advisory("");
  out.advisory("");
  if (constraints) {
    out.advisory(" Verification of the constraint gradients.");
    out.advisory(" -----------------------------------------");
    out.advisory("");
    out.advisory(ok ? " The constraint Jacobian seems to be ok."
                    : " XXX  The constraint Jacobian seems to be incorrect.");
    out.advisory("");
    out.advisory(
        format(" The largest relative error was %11.2E   in constraint %5d", largest_error, index));
  } else {
    out.advisory(" Verification of the objective gradients.");
    out.advisory(" ----------------------------------------");
    out.advisory("");
    out.advisory(ok ? " The objective Jacobian seems to be ok."
                    : " XXX  The objective Jacobian seems to be incorrect.");
    out.advisory("");
    out.advisory(format(" The largest relative error was %11.2E   in subfunction %5d",
                        largest_error, index));
  }
  out.advisory("");
}

void log_heading(ListingSink& out) {
  out.advisory("");
  out.advisory("");
  out.advisory("  Maj  Mnr    Step Merit Function Norm Gz  Violtn Cond Hz");
}

void log_line(ListingSink& out, int major, int minor, double step, double merit, double norm_gz,
              double violation, double cond_hz, std::string_view flags) {
  out.advisory(format(" %4d %4d %7.1E %14.6E %7.1E %7.1E %7.1E  %.*s", major, minor, step, merit,
                      norm_gz, violation, cond_hz, static_cast<int>(flags.size()), flags.data()));
}

void resolve_line(ListingSink& out, int minor) {
  out.advisory(format(" Mnr itn %5d -- Re-solve QP subproblem.", minor));
}

void totals(ListingSink& out, int major, int minor) {
  out.advisory("");
  out.advisory(format(" Exit from NP problem after %5d major iterations,", major));
  out.advisory(format("                            %5d minor iterations.", minor));
}

void solution_table(ListingSink& out, const std::vector<TableRow>& rows, double infinite_bound) {
  char last_kind = 0;
  for (const TableRow& r : rows) {
    if (r.kind != last_kind) {
      last_kind = r.kind;
      const char* label = r.kind == 'V' ? "Varbl" : r.kind == 'L' ? "L Con" : "N Con";
      out.advisory("");
      out.advisory("");
      out.advisory(
          format(" %s State      Value      Lower Bound    Upper Bound     Lagr Mult"
                 "        Slack",
                 label));
      out.advisory("");
    }
    const std::string lo =
        r.lower <= -infinite_bound ? format("%14s", "None") : format("%14.6G", r.lower);
    const std::string hi =
        r.upper >= infinite_bound ? format("%14s", "None") : format("%14.6G", r.upper);
    out.advisory(format(" %c %4d %c %2s %14.6G %s %s %13.4E %12.4E", r.kind, r.index, r.indicator,
                        r.state, r.value, lo.c_str(), hi.c_str(), r.multiplier, r.slack));
  }
}

std::string exit_message(int code, int input_errors) {
  switch (code) {
    case 0:
      return "Optimal solution found.";
    case 1:
      return "Optimal solution found, but requested accuracy not achieved.";
    case 2:
      return "No feasible point for the linear constraints.";
    case 3:
      return "No feasible point for the nonlinear constraints.";
    case 4:
      return "Too many major iterations.";
    case 6:
      return "Current point cannot be improved upon.";
    case 7:
      return "Large errors found in the derivatives.";
    case 9:
      return format("%d errors found in the input parameters.  Problem abandoned.", input_errors);
    default:
      return "User requested termination.";
  }
}

void exit_line(ListingSink& out, int code, int input_errors, double value) {
  out.advisory("");
  out.advisory(format(" Exit E04UNF - %s", exit_message(code, input_errors).c_str()));
  if (code >= 0 && code <= 6) {
    out.advisory("");
    if (code == 2) {
      out.advisory(format(" Minimum sum of infeasibilities = %15.7E", value));
    } else {
      out.advisory(format(" Final objective value = %15.7E", value));
    }
  }
}

void failure_lines(ListingSink& out, int code, int input_errors) {
  if (code == 0) return;
  out.error("");
  out.error(format(" ** %s", exit_message(code, input_errors).c_str()));
  out.error(format(" ** ABNORMAL EXIT from NAG Library routine E04UNF: IFAIL =%6d", code));
  out.error(" ** NAG soft failure - control returned");
}

}  // namespace trelvik::sqp::listing
