#include "synthesis/assembly.h"

#include <cassert>
#include <cstddef>

#include "kinematics/linkage.h"
#include "solvers/e04unf.h"

namespace trelvik::assembly {

using namespace kinematics;

namespace {

void set_starting_pair(double start[2]) {
  const double pi = X01AAF();
  start[0] = pi * 0.25;
  start[1] = pi * 124.0 / 180.0;
}

}  // namespace

void reset_starting_pair() {
  set_starting_pair(LINKAGE().START);
}

PositionChain starting_chain(const double* X) {
  PositionChain chain;
  chain.set_lengths(X);
  set_starting_pair(chain.start);
  return chain;
}

bool apply_majority_exchange(std::span<double> theta2, std::span<double> theta4, double pi) {
  assert(theta2.size() == theta4.size());
  std::size_t above = 0;
  for (const double t : theta2) {
    if (t > pi) ++above;
  }
  if (above <= theta2.size() / 2) return false;
  for (std::size_t i = 0; i < theta2.size(); ++i) {
    const double crank = theta2[i];
    theta2[i] = theta4[i] - pi;
    theta4[i] = crank - pi;
  }
  return true;
}

namespace {

struct RejectedSink {
  std::vector<int>* points;
  void (*forward)(int, void*);
  void* context;
};

void record_rejected(int point, void* context) {
  auto* sink = static_cast<RejectedSink*>(context);
  sink->points->push_back(point);
  if (sink->forward != nullptr) sink->forward(point, sink->context);
}

}  // namespace

FinalAngles place_final_design(const double* X, std::span<const double> theta3,
                               void (*on_rejected)(int point, void* context), void* context) {
  thread_local SolveBuffers buffers;
  FinalAngles angles;
  angles.theta2.resize(theta3.size());
  angles.theta4.resize(theta3.size());

  // The last pass of the call-backs' chain: it goes on from their START.
  store_lengths(X);
  RejectedSink sink{&angles.rejected_points, on_rejected, context};
  PositionSolveOptions options;
  options.exchange_pairs = false;
  options.on_rejected = record_rejected;
  options.context = &sink;
  solve_positions(theta3, angles.theta2, angles.theta4, buffers, options);

  angles.exchanged = apply_majority_exchange(angles.theta2, angles.theta4, X01AAF());
  // As in the call-backs: an exchanged pair that does not close gives way to
  // the closing pair nearest to it.
  if (angles.exchanged) {
    PositionChain chain;
    chain.set_lengths(X);
    for (std::size_t i = 0; i < theta3.size(); ++i) {
      double pair[2] = {angles.theta2[i], angles.theta4[i]};
      if (close_pair(chain, pair, theta3[i])) {
        angles.theta2[i] = pair[0];
        angles.theta4[i] = pair[1];
      }
    }
  }
  return angles;
}

JointPositions joint_positions(const double* X, std::span<const double> theta2,
                               std::span<const double> theta3) {
  assert(theta2.size() == theta3.size());
  JointPositions p;
  p.crank_pins.reserve(theta2.size());
  p.rocker_pins.reserve(theta2.size());
  p.coupler_points.reserve(theta2.size());
  for (std::size_t i = 0; i < theta2.size(); ++i) {
    p.crank_pins.push_back(crank_pin(X, theta2[i]));
    p.rocker_pins.push_back(rocker_pin(X, theta2[i], theta3[i]));
    p.coupler_points.push_back(coupler_point(X, theta2[i], theta3[i]));
  }
  return p;
}

}  // namespace trelvik::assembly
