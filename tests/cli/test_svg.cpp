// The SVG picture, read back with an XML reader: every drawn element where
// the result puts it (y negated), the coupler curve through the poses, the
// SMIL animation through the poses, and a real render in headless Chromium.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "cli/file_io.h"
#include "cli/svg.h"
#include "cli_test_support.h"

namespace trelvik::cli {
namespace {

using testing::find_all;
using testing::find_id;
using testing::parse_points;
using testing::result_at_crank_angles;
using testing::XmlElement;
using testing::XmlReader;

constexpr double kTol = 1e-8;

const Design kCrankRocker = {0.4, 0.1, 0.3, 0.25, 0.15, 0.08, 0.3, 0.5, -0.2, 0.0};
const Design kNonGrashof = {0.4, 0.3, 0.35, 0.32, 0.2, 0.1, 1.0, -0.3, 0.2, 0.0};

struct Picture {
  SynthesisResult result;
  std::vector<Point2> targets;
  std::string svg;
  XmlElement root;
};

Picture draw(const Design& d, const std::vector<double>& theta2, const SvgOptions& options = {}) {
  Picture p;
  p.result = result_at_crank_angles(d, theta2, 1);
  p.targets = p.result.coupler_points;
  for (std::size_t i = 0; i < p.targets.size(); ++i) p.targets[i].x += 0.002 * (i % 2);
  p.svg = render_svg(p.targets, p.result, diagnose(p.targets, p.result), options);
  p.root = XmlReader::parse(p.svg);
  return p;
}

void expect_at(const XmlElement& e, const char* x, const char* y, Point2 p) {
  EXPECT_NEAR(e.number(x), p.x, kTol) << e.name;
  EXPECT_NEAR(-e.number(y), p.y, kTol) << e.name;
}

double distance(Point2 a, Point2 b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

const std::vector<double> kCrankAngles = {0.2, 1.0, 1.8, 2.6, 3.4, 4.2, 5.0};

TEST(Svg, DrawsEveryPartWhereTheResultPutsIt) {
  const Picture p = draw(kCrankRocker, kCrankAngles);
  const SynthesisResult& r = p.result;
  ASSERT_EQ(p.root.name, "svg");
  EXPECT_EQ(p.root.attr("xmlns"), "http://www.w3.org/2000/svg");

  const auto targets = find_all(p.root, "circle", "target");
  ASSERT_EQ(targets.size(), p.targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) expect_at(*targets[i], "cx", "cy", p.targets[i]);

  const auto poses = find_all(p.root, "g", "pose");
  ASSERT_EQ(poses.size(), kCrankAngles.size());
  for (std::size_t i = 0; i < poses.size(); ++i) {
    SCOPED_TRACE(i);
    const XmlElement& g = *poses[i];
    EXPECT_EQ(g.attr("id"), "pose-" + std::to_string(i + 1));
    const auto crank = find_all(g, "line", "crank");
    const auto rocker = find_all(g, "line", "rocker");
    const auto coupler = find_all(g, "polygon", "coupler");
    ASSERT_EQ(crank.size(), 1u);
    ASSERT_EQ(rocker.size(), 1u);
    ASSERT_EQ(coupler.size(), 1u);
    expect_at(*crank[0], "x1", "y1", r.crank_pivot);
    expect_at(*crank[0], "x2", "y2", r.crank_pins[i]);
    expect_at(*rocker[0], "x1", "y1", r.rocker_pivot);
    expect_at(*rocker[0], "x2", "y2", r.rocker_pins[i]);
    const auto triangle = parse_points(coupler[0]->attr("points"));
    ASSERT_EQ(triangle.size(), 3u);
    EXPECT_LT(distance(triangle[0], r.crank_pins[i]), kTol);
    EXPECT_LT(distance(triangle[1], r.rocker_pins[i]), kTol);
    EXPECT_LT(distance(triangle[2], r.coupler_points[i]), kTol);
  }
  expect_at(*find_id(p.root, "crank-pivot"), "cx", "cy", r.crank_pivot);
  expect_at(*find_id(p.root, "rocker-pivot"), "cx", "cy", r.rocker_pivot);

  // A crank-rocker's curve is one closed loop through every pose's coupler point.
  const auto curve = find_all(p.root, "polygon", "coupler-curve");
  ASSERT_EQ(curve.size(), 1u);
  EXPECT_TRUE(find_all(p.root, "polyline", "coupler-curve").empty());
  const auto path = parse_points(curve[0]->attr("points"));
  ASSERT_GE(path.size(), 360u);
  for (const Point2& c : r.coupler_points) {
    double nearest = 1e9;
    for (const Point2& q : path) nearest = std::min(nearest, distance(q, c));
    EXPECT_LT(nearest, 0.01 * 0.25) << "curve misses a pose";
  }

  // Everything drawn lies inside the view box.
  std::istringstream view(p.root.attr("viewBox"));
  double vx, vy, vw, vh;
  view >> vx >> vy >> vw >> vh;
  for (const Point2& q : path) {
    EXPECT_TRUE(q.x > vx && q.x < vx + vw && -q.y > vy && -q.y < vy + vh);
  }

  const XmlElement* legend = find_id(p.root, "legend");
  ASSERT_NE(legend, nullptr);
  std::string labels;
  for (const XmlElement* t : find_all(*legend, "text")) labels += t->text + "|";
  for (const char* label : {"target points", "coupler curve", "linkage at each pose",
                            "ground pivots", "crank-rocker"}) {
    EXPECT_NE(labels.find(label), std::string::npos) << label;
  }
  EXPECT_TRUE(find_all(p.root, "animate").empty());
  EXPECT_TRUE(find_all(p.root, "script").empty());
}

TEST(Svg, NonGrashofCurveIsTheReachableArc) {
  const auto interval = reachable_crank_angles(kNonGrashof).at(0);
  std::vector<double> theta2;
  for (int k = 0; k < 6; ++k)
    theta2.push_back(interval.lo + (interval.hi - interval.lo) * (0.1 + 0.16 * k));
  const Picture p = draw(kNonGrashof, theta2);
  EXPECT_TRUE(find_all(p.root, "polygon", "coupler-curve").empty());
  const auto arcs = find_all(p.root, "polyline", "coupler-curve");
  ASSERT_EQ(arcs.size(), 1u);
  const auto path = parse_points(arcs[0]->attr("points"));
  const auto first = place_at_crank_angle(kNonGrashof, interval.lo, 1);
  const auto last = place_at_crank_angle(kNonGrashof, interval.hi, 1);
  EXPECT_LT(distance(path.front(), first->coupler_point), kTol);
  EXPECT_LT(distance(path.back(), last->coupler_point), kTol);
}

TEST(Svg, AnimationStepsThroughThePoses) {
  SvgOptions options;
  options.animate = true;
  options.seconds_per_pose = 0.5;
  const Picture p = draw(kCrankRocker, kCrankAngles, options);
  const SynthesisResult& r = p.result;
  const XmlElement* linkage = find_id(p.root, "animated-linkage");
  ASSERT_NE(linkage, nullptr);
  const auto animations = find_all(*linkage, "animate");
  ASSERT_EQ(animations.size(), 7u);
  const std::size_t n = kCrankAngles.size();
  for (const XmlElement* a : animations) {
    SCOPED_TRACE(a->attr("attributeName"));
    EXPECT_EQ(a->attr("calcMode"), "discrete");
    EXPECT_EQ(a->attr("repeatCount"), "indefinite");
    EXPECT_EQ(a->attr("dur"), "3.5s");
    std::vector<std::string> values, times;
    std::stringstream vs(a->attr("values")), ts(a->attr("keyTimes"));
    for (std::string v; std::getline(vs, v, ';');) values.push_back(v);
    for (std::string t; std::getline(ts, t, ';');) times.push_back(t);
    ASSERT_EQ(values.size(), n);
    ASSERT_EQ(times.size(), n);
    EXPECT_EQ(std::stod(times[0]), 0.0);
    EXPECT_NEAR(std::stod(times[n - 1]), (n - 1.0) / n, 1e-9);
    const std::string attribute = a->attr("attributeName");
    for (std::size_t i = 0; i < n; ++i) {
      if (attribute == "points") {
        const auto tri = parse_points(values[i]);
        ASSERT_EQ(tri.size(), 3u);
        EXPECT_LT(distance(tri[0], r.crank_pins[i]), kTol);
        EXPECT_LT(distance(tri[1], r.rocker_pins[i]), kTol);
        EXPECT_LT(distance(tri[2], r.coupler_points[i]), kTol);
        continue;
      }
      EXPECT_TRUE(std::isfinite(std::stod(values[i])));
    }
  }
  // The crank's free end follows the crank pins, the coupler point the coupler points.
  const auto crank = find_all(*linkage, "line", "crank");
  ASSERT_EQ(crank.size(), 1u);
  std::stringstream xs(find_all(*crank[0], "animate")[0]->attr("values"));
  std::size_t i = 0;
  for (std::string v; std::getline(xs, v, ';'); ++i)
    EXPECT_NEAR(std::stod(v), r.crank_pins[i].x, kTol);
  const auto rocker = find_all(*linkage, "line", "rocker");
  ASSERT_EQ(rocker.size(), 1u);
  std::stringstream rs(find_all(*rocker[0], "animate")[1]->attr("values"));
  i = 0;
  for (std::string v; std::getline(rs, v, ';'); ++i) {
    EXPECT_NEAR(-std::stod(v), r.rocker_pins[i].y, kTol);
  }
  const auto point = find_all(*linkage, "circle", "coupler-point");
  ASSERT_EQ(point.size(), 1u);
  std::stringstream ys(find_all(*point[0], "animate")[1]->attr("values"));
  i = 0;
  for (std::string v; std::getline(ys, v, ';'); ++i) {
    EXPECT_NEAR(-std::stod(v), r.coupler_points[i].y, kTol);
  }
  EXPECT_TRUE(find_all(p.root, "script").empty());
}

TEST(Svg, PosesWithoutFinitePositionsAreLeftOut) {
  SynthesisResult r = result_at_crank_angles(kCrankRocker, kCrankAngles, 1);
  const std::vector<Point2> targets = r.coupler_points;
  r.coupler_points[2].x = std::numeric_limits<double>::quiet_NaN();
  r.rocker_pins[4].y = std::numeric_limits<double>::infinity();
  SvgOptions options;
  options.animate = true;
  const std::string svg = render_svg(targets, r, diagnose(targets, r), options);
  const XmlElement root = XmlReader::parse(svg);
  EXPECT_EQ(find_all(root, "g", "pose").size(), kCrankAngles.size() - 2);
  EXPECT_EQ(find_id(root, "pose-3"), nullptr);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);

  // Nothing finite at all still gives a well-formed picture.
  SynthesisResult empty;
  empty.crank_pivot = {std::nan(""), 0.0};
  EXPECT_NO_THROW(XmlReader::parse(render_svg({}, empty, diagnose({}, empty))));
}

// Finds a program on PATH.
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

TEST(Svg, RendersInHeadlessChromium) {
  const std::string chromium = on_path("chromium");
  if (chromium.empty()) GTEST_SKIP() << "no chromium on PATH";
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("trelvik_svg_render_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "profile");

  SvgOptions options;
  options.animate = true;
  options.width_px = 640;
  const Picture p = draw(kCrankRocker, kCrankAngles, options);
  const std::string height = p.root.attr("height");
  write_file_atomically((dir / "picture.svg").string(), p.svg);
  // The same page size with nothing drawn: a blank render to compare with.
  write_file_atomically((dir / "blank.svg").string(),
                        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"" +
                            height +
                            "\"><rect width=\"100%\" height=\"100%\" fill=\"white\"/></svg>");

  auto render = [&](const std::string& svg, const std::string& png) {
    std::string command = "'" + chromium + "'" +
                          " --headless --disable-gpu --disable-quic --no-first-run"
                          " --disable-background-networking --disable-component-update"
                          " --disable-sync --user-data-dir='" +
                          (dir / "profile").string() + "'";
    if (::geteuid() == 0)
      command += " --no-sandbox";  // chromium refuses to start as root otherwise
    command += " --screenshot='" + (dir / png).string() + "' --window-size=640," + height +
               " 'file://" + (dir / svg).string() + "' > '" + (dir / "chromium.log").string() +
               "' 2>&1";
    return std::system(command.c_str());
  };
  ASSERT_EQ(render("picture.svg", "picture.png"), 0) << read_file((dir / "chromium.log").string());
  ASSERT_EQ(render("blank.svg", "blank.png"), 0) << read_file((dir / "chromium.log").string());

  const std::string png = read_file((dir / "picture.png").string());
  const std::string blank = read_file((dir / "blank.png").string());
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto be32 = [](const std::string& s, std::size_t at) {
    return (static_cast<unsigned char>(s[at]) << 24) |
           (static_cast<unsigned char>(s[at + 1]) << 16) |
           (static_cast<unsigned char>(s[at + 2]) << 8) | static_cast<unsigned char>(s[at + 3]);
  };
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(png, 16), 640u);
  EXPECT_EQ(be32(png, 20), static_cast<unsigned>(std::stoi(height)));
  // A drawing compresses far worse than a blank page of the same size.
  EXPECT_GT(png.size(), 3 * blank.size()) << png.size() << " vs blank " << blank.size();
  std::printf("rendered %zu bytes, blank %zu bytes\n", png.size(), blank.size());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace trelvik::cli
