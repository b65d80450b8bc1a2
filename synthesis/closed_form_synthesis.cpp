#include "synthesis/closed_form_synthesis.h"

#include <cmath>
#include <numbers>

#include "engine/closed_form_engine.h"
#include "solvers/e04unf.h"
#include "synthesis/assembly.h"
#include "synthesis/report.h"
#include "synthesis/requirements.h"

namespace trelvik {

using namespace kinematics;

namespace {

constexpr double kScale = kWorkingScale;

engine::Design starting_design(const SynthesisProblem& p) {
  engine::Design X{};
  for (int k = 0; k < 6; ++k) X[k] = p.dimensions[k];
  X[kGroundAngle] = p.ground_angle;
  X[kPivotX] = p.crank_pivot.x;
  X[kPivotY] = p.crank_pivot.y;
  X[kCouplerRef] = p.coupler_reference;
  return X;
}

void fill_bounds(const SynthesisProblem& p, engine::Design& lower, engine::Design& upper) {
  for (int k = 0; k < 6; ++k) {
    lower[k] = p.dimensions_lower[k];
    upper[k] = p.dimensions_upper[k];
  }
  lower[kGroundAngle] = p.ground_angle_lower;
  upper[kGroundAngle] = p.ground_angle_upper;
  lower[kPivotX] = p.crank_pivot_lower.x;
  upper[kPivotX] = p.crank_pivot_upper.x;
  lower[kPivotY] = p.crank_pivot_lower.y;
  upper[kPivotY] = p.crank_pivot_upper.y;
  lower[kCouplerRef] = p.coupler_reference_lower;
  upper[kCouplerRef] = p.coupler_reference_upper;
}

double sign_of(double v) {
  return v < 0.0 ? -1.0 : 1.0;
}

// Branch and crank direction the requirement rows hold the design to: those
// the start shows at most of its poses.
struct HeldSigns {
  double branch = 1.0;
  double order = 1.0;
};

HeldSigns starting_signs(const engine::ClosedFormProblem& p) {
  const int poses = static_cast<int>(p.dtheta3.size());
  const engine::ClosedFormModel model(
      p.dtheta3, engine::nearer_branches(p.start.data(), p.dtheta3, p.targets));
  std::vector<double> theta2(poses), theta3(poses);
  model.crank_angles(p.start.data(), theta2, nullptr);
  double branch = 0.0, order = 0.0;
  for (int i = 0; i < poses; ++i) {
    theta3[i] = p.start[kCouplerRef] + p.dtheta3[i];
    branch += sign_of(requirements::branch_value(p.start.data(), theta2[i], theta3[i]));
  }
  for (int i = 0; i + 1 < poses; ++i)
    order += sign_of(requirements::crank_step(theta2[i], theta2[i + 1]));
  return {sign_of(branch), sign_of(order)};
}

void add_requirements(const DesignRequirements& wanted, engine::ClosedFormProblem& p,
                      HeldSigns& signs) {
  const int grashof_rows = requirements::grashof_row_count(wanted.grashof);
  if (grashof_rows > 0) {
    std::vector<double> a(static_cast<std::size_t>(grashof_rows) * kDesignSize);
    requirements::fill_grashof_rows(wanted.grashof, a.data(), grashof_rows, 0);
    p.homogeneous_rows.resize(grashof_rows);
    for (int r = 0; r < grashof_rows; ++r) {
      for (int k = 0; k < kDesignSize; ++k) p.homogeneous_rows[r][k] = a[k * grashof_rows + r];
    }
  }
  requirements::PoseConstraintLayout layout;
  layout.npts = static_cast<int>(p.dtheta3.size());
  layout.transmission = wanted.min_transmission_angle > 0.0;
  layout.branch = wanted.single_branch;
  layout.order = wanted.crank_order;
  const int rows = layout.count();
  if (rows == 0) return;
  signs = starting_signs(p);
  p.pose_rows.count = rows;
  p.pose_rows.lower.resize(rows);
  p.pose_rows.upper.resize(rows);
  requirements::fill_pose_bounds(layout, wanted.min_transmission_angle, p.pose_rows.lower.data(),
                                 p.pose_rows.upper.data(), 1e20);
  p.pose_rows.evaluate = [layout, signs](const double* X, std::span<const double> theta2,
                                         std::span<const double> theta3, double* c, double* jac,
                                         int ldj) {
    requirements::evaluate_pose_constraints(layout, X, theta2, theta3, signs.branch, signs.order, c,
                                            jac, ldj);
  };
}

Point2 to_caller_units(Point2 p) {
  return {p.x / kScale, p.y / kScale};
}

}  // namespace

SynthesisResult synthesize_closed_form(const SynthesisProblem& problem,
                                       const SynthesisOptions& options) {
  const int npts = problem.size();
  const DesignRequirements& wanted = options.requirements;
  report::ReportFile report(options.report_path);

  engine::ClosedFormProblem p;
  p.targets = problem.targets;
  p.dtheta3 = problem.dtheta3;
  p.start = starting_design(problem);
  fill_bounds(problem, p.lower, p.upper);
  HeldSigns signs;
  add_requirements(wanted, p, signs);

  engine::ClosedFormOptions engine_options;
  int unit = report::kReportUnit;
  X04ABF(1, unit);
  X04AAF(1, unit);
  const bool reporting = !options.report_path.empty();
  // The listing costs more than the solve; it is written only to a report.
  engine_options.solver.major_print_level = reporting ? 10 : 0;
  engine_options.control.report_failures = reporting;
  // The Jacobians are analytic and tested; the solver's own check at the
  // start would judge them by differences across a branch meeting point.
  engine_options.solver.verify_level = -1;
  const engine::ClosedFormSolution solution = engine::solve_closed_form(p, engine_options);

  SynthesisResult result;
  result.engine = SynthesisEngine::kClosedForm;
  result.exit_code = solution.exit_code;
  result.objective_evaluations = solution.summary.objective_calls;
  result.constraint_evaluations = solution.summary.constraint_calls;
  result.major_iterations = solution.summary.major_iterations;
  // The solver's figures in working units, as the module's are given.
  const double to_working = solution.length_scale * kScale;
  result.final_objective = solution.summary.final_objective * to_working * to_working;
  result.solver_values.reserve(solution.values.size());
  for (const double v : solution.values) result.solver_values.push_back(v * kScale);
  result.pose_branches = solution.sigma;

  std::array<double, kDesignSize> X = solution.design;
  for (int k = 0; k < kDesignSize; ++k) {
    if (k != kGroundAngle && k != kCouplerRef) X[k] *= kScale;
  }
  result.theta3 = solution.theta3;
  result.theta2.resize(npts);
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  for (int i = 0; i < npts; ++i) {
    const double t = solution.theta2[i];
    result.theta2[i] = t < 0.0 ? t + kTwoPi : t;
  }
  const assembly::JointPositions joints =
      assembly::joint_positions(X.data(), result.theta2, result.theta3);

  const std::vector<RequirementCheck> checks = requirements::check(
      wanted, X.data(), result.theta2, result.theta3, signs.branch, signs.order);
  for (const RequirementCheck& c : checks) {
    if (c.violated) result.violated_requirements.push_back(c.name);
    if (c.active) result.active_requirements.push_back(c.name);
  }
  result.report_written = report.close();

  for (const Point2& q : joints.crank_pins) result.crank_pins.push_back(to_caller_units(q));
  for (const Point2& q : joints.rocker_pins) result.rocker_pins.push_back(to_caller_units(q));
  for (const Point2& q : joints.coupler_points) result.coupler_points.push_back(to_caller_units(q));
  for (int k = 0; k < 6; ++k) result.dimensions[k] = solution.design[k];
  result.crank_pivot = {solution.design[kPivotX], solution.design[kPivotY]};
  result.rocker_pivot = to_caller_units(rocker_pivot(X.data()));
  result.ground_angle = solution.design[kGroundAngle];
  result.coupler_reference = solution.design[kCouplerRef];

  double sum_of_squares = 0.0;
  for (int i = 0; i < npts; ++i) {
    const double dx = result.coupler_points[i].x - problem.targets[i].x;
    const double dy = result.coupler_points[i].y - problem.targets[i].y;
    sum_of_squares += dx * dx + dy * dy;
  }
  result.placement_objective = 0.5 * sum_of_squares;
  result.verdict = judge(result, checks);
  return result;
}

}  // namespace trelvik
