// Placement of the final design at every target: the position solve without
// per-point exchange, the exchange by majority and the joint positions.
#pragma once

#include <span>
#include <vector>

#include "kinematics/design_vector.h"
#include "kinematics/linkage.h"

namespace trelvik::assembly {

// Angles of the final placement: reduced crank and rocker angles per target
// (exchanged at every target when the majority rule applied) and the
// one-based numbers of the targets whose solve was rejected.
struct FinalAngles {
  std::vector<double> theta2;
  std::vector<double> theta4;
  std::vector<int> rejected_points;
  bool exchanged = false;
};

// Sets LINKAGE's START to the pair every run begins from: a crank angle of
// 45 degrees and a rocker angle of 124 degrees.
void reset_starting_pair();

// A chain of its own for the design X (working units), starting from that
// pair.
kinematics::PositionChain starting_chain(const double* X);

// When more than half of the crank angles exceed pi (strictly; NaN is not
// counted), presents every pair exchanged: (theta2, theta4) becomes
// (theta4 - pi, theta2 - pi), not reduced again. Returns whether it did.
bool apply_majority_exchange(std::span<double> theta2, std::span<double> theta4, double pi);

// Places the design X (working units) at coupler angles theta3: the lengths
// go into LINKAGE, point 1 starts from its START, no per-point exchange.
// `on_rejected` (may be null) receives each rejected point in point order.
FinalAngles place_final_design(const double* X, std::span<const double> theta3,
                               void (*on_rejected)(int point, void* context) = nullptr,
                               void* context = nullptr);

// Crank pin, rocker pin and coupler point of every target in the caller's
// frame, working units.
struct JointPositions {
  std::vector<kinematics::Point2> crank_pins, rocker_pins, coupler_points;
};
JointPositions joint_positions(const double* X, std::span<const double> theta2,
                               std::span<const double> theta3);

}  // namespace trelvik::assembly
