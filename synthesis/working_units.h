// A synthesis problem's starting design and bounds in working units, in the
// order of the design vector: what the solver is given.
#pragma once

#include <array>

#include "kinematics/design_vector.h"
#include "synthesis/problem_setup.h"
#include "synthesis/synthesis.h"

namespace trelvik::setup {

std::array<double, kinematics::kDesignSize> working_start(const SynthesisProblem& p);
DesignBounds working_bounds(const SynthesisProblem& p);

}  // namespace trelvik::setup
