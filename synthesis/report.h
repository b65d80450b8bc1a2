// The run report: a text file on unit 100 that receives the solver's
// listing and the driver's line for every rejected final position solve.
#pragma once

#include <string>

namespace trelvik::report {

inline constexpr int kReportUnit = 100;

// Opens the report on construction (no file when `path` is empty) and
// closes it at the latest on destruction, so every path out of a run leaves
// the unit closed.
class ReportFile {
 public:
  explicit ReportFile(const std::string& path);
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // The driver's line for a rejected final solve at one-based point i.
  void write_rejected_solve(int point);

  // Closes the file, keeping it. True when nothing was asked for, or the file
  // was created and every record reached it.
  bool close();

 private:
  bool wanted_ = false;
  bool open_ = false;
  bool written_ = true;
};

// The text of the driver's line for one-based point i.
std::string rejected_solve_line(int point);

}  // namespace trelvik::report
