// Measures of one placed pose of a four-bar, from its joint positions in the
// caller's frame (any length unit): how far the loop is from closing, the
// transmission angle and the assembly branch.
#pragma once

#include "kinematics/design_vector.h"

namespace trelvik::kinematics {

// How far the rocker pin lies off the rocker's circle about the rocker pivot;
// zero for a pose that closes. The crank and coupler hold by construction of
// the pins, so this is the whole loop-closure error.
double loop_closure_error(Point2 rocker_pin, Point2 rocker_pivot, double rocker_length);

// The angle at the rocker pin between the coupler (towards the crank pin)
// and the rocker (towards the rocker pivot), radians in [0, pi]; NaN when a
// position is not finite.
double transmission_angle(Point2 crank_pin, Point2 rocker_pin, Point2 rocker_pivot);

// Assembly branch of a pose: the sign of the cross product of the coupler
// direction (crank pin to rocker pin) and the rocker direction (rocker pivot
// to rocker pin). +1 or -1; 0 when the two are parallel to within a relative
// 1e-9 (a dead point), a link has no length or a position is not finite.
int assembly_branch(Point2 crank_pin, Point2 rocker_pin, Point2 rocker_pivot);

}  // namespace trelvik::kinematics
