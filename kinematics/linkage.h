// The shared linkage record, the loop-closure equations and the per-point
// position solve of a four-bar whose coupler angle is prescribed at every
// target point.
#pragma once

#include <span>

namespace trelvik::kinematics {

// Lengths in working units (crank, coupler, rocker, ground: not design-vector
// order), the coupler angle of the point being solved, the solved pair
// ANGLES = (theta2, theta4) and the pair START with which point 1 of the next
// pass begins. One record per thread, zero-filled at first use.
struct Linkage {
  double R2 = 0.0;
  double R3 = 0.0;
  double R4 = 0.0;
  double R1 = 0.0;
  double ANGLE3 = 0.0;
  double ANGLES[2] = {0.0, 0.0};
  double START[2] = {0.0, 0.0};
};

Linkage& LINKAGE();

// The state one chain of position solves carries: the four lengths, the pair
// point 1 of the next pass begins from and the pair the last point left. A
// caller that owns its chain shares nothing with any other solve; LINKAGE()
// is the chain of the thread's call-backs and final placement.
struct PositionChain {
  double crank = 0.0;  // working units
  double coupler = 0.0;
  double rocker = 0.0;
  double ground = 0.0;
  double start[2] = {0.0, 0.0};  // (theta2, theta4)
  double last[2] = {0.0, 0.0};

  // Lengths from the design vector X.
  void set_lengths(const double* X);
};

// LINKAGE()'s lengths, START and ANGLES as a chain.
PositionChain linkage_chain();

// Writes a chain back into LINKAGE(): lengths, START, ANGLES = last, and
// ANGLE3 = the coupler angle of the point that left `last`.
void store_linkage_chain(const PositionChain& chain, double angle3);

// What the loop closure reads at one coupler angle theta3.
struct LoopAtAngle {
  const PositionChain* lengths = nullptr;  // the chain whose lengths close the loop
  double cos3 = 1.0;
  double sin3 = 0.0;
};

// The loop of `chain` at coupler angle theta3.
LoopAtAngle loop_at_angle(const PositionChain& chain, double theta3);

// Loop closure at V = (theta2, theta4): IFLAG 1 writes FVEC, IFLAG 2 writes
// FJAC (LDFJAC x 2, column-major); any other IFLAG writes nothing. FCN reads
// the loop from LINKAGE(); loop_closure from its context, a LoopAtAngle.
void FCN(const int& N, const double* V, double* FVEC, double* FJAC, const int& LDFJAC, int& IFLAG);
void loop_closure(void* loop, const int& N, const double* V, double* FVEC, double* FJAC,
                  const int& LDFJAC, int& IFLAG);

// Brings a solved angle into one turn: v > 0 lands in [0, 2pi); v <= 0 or NaN
// lands in (0, 2pi].
double reduce_angle(double v, double twopi);

// The pair exchange: (theta2, theta4) -> (theta4 - pi, theta2 - pi) when
// theta2 > pi (strictly). Returns whether it exchanged.
bool exchange_pair(double angles[2], double pi);

// An exchanged pair closes the loop only when crank and rocker are equally
// long. When the pair in `angles` does not close at coupler angle `theta3`
// (to the acceptance bound), replaces it by the closing pair nearest to it,
// each angle within pi of the value it replaces; the loop closure in closed
// form has at most two. Leaves the pair as it is when it closes or when no
// pair closes at this coupler angle. Reads the lengths from `chain` (from
// LINKAGE() without one). Returns whether it replaced the pair.
bool close_pair(const PositionChain& chain, double angles[2], double theta3);
bool close_pair(double angles[2], double theta3);

// A solve is accepted when the equation solver reports success, or when both
// residuals lie strictly inside (-1e-12, 1e-12).
bool solve_accepted(int ifail, const double fvec[2]);

// Fixed-size buffers of one user of the position solve.
struct SolveBuffers {
  double FVEC[2] = {0.0, 0.0};
  double FJAC[4] = {0.0, 0.0, 0.0, 0.0};
  double WA[15] = {};
};

struct PositionSolveOptions {
  // Per-point pair exchange (the call-backs); the final placement turns it off.
  bool exchange_pairs = true;
  // Called with the one-based point number of every solve that fails the
  // acceptance test, in point order.
  void (*on_rejected)(int point, void* context) = nullptr;
  void* context = nullptr;
};

// Stores the lengths of X into LINKAGE() (R2 = X[1], R3 = X[2], R4 = X[3],
// R1 = X[0]).
void store_lengths(const double* X);

// Places the linkage of `chain` at every point: point 1 starts from
// chain.start, every later point from the previous point's reduced (and
// possibly exchanged) pair; the pair of point 1 is saved back into
// chain.start and the last point's into chain.last. Writes theta2[i] and,
// when theta4 is not empty, theta4[i]. Allocates nothing.
void solve_positions(PositionChain& chain, std::span<const double> theta3, std::span<double> theta2,
                     std::span<double> theta4, SolveBuffers& buffers,
                     const PositionSolveOptions& options);

// The same on the chain LINKAGE() holds, which the pass leaves as it ends:
// START, ANGLES and ANGLE3 as the record describes them.
void solve_positions(std::span<const double> theta3, std::span<double> theta2,
                     std::span<double> theta4, SolveBuffers& buffers,
                     const PositionSolveOptions& options);

}  // namespace trelvik::kinematics
