// synthesize() on the closed-form engine: the problem handed to engine/ with
// the requirements as its rows, and the result assembled and judged as the
// module's is.
#pragma once

#include "synthesis/synthesis.h"

namespace trelvik {

// Expects a validated problem (see synthesize()).
SynthesisResult synthesize_closed_form(const SynthesisProblem& problem,
                                       const SynthesisOptions& options);

}  // namespace trelvik
