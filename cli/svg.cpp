#include "cli/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/linkage_geometry.h"

namespace trelvik::cli {

namespace {

bool finite(Point2 p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

std::string num(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.10g", v);
  return buffer;
}

// A caller point as drawing coordinates.
std::string xy(Point2 p) {
  return num(p.x) + "," + num(-p.y);
}

std::string attr(const char* name, double v) {
  return std::string(" ") + name + "=\"" + num(v) + "\"";
}

std::string points_attr(const std::vector<Point2>& points) {
  std::string text;
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (k > 0) text += ' ';
    text += xy(points[k]);
  }
  return text;
}

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

struct Box {
  double min_x = 0.0, max_x = 0.0, min_y = 0.0, max_y = 0.0;
  bool empty = true;
  void add(Point2 p) {
    if (!finite(p)) return;
    if (empty) {
      min_x = max_x = p.x;
      min_y = max_y = p.y;
      empty = false;
      return;
    }
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
};

const char* kTargetColour = "#d62728";
const char* kCurveColour = "#1f77b4";
const char* kLinkColour = "#333333";
const char* kCouplerFill = "#ffbb78";
const char* kPointColour = "#2ca02c";

// Line from a to b.
std::string line(const char* cls, Point2 a, Point2 b) {
  return std::string("<line class=\"") + cls + "\"" + attr("x1", a.x) + attr("y1", -a.y) +
         attr("x2", b.x) + attr("y2", -b.y) + "/>";
}

std::string circle(const char* cls, Point2 c, double r, const std::string& extra = "") {
  return std::string("<circle class=\"") + cls + "\"" + extra + attr("cx", c.x) + attr("cy", -c.y) +
         attr("r", r) + "/>";
}

// Discrete SMIL animation of one attribute through the given values.
std::string animate(const char* attribute, const std::vector<std::string>& values,
                    const std::string& timing) {
  std::string list;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) list += ';';
    list += values[k];
  }
  return std::string("<animate attributeName=\"") + attribute + "\" values=\"" + list + "\"" +
         timing + "/>";
}

}  // namespace

std::string render_svg(std::span<const Point2> targets, const SynthesisResult& result,
                       const Diagnostics& diagnostics, const SvgOptions& options) {
  const Design design = design_of(result);
  const std::size_t poses =
      std::min({result.crank_pins.size(), result.rocker_pins.size(), result.coupler_points.size()});
  const Point2 o2 = result.crank_pivot, o4 = result.rocker_pivot;

  std::vector<std::size_t> drawn;  // poses with finite positions
  for (std::size_t i = 0; i < poses; ++i) {
    if (finite(result.crank_pins[i]) && finite(result.rocker_pins[i]) &&
        finite(result.coupler_points[i])) {
      drawn.push_back(i);
    }
  }

  // The curve on the branch of the poses, or on each branch some pose lies on.
  std::vector<CurvePiece> curve;
  bool on_plus = false, on_minus = false;
  for (int b : diagnostics.branches) {
    on_plus = on_plus || b > 0;
    on_minus = on_minus || b < 0;
  }
  if (!on_plus && !on_minus && diagnostics.branch != 0) {
    (diagnostics.branch > 0 ? on_plus : on_minus) = true;
  }
  for (int branch : {1, -1}) {
    if ((branch > 0 && !on_plus) || (branch < 0 && !on_minus)) continue;
    std::vector<double> crank_angles;
    for (std::size_t i : drawn)
      crank_angles.push_back(crank_angle_of(design, result.crank_pins[i]));
    for (auto& piece :
         coupler_curve_through(design, branch, crank_angles, options.curve_samples_per_turn)) {
      curve.push_back(std::move(piece));
    }
  }

  Box box;
  for (const Point2& t : targets) box.add(t);
  for (std::size_t i : drawn) {
    box.add(result.crank_pins[i]);
    box.add(result.rocker_pins[i]);
    box.add(result.coupler_points[i]);
  }
  box.add(o2);
  box.add(o4);
  for (const auto& piece : curve) {
    for (const Point2& p : piece.points) box.add(p);
  }
  if (box.empty) box = {-1.0, 1.0, -1.0, 1.0, false};
  double extent = std::max(box.max_x - box.min_x, box.max_y - box.min_y);
  if (!(extent > 0.0)) extent = 1.0;

  const double margin = 0.06 * extent;
  const double font = extent / 32.0;
  const double stroke = extent / 300.0;
  const double joint_r = extent / 160.0;
  const double target_r = extent / 110.0;
  const double legend_w = 14.5 * font;
  const double legend_h = 9.0 * font;

  const double view_x = box.min_x - margin;
  const double view_y = -(box.max_y + margin);
  const double draw_w = box.max_x - box.min_x + 2.0 * margin;
  const double view_w = draw_w + legend_w + margin;
  const double view_h = std::max(box.max_y - box.min_y + 2.0 * margin, legend_h + 2.0 * margin);
  const int width_px = std::max(options.width_px, 100);
  const int height_px = std::max(100, static_cast<int>(std::lround(width_px * view_h / view_w)));

  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
       std::to_string(width_px) + "\" height=\"" + std::to_string(height_px) + "\" viewBox=\"" +
       num(view_x) + " " + num(view_y) + " " + num(view_w) + " " + num(view_h) + "\">\n";
  s +=
      "<title>Four-bar linkage synthesis: " + escape(grashof_class_name(diagnostics.grashof.type)) +
      ", " + std::to_string(poses) + " poses</title>\n";
  s += "<rect class=\"background\"" + attr("x", view_x) + attr("y", view_y) +
       attr("width", view_w) + attr("height", view_h) + " fill=\"white\"/>\n";

  // Coupler curve.
  s += "<g id=\"coupler-curve\" fill=\"none\" stroke=\"" + std::string(kCurveColour) + "\"" +
       attr("stroke-width", stroke) + " stroke-linejoin=\"round\">\n";
  for (const auto& piece : curve) {
    s += std::string(piece.closed ? "<polygon" : "<polyline") +
         " class=\"coupler-curve\" points=\"" + points_attr(piece.points) + "\"/>\n";
  }
  s += "</g>\n";

  // The linkage at every pose; faint under an animation.
  s += "<g id=\"poses\" stroke=\"" + std::string(kLinkColour) + "\"" +
       attr("stroke-width", stroke) + " stroke-linejoin=\"round\"" +
       (options.animate ? " opacity=\"0.25\"" : "") + ">\n";
  for (std::size_t i : drawn) {
    const Point2 a = result.crank_pins[i], b = result.rocker_pins[i], p = result.coupler_points[i];
    const std::string n = std::to_string(i + 1);
    s += "<g class=\"pose\" id=\"pose-" + n + "\" data-pose=\"" + n + "\">";
    s += line("crank", o2, a);
    s += "<polygon class=\"coupler\" points=\"" + points_attr({a, b, p}) + "\" fill=\"" +
         kCouplerFill + "\" fill-opacity=\"0.5\"/>";
    s += line("rocker", o4, b);
    s += circle("joint", a, joint_r, " fill=\"white\"");
    s += circle("joint", b, joint_r, " fill=\"white\"");
    s += circle("coupler-point", p, joint_r, std::string(" fill=\"") + kPointColour + "\"");
    s += "</g>\n";
  }
  s += "</g>\n";

  // Ground: the line between the pivots and a fixed-pivot mark under each.
  s += "<g id=\"ground\" stroke=\"black\"" + attr("stroke-width", stroke) + ">\n";
  if (finite(o2) && finite(o4)) {
    s += line("ground-line", o2, o4);
    s += "\n";
  }
  const double tri = 2.2 * joint_r;
  for (const auto& [id, c] : {std::pair{"crank-pivot", o2}, std::pair{"rocker-pivot", o4}}) {
    if (!finite(c)) continue;
    s += "<polygon class=\"pivot-base\" points=\"" +
         points_attr({c, {c.x - tri, c.y - 1.7 * tri}, {c.x + tri, c.y - 1.7 * tri}}) +
         "\" fill=\"#bbbbbb\"/>";
    s += circle("pivot", c, 1.3 * joint_r, std::string(" id=\"") + id + "\" fill=\"black\"");
    s += "\n";
  }
  s += "</g>\n";

  // Targets: hollow circles, numbered.
  s += "<g id=\"targets\" fill=\"none\" stroke=\"" + std::string(kTargetColour) + "\"" +
       attr("stroke-width", stroke) + ">\n";
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!finite(targets[i])) continue;
    const std::string n = std::to_string(i + 1);
    s += circle("target", targets[i], target_r, " id=\"target-" + n + "\"");
    s += "<text class=\"target-label\"" + attr("x", targets[i].x + 1.2 * target_r) +
         attr("y", -(targets[i].y + 1.2 * target_r)) + attr("font-size", 0.6 * font) + " fill=\"" +
         kTargetColour + "\" stroke=\"none\" font-family=\"sans-serif\">" + n + "</text>\n";
  }
  s += "</g>\n";

  if (options.animate && !drawn.empty()) {
    // One linkage whose joints jump from pose to pose.
    const double seconds = options.seconds_per_pose * static_cast<double>(drawn.size());
    std::string key_times;
    for (std::size_t k = 0; k < drawn.size(); ++k) {
      if (k > 0) key_times += ';';
      key_times += num(static_cast<double>(k) / static_cast<double>(drawn.size()));
    }
    const std::string timing = " dur=\"" + num(seconds) +
                               "s\" repeatCount=\"indefinite\" calcMode=\"discrete\" keyTimes=\"" +
                               key_times + "\"";
    auto values = [&](auto&& f) {
      std::vector<std::string> v;
      for (std::size_t i : drawn) v.push_back(f(i));
      return v;
    };
    const auto& pa = result.crank_pins;
    const auto& pb = result.rocker_pins;
    const auto& pc = result.coupler_points;
    const std::size_t i0 = drawn.front();
    s += "<g id=\"animated-linkage\" stroke=\"black\"" + attr("stroke-width", 1.5 * stroke) +
         " stroke-linejoin=\"round\">\n";
    s += "<line class=\"crank\"" + attr("x1", o2.x) + attr("y1", -o2.y) + attr("x2", pa[i0].x) +
         attr("y2", -pa[i0].y) + ">";
    s += animate("x2", values([&](std::size_t i) { return num(pa[i].x); }), timing);
    s += animate("y2", values([&](std::size_t i) { return num(-pa[i].y); }), timing);
    s += "</line>\n";
    s += "<polygon class=\"coupler\" points=\"" + points_attr({pa[i0], pb[i0], pc[i0]}) +
         "\" fill=\"" + kCouplerFill + "\">";
    s += animate("points", values([&](std::size_t i) {
                   return points_attr({pa[i], pb[i], pc[i]});
                 }),
                 timing);
    s += "</polygon>\n";
    s += "<line class=\"rocker\"" + attr("x1", o4.x) + attr("y1", -o4.y) + attr("x2", pb[i0].x) +
         attr("y2", -pb[i0].y) + ">";
    s += animate("x2", values([&](std::size_t i) { return num(pb[i].x); }), timing);
    s += animate("y2", values([&](std::size_t i) { return num(-pb[i].y); }), timing);
    s += "</line>\n";
    s += "<circle class=\"coupler-point\"" + attr("cx", pc[i0].x) + attr("cy", -pc[i0].y) +
         attr("r", 1.4 * joint_r) + " fill=\"" + kPointColour + "\">";
    s += animate("cx", values([&](std::size_t i) { return num(pc[i].x); }), timing);
    s += animate("cy", values([&](std::size_t i) { return num(-pc[i].y); }), timing);
    s += "</circle>\n";
    s += "</g>\n";
  }

  // Legend, right of the drawing.
  const double lx = box.max_x + margin + 0.5 * margin;
  const double ly = -(box.max_y + margin) + margin;  // drawing coordinates
  const double row = 1.4 * font;
  s += "<g id=\"legend\" font-family=\"sans-serif\"" + attr("font-size", font) + ">\n";
  s += "<rect class=\"legend-box\"" + attr("x", lx) + attr("y", ly) + attr("width", legend_w) +
       attr("height", legend_h) + " fill=\"white\" stroke=\"#999999\"" +
       attr("stroke-width", stroke) + "/>\n";
  auto entry = [&](int k, const std::string& symbol, const std::string& label) {
    const double y = ly + (k + 1) * row;
    s += symbol;
    s += "<text class=\"legend-label\"" + attr("x", lx + 3.0 * font) + attr("y", y + 0.35 * font) +
         ">" + escape(label) + "</text>\n";
  };
  const double sx = lx + 0.6 * font, ex = lx + 2.4 * font;
  auto y_of = [&](int k) { return ly + (k + 1) * row; };
  entry(0,
        "<circle" + attr("cx", (sx + ex) / 2) + attr("cy", y_of(0)) + attr("r", target_r) +
            " fill=\"none\" stroke=\"" + kTargetColour + "\"" + attr("stroke-width", stroke) + "/>",
        "target points");
  entry(1,
        "<line" + attr("x1", sx) + attr("y1", y_of(1)) + attr("x2", ex) + attr("y2", y_of(1)) +
            " stroke=\"" + kCurveColour + "\"" + attr("stroke-width", stroke) + "/>",
        curve.empty() ? "coupler curve (none)" : "coupler curve");
  entry(2,
        "<line" + attr("x1", sx) + attr("y1", y_of(2)) + attr("x2", ex) + attr("y2", y_of(2)) +
            " stroke=\"" + kLinkColour + "\"" + attr("stroke-width", stroke) + "/>",
        "linkage at each pose");
  entry(3,
        "<circle" + attr("cx", (sx + ex) / 2) + attr("cy", y_of(3)) + attr("r", joint_r) +
            " fill=\"" + kPointColour + "\"/>",
        "coupler point");
  entry(4,
        "<circle" + attr("cx", (sx + ex) / 2) + attr("cy", y_of(4)) + attr("r", 1.3 * joint_r) +
            " fill=\"black\"/>",
        "ground pivots");
  s += "<text class=\"legend-label\"" + attr("x", sx) + attr("y", y_of(5) + 0.35 * font) + ">" +
       escape(grashof_class_name(diagnostics.grashof.type)) + "</text>\n";
  s += "</g>\n";
  s += "</svg>\n";
  return s;
}

}  // namespace trelvik::cli
