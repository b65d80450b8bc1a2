// `trelvik batch`: many problem files on a pool of threads, one result file
// and one report per problem in an output folder, a progress line on a
// terminal and a summary table at the end.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace trelvik::cli {

// The usage lines of `trelvik batch`, for the tool's help.
std::string batch_usage_text();

// Runs `trelvik batch` on its arguments (those after "batch"). The progress
// line goes to `err` only when that is standard error and a terminal.
int run_batch(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace trelvik::cli
