// synthesize() on the closed-form engine: the problem handed to engine/ with
// the requirements as its rows, and the result assembled and judged as the
// module's is.
#pragma once

#include <cstdint>

#include "synthesis/synthesis.h"

namespace trelvik {

// Expects a validated problem (see synthesize()).
SynthesisResult synthesize_closed_form(const SynthesisProblem& problem,
                                       const SynthesisOptions& options);

// The problem that automatic start `start` of StartOptions::seed `seed`
// solves (start 0: the problem's own start, bounds and start derived where
// the problem has none).
SynthesisProblem automatic_start(const SynthesisProblem& problem, std::uint64_t seed, int start);

}  // namespace trelvik
