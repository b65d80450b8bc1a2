// Motion-generation problems from known linkages driven by the crank: the
// linkage is placed at evenly spread crank angles by circle intersection on
// one assembly branch, and the coupler angles and coupler points read off
// there become the problem. Any crank range: across the ground line or a
// full turn as well.
#pragma once

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "known_linkages.h"
#include "synthesis/synthesis.h"

namespace trelvik::testing {

struct CrankDrivenLinkage {
  std::string name;
  std::array<double, 10> design;   // caller units, design-vector order
  double first_crank, last_crank;  // radians; a full turn ends one step short of first + 2 pi
  int branch;                      // sign of coupler x rocker
  double perturbation;             // relative start offset, as in known_linkages.h
};

inline std::array<double, 10> linkage(double ground, double crank, double coupler, double rocker) {
  return {ground, crank, coupler, rocker, 0.15, 0.05, 0.1, 0.05, -0.02, 0.3};
}

inline std::vector<CrankDrivenLinkage> crank_driven_linkages() {
  constexpr double kTurn = 2.0 * std::numbers::pi;
  return {
      {"crank_rocker_inside", linkage(0.4, 0.1, 0.35, 0.3), 0.5, 2.5, 1, 0.05},
      {"crank_rocker_across_zero", linkage(0.4, 0.1, 0.35, 0.3), -0.1, 1.8, 1, 0.05},
      {"crank_rocker_across_pi", linkage(0.4, 0.1, 0.35, 0.3), 2.5, 4.0, -1, 0.05},
      {"crank_rocker_full_turn", linkage(0.4, 0.1, 0.35, 0.3), 0.3, 0.3 + kTurn, 1, 0.05},
      {"double_crank_full_turn", linkage(0.1, 0.3, 0.35, 0.4), 0.0, kTurn, 1, 0.05},
      {"double_rocker", linkage(0.4, 0.3, 0.1, 0.35), 0.75, 1.3, 1, 0.05},
      {"non_grashof_across_zero", linkage(0.5, 0.2, 0.3, 0.35), -1.5, 1.5, -1, 0.05},
  };
}

inline double crank_angle(const CrankDrivenLinkage& k, int i, int npts) {
  constexpr double kTurn = 2.0 * std::numbers::pi;
  const bool full_turn = std::abs(k.last_crank - k.first_crank - kTurn) < 1e-12;
  const double span = k.last_crank - k.first_crank;
  return k.first_crank + span * i / (full_turn ? npts : npts - 1);
}

// The targets and coupler-angle increments of `npts` poses, with a start a
// little off the linkage and bounds around it.
inline SynthesisProblem crank_driven_problem(const CrankDrivenLinkage& k, int npts) {
  const auto& d = k.design;
  const double ca = std::cos(d[6]), sa = std::sin(d[6]);
  SynthesisProblem p;
  double previous = 0.0;
  for (int i = 0; i < npts; ++i) {
    const double t2 = crank_angle(k, i, npts);
    const double ax = d[1] * std::cos(t2), ay = d[1] * std::sin(t2);
    // Rocker pin: circles about A (coupler) and O4 (rocker).
    const double ux = d[0] - ax, uy = -ay;
    const double dist = std::hypot(ux, uy);
    const double along = (d[2] * d[2] - d[3] * d[3] + dist * dist) / (2.0 * dist);
    const double half = std::sqrt(d[2] * d[2] - along * along);
    double theta3 = 0.0;
    for (const int side : {1, -1}) {
      const double bx = ax + (along * ux - side * half * uy) / dist;
      const double by = ay + (along * uy + side * half * ux) / dist;
      const double cross = (bx - ax) * by - (by - ay) * (bx - d[0]);
      if ((cross > 0.0 ? 1 : -1) == k.branch) theta3 = std::atan2(by - ay, bx - ax);
    }
    // Coupler angles continued without jumps of a turn.
    if (i > 0) theta3 = previous + std::remainder(theta3 - previous, 2.0 * std::numbers::pi);
    previous = theta3;
    const double px = ax + d[4] * std::cos(theta3) - d[5] * std::sin(theta3);
    const double py = ay + d[4] * std::sin(theta3) + d[5] * std::cos(theta3);
    p.targets.push_back({d[7] + ca * px - sa * py, d[8] + sa * px + ca * py});
    p.dtheta3.push_back(theta3 - d[9]);
  }
  start_and_bounds_around(p, d, k.perturbation);
  return p;
}

// The crank-rocker of crank_driven_linkages() at twelve poses 0.25 rad of
// crank apart, the eleventh exactly where the coupler angle turns back:
// there crank and rocker are parallel, the two assembly branches of a
// prescribed coupler angle meet, and the last pose lies past the turn.
// Started 2 % off.
inline SynthesisProblem problem_with_a_target_at_the_turn() {
  CrankDrivenLinkage k = crank_driven_linkages().front();
  const auto& d = k.design;
  // Crank x rocker along the crank's turn, on the linkage's branch.
  auto crank_cross_rocker = [&](double t2) {
    const double ax = d[1] * std::cos(t2), ay = d[1] * std::sin(t2);
    const double ux = d[0] - ax, uy = -ay, dist = std::hypot(ux, uy);
    const double along = (d[2] * d[2] - d[3] * d[3] + dist * dist) / (2.0 * dist);
    const double half = std::sqrt(d[2] * d[2] - along * along);
    const double bx = ax + (along * ux - k.branch * half * uy) / dist;
    const double by = ay + (along * uy + k.branch * half * ux) / dist;
    return ax * by - ay * (bx - d[0]);
  };
  // The first crank angle of the turn where that changes sign, by bisection.
  double lo = 0.0, hi = 0.0;
  for (int j = 0; j < 360 && hi == 0.0; ++j) {
    const double a = j * std::numbers::pi / 180.0, b = (j + 1) * std::numbers::pi / 180.0;
    if (crank_cross_rocker(a) * crank_cross_rocker(b) < 0.0) lo = a, hi = b;
  }
  for (int it = 0; it < 100 && hi > 0.0; ++it) {
    const double mid = 0.5 * (lo + hi);
    (crank_cross_rocker(lo) * crank_cross_rocker(mid) <= 0.0 ? hi : lo) = mid;
  }
  const double turn = 0.5 * (lo + hi), step = 0.25;
  k.first_crank = turn - 10 * step;
  k.last_crank = turn + step;
  k.perturbation = 0.02;
  return crank_driven_problem(k, 12);
}

// Every length and coordinate of a problem times `factor`.
inline SynthesisProblem scaled_problem(SynthesisProblem p, double factor) {
  for (auto& t : p.targets) t = {t.x * factor, t.y * factor};
  for (int j = 0; j < 6; ++j) {
    p.dimensions[j] *= factor;
    p.dimensions_lower[j] *= factor;
    p.dimensions_upper[j] *= factor;
  }
  for (auto* q : {&p.crank_pivot, &p.crank_pivot_lower, &p.crank_pivot_upper}) {
    *q = {q->x * factor, q->y * factor};
  }
  return p;
}

}  // namespace trelvik::testing
