// Final placement: the worked point, frames, the exchange by majority and
// the report of rejected solves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "kinematics/linkage.h"
#include "synthesis/assembly.h"
#include "synthesis/report.h"

namespace trelvik::assembly {
namespace {

constexpr double kPi = std::numbers::pi;

void reset_start() {
  kinematics::LINKAGE().START[0] = kPi * 0.25;
  kinematics::LINKAGE().START[1] = kPi * 124.0 / 180.0;
}

struct MajorityCase {
  const char* name;
  std::vector<double> theta2;
  bool exchanged;
};

TEST(MajorityExchange, NeedsAStrictMajorityAbovePi) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<MajorityCase> cases = {
      {"three of six", {4, 4, 4, 1, 1, 1}, false},
      {"four of six", {4, 4, 4, 4, 1, 1}, true},
      {"three of seven", {4, 4, 4, 1, 1, 1, 1}, false},
      {"four of seven", {4, 4, 4, 4, 1, 1, 1}, true},
      {"exactly pi is not above", {kPi, kPi, kPi, kPi, 4, 1}, false},
      {"two pi is above", {2 * kPi, 2 * kPi, 2 * kPi, 4, 1, 1}, true},
      {"nan is not counted", {nan, nan, nan, 4, 4, 1}, false},
  };
  for (const MajorityCase& c : cases) {
    std::vector<double> theta2 = c.theta2, theta4(c.theta2.size(), 1.0);
    EXPECT_EQ(apply_majority_exchange(theta2, theta4, kPi), c.exchanged) << c.name;
    if (!c.exchanged) {
      EXPECT_EQ(theta4, std::vector<double>(c.theta2.size(), 1.0)) << c.name;
    }
  }
}

TEST(MajorityExchange, ExchangesEveryPairWithoutReduction) {
  std::vector<double> theta2 = {4.0, 4.0, 4.0, 4.0, 1.0, 1.0};
  std::vector<double> theta4 = {1.0, 1.0, 1.0, 1.0, 2.0, 2.0};
  ASSERT_TRUE(apply_majority_exchange(theta2, theta4, kPi));
  EXPECT_DOUBLE_EQ(theta2[0], 1.0 - kPi);  // negative, and stays so
  EXPECT_DOUBLE_EQ(theta4[0], 4.0 - kPi);
  EXPECT_DOUBLE_EQ(theta2[4], 2.0 - kPi);  // also the pairs at most pi
  EXPECT_DOUBLE_EQ(theta4[4], 1.0 - kPi);

  std::vector<double> minority2 = {4.0, 1.0, 1.0, 1.0, 1.0, 1.0}, minority4(6, 1.0);
  ASSERT_FALSE(apply_majority_exchange(minority2, minority4, kPi));
  EXPECT_EQ(minority2[0], 4.0);
}

// Lengths 40, 10, 30, 25 and offsets 5, 2 (working units) at theta3 = 0.5.
TEST(FinalPlacement, WorkedPoint) {
  const double X[10] = {40, 10, 30, 25, 5, 2, 0, 0, 0, 0};
  reset_start();
  const std::vector<double> theta3 = {0.5};
  const FinalAngles a = place_final_design(X, theta3);
  ASSERT_TRUE(a.rejected_points.empty());
  EXPECT_NEAR(a.theta2[0], 1.0970, 1e-3);
  EXPECT_NEAR(a.theta4[0], 1.9438, 1e-3);
  const JointPositions p = joint_positions(X, a.theta2, theta3);
  EXPECT_NEAR(p.crank_pins[0].x, 4.56, 5e-3);
  EXPECT_NEAR(p.crank_pins[0].y, 8.90, 5e-3);
  EXPECT_NEAR(p.rocker_pins[0].x, 30.89, 5e-3);
  EXPECT_NEAR(p.rocker_pins[0].y, 23.28, 5e-3);
  EXPECT_NEAR(p.coupler_points[0].x, 7.99, 5e-3);
  EXPECT_NEAR(p.coupler_points[0].y, 13.05, 5e-3);
  // START keeps point 1's pair for the next pass.
  EXPECT_EQ(kinematics::LINKAGE().START[0], a.theta2[0]);

  // Turned by 0.3 about the origin and shifted by (50, -20).
  const double moved[10] = {40, 10, 30, 25, 5, 2, 0.3, 50, -20, 0};
  const JointPositions q = joint_positions(moved, a.theta2, theta3);
  const double c = std::cos(0.3), s = std::sin(0.3);
  auto turned = [&](kinematics::Point2 v) {
    return kinematics::Point2{c * v.x - s * v.y + 50, s * v.x + c * v.y - 20};
  };
  for (auto [orig, now] :
       {std::pair{p.crank_pins[0], q.crank_pins[0]}, std::pair{p.rocker_pins[0], q.rocker_pins[0]},
        std::pair{p.coupler_points[0], q.coupler_points[0]}}) {
    EXPECT_NEAR(now.x, turned(orig).x, 1e-12);
    EXPECT_NEAR(now.y, turned(orig).y, 1e-12);
  }
}

TEST(FinalPlacement, RejectedSolvesAreReportedInPointOrder) {
  // Coupler angle 2.5 is out of this crank-rocker's reach.
  const double X[10] = {40, 10, 30, 25, 5, 2, 0, 0, 0, 0};
  reset_start();
  const std::vector<double> theta3 = {0.5, 0.45, 2.5, 0.45, 0.5, 0.55};
  std::vector<int> seen;
  const FinalAngles a = place_final_design(
      X, theta3,
      [](int point, void* ctx) { static_cast<std::vector<int>*>(ctx)->push_back(point); }, &seen);
  EXPECT_EQ(a.rejected_points, std::vector<int>{3});
  EXPECT_EQ(seen, std::vector<int>{3});
  EXPECT_TRUE(std::isfinite(a.theta2[2]));  // still filled
  EXPECT_EQ(report::rejected_solve_line(3), " ERROR IN CALCULATING THETA2(3)");
}

}  // namespace
}  // namespace trelvik::assembly
