// What a designer checks on a synthesised linkage: its Grashof type, the
// transmission angle over the poses, whether the poses share one assembly
// branch, which points the final placement exchanged or rejected, and how far
// the coupler point lies from the targets.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/linkage_geometry.h"
#include "synthesis/synthesis.h"

namespace trelvik::cli {

// Grashof classes of four link lengths (s shortest, l longest, p and q the
// others): with s + l < p + q the shortest link turns fully and names the
// class; with s + l > p + q no link turns fully; s + l = p + q (to within a
// relative 1e-9) is a change-point linkage, which can fold flat.
enum class GrashofClass {
  kCrankRocker,   // crank shortest: the crank turns fully
  kDoubleCrank,   // ground shortest: crank and rocker both turn fully
  kDoubleRocker,  // coupler shortest: the coupler turns fully, crank and rocker rock
  kRockerCrank,   // rocker shortest: the rocker turns fully, the crank rocks
  kNonGrashof,    // s + l > p + q: triple rocker
  kChangePoint,   // s + l = p + q
  kDegenerate,    // a length that is not positive or not finite
};

const char* grashof_class_name(GrashofClass type);

struct GrashofCheck {
  GrashofClass type = GrashofClass::kDegenerate;
  double shortest_plus_longest = 0.0;
  double sum_of_others = 0.0;
  bool crank_turns_fully = false;
};

// From the ground, crank, coupler and rocker lengths, in that order.
GrashofCheck classify_grashof(double ground, double crank, double coupler, double rocker);

struct Diagnostics {
  GrashofCheck grashof;

  // Transmission angle at every pose: the angle at the rocker pin between
  // the coupler and the rocker, degrees in [0, 180]. Its range over the
  // poses, and the worst one, min over poses of min(mu, 180 - mu).
  std::vector<double> transmission_angles_deg;
  double transmission_min_deg = 0.0, transmission_max_deg = 0.0;
  double transmission_worst_deg = 0.0;

  // Assembly branch of every pose (+1, -1, 0 at a dead point) and whether
  // all poses lie strictly on one branch. `branch` is that common branch, or
  // the branch of most poses otherwise (0 if none).
  std::vector<int> branches;
  bool single_branch = false;
  int branch = 0;

  // One-based target numbers.
  std::vector<int> exchanged_points;
  std::vector<int> rejected_points;

  // Distance from each coupler point to its target, caller units.
  std::vector<double> errors;
  double max_error = 0.0, rms_error = 0.0;

  // Largest gap between the rocker length and the rocker pin's distance from
  // the rocker pivot, caller units: nonzero where a pose does not close.
  double max_closure_error = 0.0;

  // Poses with positions that are not finite numbers (left out above).
  std::vector<int> non_finite_points;
};

// Diagnostics of a result against its targets (one per pose; extra targets
// or poses beyond the shorter of the two are ignored).
Diagnostics diagnose(std::span<const Point2> targets, const SynthesisResult& result);

// A few lines for a terminal, the verdict first.
std::string summarize(const Diagnostics& diagnostics, const SynthesisResult& result);

}  // namespace trelvik::cli
