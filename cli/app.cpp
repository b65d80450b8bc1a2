#include "cli/app.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>

#include "cli/diagnostics.h"
#include "cli/file_io.h"
#include "cli/multistart.h"
#include "cli/problem_json.h"
#include "cli/result_json.h"
#include "cli/svg.h"

namespace trelvik::cli {

namespace {

struct Arguments {
  std::string problem_path;
  std::optional<std::string> result_path;
  std::string report_path = "TrelvikOut.TXT";
  std::optional<std::string> svg_path;
  bool animate = false;
  std::optional<int> starts;  // none: "auto" on the closed-form engine, 1 on the module's
  bool starts_auto = false;
  int keep = 1;
  std::uint64_t seed = 1;
  std::optional<int> threads;
  SynthesisEngine engine = SynthesisEngine::kClosedForm;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class T>
T parse_integer(const std::string& option, const std::string& text, T lo, T hi) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < lo || value > hi) {
    throw UsageError(option + ": expected an integer from " + std::to_string(lo) + " to " +
                     std::to_string(hi) + ", got \"" + text + "\"");
  }
  return value;
}

SynthesisEngine parse_engine(const std::string& option, const std::string& text) {
  SynthesisEngine engine = SynthesisEngine::kClosedForm;
  if (!engine_from_name(text, &engine)) {
    throw UsageError(option + ": expected \"closed-form\" or \"module\", got \"" + text + "\"");
  }
  return engine;
}

Arguments parse_arguments(std::span<const std::string> args) {
  if (args.empty()) throw UsageError("no command given");
  if (args[0] != "synth") throw UsageError("unknown command \"" + args[0] + "\"");
  Arguments a;
  bool have_problem = false;
  for (std::size_t k = 1; k < args.size(); ++k) {
    const std::string& arg = args[k];
    auto value = [&]() -> const std::string& {
      if (k + 1 >= args.size()) throw UsageError(arg + ": missing value");
      return args[++k];
    };
    if (arg == "-o" || arg == "--output") {
      a.result_path = value();
      if (a.result_path->empty()) throw UsageError(arg + ": empty file name");
    } else if (arg == "--report") {
      a.report_path = value();
    } else if (arg == "--svg") {
      a.svg_path = value();
      if (a.svg_path->empty()) throw UsageError(arg + ": empty file name");
    } else if (arg == "--animate") {
      a.animate = true;
    } else if (arg == "--starts") {
      const std::string& text = value();
      a.starts_auto = text == "auto";
      if (a.starts_auto) {
        a.starts.reset();
      } else {
        a.starts = parse_integer<int>(arg, text, 1, 1000000);
      }
    } else if (arg == "--keep") {
      a.keep = parse_integer<int>(arg, value(), 1, 1000);
    } else if (arg == "--seed") {
      a.seed = parse_integer<std::uint64_t>(arg, value(), 0, UINT64_MAX);
    } else if (arg == "--engine") {
      a.engine = parse_engine(arg, value());
    } else if (arg == "--threads") {
      a.threads = parse_integer<int>(arg, value(), 1, 1024);
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option \"" + arg + "\"");
    } else if (!have_problem) {
      a.problem_path = arg;
      have_problem = true;
    } else {
      throw UsageError("more than one problem file (\"" + a.problem_path + "\", \"" + arg + "\")");
    }
  }
  if (!have_problem) throw UsageError("synth: no problem file given");
  if (a.animate && !a.svg_path) throw UsageError("--animate needs --svg FILE");
  if (a.engine == SynthesisEngine::kModule && (a.starts_auto || a.keep > 1)) {
    throw UsageError("--starts auto and --keep need the closed-form engine");
  }
  if (a.starts && a.keep > 1) throw UsageError("--keep needs --starts auto");
  if (!a.starts && a.engine == SynthesisEngine::kModule) a.starts = 1;
  return a;
}

// The library's own starts: automatic, or one per run of the tool's.
StartOptions library_starts(const Arguments& a) {
  StartOptions starts;
  starts.starts = a.starts ? 1 : 0;
  starts.seed = a.seed;
  starts.keep = a.keep;
  return starts;
}

// The further designs kept by --keep, each as the result's design keys with
// its objective and verdict.
void add_alternatives(nlohmann::ordered_json& document, std::span<const kinematics::Point2> targets,
                      const SynthesisResult& result) {
  if (result.alternatives.empty()) return;
  using Json = nlohmann::ordered_json;
  Json list = Json::array();
  for (const SynthesisResult& alt : result.alternatives) {
    const Json full = result_to_json(alt, diagnose(targets, alt));
    Json entry;
    for (const char* key : {"verdict", "dimensions", "crank_pivot", "rocker_pivot", "ground_angle",
                            "coupler_reference_angle", "objective_caller_units"}) {
      entry[key] = full[key];
    }
    list.push_back(entry);
  }
  document["alternatives"] = list;
}

}  // namespace

std::string usage_text() {
  return R"(Usage:
  trelvik synth PROBLEM.json [-o RESULT.json] [--report FILE] [--svg FILE] [--animate]
                [--starts auto|N] [--keep K] [--seed S] [--threads T]
                [--engine NAME]
  trelvik --help

Synthesises a four-bar linkage whose coupler point passes through the target
points of PROBLEM.json with the coupler turned as prescribed there.

  -o, --output FILE  write the result JSON to FILE (replaced whole, never half
                     written); without it the result JSON goes to standard
                     output and the summary to standard error
  --report FILE      the solver's run report (default TrelvikOut.TXT; an empty
                     name writes none)
  --svg FILE         draw the targets, the coupler curve and the linkage at
                     every pose to scale, in SVG
  --animate          make the SVG step the linkage through the poses
  --starts auto      closed-form engine (default there): the given start, then
                     random starts inside the bounds until the best solved
                     design has been found 3 times or 40 starts have run
  --starts N         run N syntheses: the given start and N-1 random starts
                     inside the bounds; keep the best (the module's default
                     is 1)
  --keep K           with --starts auto: also return up to K-1 further solved
                     designs, distinct by their dimensions, best first
  --seed S           seed of the random starts (default 1)
  --threads T        worker threads for the starts (default: the hardware's,
                     at most N); the result does not depend on T
  --engine NAME      closed-form (default): every pose placed in closed form
                     at its coupler angle, the crank free to cross the ground
                     line or turn fully, lengths in any unit; module: the
                     formulation Trelvikf runs, exactly

Exit status: 0 solved (the verdict printed first says why not otherwise);
1 not solved: the run ended with a verdict other than "solved" (the result
is still written) or failed with an error; 2 bad command line or problem
file (nothing written); 3 an output could not be written.
)";
}

int run_trelvik(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    out << usage_text();
    return kExitSolved;
  }
  Arguments a;
  try {
    a = parse_arguments(args);
  } catch (const UsageError& e) {
    err << "trelvik: " << e.what() << "\n\n" << usage_text();
    return kExitBadInput;
  }

  ParsedProblem parsed;
  try {
    parsed = load_problem_file(a.problem_path);
  } catch (const ProblemError& e) {
    err << "trelvik: " << e.what() << "\n";
    return kExitBadInput;
  }

  SynthesisOptions options;
  options.engine = a.engine;
  options.report_path = a.report_path;
  options.requirements = parsed.requirements;
  options.starts = library_starts(a);
  MultiStartOptions multistart;
  multistart.starts = a.starts.value_or(1);
  multistart.seed = a.seed;
  const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  multistart.threads = a.threads.value_or(std::min(hardware, multistart.starts));
  // Starts drawn here need bounds to be drawn in.
  if (multistart.starts > 1) derive_start_and_bounds(parsed.problem);

  MultiStartSummary run;
  try {
    run = synthesize_multistart(parsed.problem, options, multistart);
  } catch (const std::invalid_argument& e) {
    err << "trelvik: " << a.problem_path << ": " << e.what() << "\n";
    return kExitBadInput;
  } catch (const std::exception& e) {
    err << "trelvik: synthesis failed: " << e.what() << "\n";
    return kExitNotSolved;
  }

  const SynthesisResult& result = run.result;
  const Diagnostics diagnostics = diagnose(parsed.problem.targets, result);
  using Json = nlohmann::ordered_json;
  auto number = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
  Json document = result_to_json(result, diagnostics);
  document["solver"]["report"] = a.report_path.empty() ? Json(nullptr) : Json(a.report_path);
  Json outcomes = Json::array();
  for (const StartOutcome& o : run.outcomes) {
    Json entry = {{"start", o.start}};
    if (o.error.empty()) {
      entry["solved"] = o.solved;
      entry["exit_code"] = o.exit_code;
      entry["objective_caller_units"] = number(o.objective);
    } else {
      entry["error"] = o.error;
    }
    outcomes.push_back(entry);
  }
  add_alternatives(document, parsed.problem.targets, result);
  document["multistart"] = {{"starts", a.starts ? Json(*a.starts) : Json("auto")},
                            {"seed", a.seed},
                            {"chosen_start", a.starts ? run.chosen_start : result.chosen_start},
                            {"starts_run", a.starts ? multistart.starts : result.starts_run},
                            {"chosen_solved", run.chosen_solved},
                            {"rerun_identical", run.rerun_identical},
                            {"outcomes", outcomes}};

  int status = result.verdict.solved() ? kExitSolved : kExitNotSolved;
  std::ostream& summary = a.result_path ? out : err;
  try {
    const std::string text = document.dump(2) + "\n";
    if (a.result_path) {
      write_file_atomically(*a.result_path, text);
    } else {
      out << text;
      out.flush();
    }
  } catch (const std::exception& e) {
    err << "trelvik: " << e.what() << "\n";
    status = kExitOutputFailed;
  }
  if (a.svg_path) {
    SvgOptions svg;
    svg.animate = a.animate;
    try {
      write_file_atomically(*a.svg_path,
                            render_svg(parsed.problem.targets, result, diagnostics, svg));
    } catch (const std::exception& e) {
      err << "trelvik: " << e.what() << "\n";
      status = kExitOutputFailed;
    }
  }

  summary << summarize(diagnostics, result);
  if (multistart.starts > 1) {
    summary << "multi-start: " << multistart.starts << " starts, seed " << a.seed
            << ", chosen start " << run.chosen_start
            << (run.chosen_solved ? "" : " (no start was solved)") << "\n";
  } else if (!a.starts) {
    summary << "multi-start: auto, " << result.starts_run << " starts run, seed " << a.seed
            << ", chosen start " << result.chosen_start << "\n";
  }
  if (!run.rerun_identical) {
    err << "trelvik: warning: the re-run of the chosen start for its report differed from the "
           "first run; the re-run's result is given\n";
  }
  if (!a.report_path.empty()) {
    if (result.report_written) {
      summary << "report: " << a.report_path << "\n";
    } else {
      err << "trelvik: " << a.report_path << ": the run report could not be written\n";
      status = kExitOutputFailed;
    }
  }
  if (a.result_path && status != kExitOutputFailed) summary << "result: " << *a.result_path << "\n";
  if (a.svg_path && status != kExitOutputFailed) summary << "picture: " << *a.svg_path << "\n";
  return status;
}

}  // namespace trelvik::cli
