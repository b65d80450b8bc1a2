#include "cli/problem_run.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "cli/result_json.h"

namespace trelvik::cli {

namespace {

using Json = nlohmann::ordered_json;

Json number(double v) {
  return std::isfinite(v) ? Json(v) : Json(nullptr);
}

bool same_outcome(const StartOutcome& a, const StartOutcome& b) {
  return a.start == b.start && a.exit_code == b.exit_code && a.solved == b.solved &&
         std::bit_cast<std::uint64_t>(a.objective) == std::bit_cast<std::uint64_t>(b.objective) &&
         a.error == b.error;
}

StartOutcome run_one_start(const SynthesisProblem& problem, const SynthesisOptions& quiet,
                           const StartingDesign& design, int start) {
  StartOutcome outcome;
  outcome.start = start;
  try {
    outcome = outcome_of(start, synthesize(with_start(problem, design), quiet));
  } catch (const std::exception& e) {
    outcome.error = e.what();
  } catch (...) {
    outcome.error = "unknown error";
  }
  return outcome;
}

}  // namespace

const std::vector<std::string>& engine_names() {
  static const std::vector<std::string> names = {"default"};
  return names;
}

void set_engine(SynthesisOptions& options, const std::string& engine) {
  const auto& names = engine_names();
  if (!engine.empty() && std::find(names.begin(), names.end(), engine) == names.end()) {
    std::string known;
    for (const std::string& name : names) known += (known.empty() ? "\"" : ", \"") + name + "\"";
    throw std::invalid_argument("unknown engine \"" + engine + "\" (known: " + known + ")");
  }
  // The one engine of this build needs no option; an engine field of the
  // options would be set here from the name.
  (void)options;
}

int auto_starts(const ParsedProblem&) {
  return 1;
}

SynthesisOptions run_options(const ParsedProblem& parsed, const RunRequest& request) {
  SynthesisOptions options;
  options.report_path = request.report_path;
  options.requirements = parsed.requirements;
  set_engine(options, request.engine);
  return options;
}

Json result_document(const MultiStartSummary& run, const Diagnostics& diagnostics,
                     const RunRequest& request) {
  Json document = result_to_json(run.result, diagnostics);
  document["solver"]["report"] =
      request.report_path.empty() ? Json(nullptr) : Json(request.report_path);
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
  document["multistart"] = {{"starts", request.starts},
                            {"seed", request.seed},
                            {"chosen_start", run.chosen_start},
                            {"chosen_solved", run.chosen_solved},
                            {"rerun_identical", run.rerun_identical},
                            {"outcomes", outcomes}};
  return document;
}

std::vector<StartOutcome> run_starts(const ParsedProblem& parsed, const RunRequest& request,
                                     int first, int count) {
  const int starts = std::max(request.starts, 1);
  if (first < 0 || count < 0 || first > starts - count) {
    throw std::invalid_argument("starts " + std::to_string(first) + " .. " +
                                std::to_string(first + count - 1) + " are not among the " +
                                std::to_string(starts) + " starts");
  }
  SynthesisOptions quiet = run_options(parsed, request);
  quiet.report_path.clear();
  const std::vector<StartingDesign> designs = draw_starts(parsed.problem, starts, request.seed);
  std::vector<StartOutcome> outcomes;
  outcomes.reserve(static_cast<std::size_t>(count));
  for (int k = first; k < first + count; ++k) {
    outcomes.push_back(
        run_one_start(parsed.problem, quiet, designs[static_cast<std::size_t>(k)], k));
  }
  return outcomes;
}

MultiStartSummary finish_starts(const ParsedProblem& parsed, const RunRequest& request,
                                std::vector<StartOutcome> outcomes) {
  const int starts = std::max(request.starts, 1);
  std::sort(outcomes.begin(), outcomes.end(),
            [](const StartOutcome& a, const StartOutcome& b) { return a.start < b.start; });
  bool complete = outcomes.size() == static_cast<std::size_t>(starts);
  for (std::size_t k = 0; complete && k < outcomes.size(); ++k) {
    complete = outcomes[k].start == static_cast<int>(k);
  }
  if (!complete) {
    throw std::invalid_argument("the outcomes given are not those of starts 0 .. " +
                                std::to_string(starts - 1) + ", each once");
  }

  MultiStartSummary summary;
  summary.chosen_start = choose_best(outcomes, &summary.chosen_solved);
  const SynthesisOptions options = run_options(parsed, request);
  const std::vector<StartingDesign> designs = draw_starts(parsed.problem, starts, request.seed);
  const auto k = static_cast<std::size_t>(summary.chosen_start);
  // Start 0 is the problem itself; with one start this is a plain run.
  summary.result = synthesize(with_start(parsed.problem, designs[k]), options);
  summary.rerun_identical =
      same_outcome(outcome_of(summary.chosen_start, summary.result), outcomes[k]);
  summary.outcomes = std::move(outcomes);
  return summary;
}

MultiStartSummary run_problem(const ParsedProblem& parsed, const RunRequest& request) {
  MultiStartOptions multistart;
  multistart.starts = std::max(request.starts, 1);
  multistart.seed = request.seed;
  multistart.threads = std::max(request.threads, 1);
  return synthesize_multistart(parsed.problem, run_options(parsed, request), multistart);
}

}  // namespace trelvik::cli
