#include "synthesis/report.h"

#include "solvers/units.h"

namespace trelvik::report {

ReportFile::ReportFile(const std::string& path) : wanted_(!path.empty()) {
  if (!wanted_) return;
  open_ = true;
  // A file that cannot be created leaves the unit closed; the solver's lines
  // are then dropped and close() reports the failure.
  units::open(kReportUnit, path);
}

ReportFile::~ReportFile() {
  close();
}

void ReportFile::write_rejected_solve(int point) {
  if (open_) units::write(kReportUnit, rejected_solve_line(point));
}

bool ReportFile::close() {
  if (open_) {
    written_ = units::close(kReportUnit);
    open_ = false;
  }
  return written_;
}

std::string rejected_solve_line(int point) {
  return " ERROR IN CALCULATING THETA2(" + std::to_string(point) + ")";
}

}  // namespace trelvik::report
