// The part of the multi-start that runs syntheses.
#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>

#include "cli/multistart.h"

namespace trelvik::cli {

MultiStartSummary synthesize_multistart(const SynthesisProblem& problem,
                                        const SynthesisOptions& options,
                                        const MultiStartOptions& multistart) {
  const int starts = std::max(multistart.starts, 1);
  MultiStartSummary summary;
  if (starts == 1) {
    summary.result = synthesize(problem, options);
    summary.outcomes.push_back(outcome_of(0, summary.result));
    summary.chosen_solved = summary.result.verdict.solved();
    return summary;
  }

  const std::vector<SynthesisProblem> problems = make_starts(problem, starts, multistart.seed);
  SynthesisOptions quiet = options;
  quiet.report_path.clear();

  std::vector<std::optional<SynthesisResult>> results(problems.size());
  std::vector<std::exception_ptr> errors(problems.size());
  summary.outcomes.resize(problems.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t k = next.fetch_add(1); k < problems.size(); k = next.fetch_add(1)) {
      StartOutcome& outcome = summary.outcomes[k];
      outcome.start = static_cast<int>(k);
      try {
        results[k] = synthesize(problems[k], quiet);
        outcome = outcome_of(static_cast<int>(k), *results[k]);
      } catch (const std::exception& e) {
        errors[k] = std::current_exception();
        outcome.error = e.what();
      } catch (...) {
        errors[k] = std::current_exception();
        outcome.error = "unknown error";
      }
    }
  };
  const int threads = std::clamp(multistart.threads, 1, starts);
  {
    std::vector<std::jthread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
  }

  const int chosen = choose_best(summary.outcomes, &summary.chosen_solved);
  const auto k = static_cast<std::size_t>(chosen);
  if (!results[k]) std::rethrow_exception(errors[k]);
  summary.chosen_start = chosen;
  if (options.report_path.empty()) {
    summary.result = std::move(*results[k]);
    return summary;
  }
  // Same inputs, same result: the re-run only adds the report.
  summary.result = synthesize(problems[k], options);
  summary.rerun_identical = identical_results(summary.result, *results[k]);
  return summary;
}

}  // namespace trelvik::cli
