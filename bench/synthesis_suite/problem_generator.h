// Seeded motion-generation problems made from known linkages, labelled by
// kind: the linkage's Grashof type, the number of targets, exact or noisy
// targets, how far the start lies from the linkage, how wide the bounds are
// and where the crank turns over the poses.
//
// A problem is made by drawing a linkage of the wanted type, choosing crank
// angles over the wanted range, placing the linkage there in closed form on
// one assembly branch (circle intersection) and reading off the coupler
// angles and the coupler points. It is kept only if every pose closes on
// that branch, clear of a dead point, and the linkage meets the synthesis'
// length rows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "synthesis/synthesis.h"

namespace trelvik::bench {

enum class GrashofKind { kCrankRocker, kDoubleCrank, kDoubleRocker, kNonGrashof };
enum class TargetData { kExact, kNoisy };
enum class BoundsKind { kLocal, kWide };
// Crank angles of the poses: all inside (0, pi); over an interval that holds
// 0 or pi (the crank crosses the ground line); or spread over a full turn
// (only for linkages whose crank turns fully).
enum class CrankRange { kInside, kAcrossGroundLine, kFullTurn };

inline constexpr std::array<GrashofKind, 4> kGrashofKinds = {
    GrashofKind::kCrankRocker, GrashofKind::kDoubleCrank, GrashofKind::kDoubleRocker,
    GrashofKind::kNonGrashof};
inline constexpr std::array<int, 5> kTargetCounts = {6, 10, 20, 40, 100};
inline constexpr std::array<int, 4> kStartOffsetsPercent = {5, 10, 20, 30};

const char* name_of(GrashofKind kind);
const char* name_of(TargetData data);
const char* name_of(BoundsKind bounds);
const char* name_of(CrankRange range);

struct ProblemKind {
  GrashofKind grashof = GrashofKind::kCrankRocker;
  int npts = 6;
  TargetData data = TargetData::kExact;
  int start_offset_percent = 5;
  BoundsKind bounds = BoundsKind::kLocal;
  CrankRange crank_range = CrankRange::kInside;
};

struct GeneratedProblem {
  int index = 0;  // position in the generated list
  ProblemKind kind;
  // Whether the coupler angle turns back somewhere over the poses, so that
  // one prescribed coupler angle recurs with two crank angles.
  bool coupler_reverses = false;
  // "grashof=crank-rocker npts=20 data=noisy start=10% bounds=wide
  // crank=inside coupler=monotone": the kind as one line to filter on.
  std::string label;

  // The generating linkage, caller units, design-vector order, and its pose
  // at every target: crank angle (ground frame) and assembly branch.
  std::array<double, 10> truth{};
  std::vector<double> truth_crank_angles;
  int branch = 1;
  double size = 0.0;  // the longest link
  std::vector<kinematics::Point2> truth_coupler_points;
  // 1/2 sum of squared distances from the truth's coupler points to the
  // targets, caller units: 0 for exact targets.
  double truth_objective = 0.0;

  SynthesisProblem problem;
};

struct GeneratorOptions {
  std::uint64_t seed = 1;
  int count = 480;
  // Noise on every target coordinate, standard deviation relative to size.
  double noise_sigma = 1e-3;
};

// `count` problems. Every kind value appears about equally often: each
// property is dealt from its own seeded, shuffled deck, the Grashof type and
// crank range as one deck of their possible pairs. The same options give the
// same problems, bit for bit.
std::vector<GeneratedProblem> generate_problems(const GeneratorOptions& options = {});

// The problem's kind as it is labelled.
std::string label_of(const ProblemKind& kind, bool coupler_reverses);

}  // namespace trelvik::bench
