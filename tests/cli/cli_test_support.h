// Shared by the command-line tool's tests: linkages with known poses, and a
// small XML reader for checking SVG output.
#pragma once

#include <cctype>
#include <cstring>
#include <map>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/linkage_geometry.h"
#include "synthesis/synthesis.h"

namespace trelvik::cli::testing {

// A result whose poses are the linkage placed at the given crank angles on
// one branch; its coupler points double as exact targets.
inline SynthesisResult result_at_crank_angles(const Design& d, std::span<const double> theta2,
                                              int branch) {
  SynthesisResult r;
  for (std::size_t k = 0; k < 6; ++k) r.dimensions[k] = d[k];
  r.ground_angle = d[6];
  r.crank_pivot = {d[7], d[8]};
  r.coupler_reference = d[9];
  r.rocker_pivot = rocker_pivot_of(d);
  for (double t : theta2) {
    const auto p = place_at_crank_angle(d, t, branch);
    if (!p) throw std::runtime_error("pose does not close");
    r.theta2.push_back(p->theta2);
    r.theta3.push_back(p->theta3);
    r.crank_pins.push_back(p->crank_pin);
    r.rocker_pins.push_back(p->rocker_pin);
    r.coupler_points.push_back(p->coupler_point);
  }
  return r;
}

struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::vector<XmlElement> children;
  std::string text;

  std::string attr(const std::string& key) const {
    auto it = attributes.find(key);
    if (it == attributes.end()) throw std::runtime_error("<" + name + "> has no " + key);
    return it->second;
  }
  double number(const std::string& key) const { return std::stod(attr(key)); }
  bool has_class(const std::string& cls) const {
    auto it = attributes.find("class");
    return it != attributes.end() && it->second == cls;
  }
};

// Parses elements, attributes (double-quoted), text, comments and the XML
// declaration; throws on anything malformed, such as a mismatched end tag.
class XmlReader {
 public:
  static XmlElement parse(const std::string& text) {
    XmlReader reader(text);
    reader.skip_misc();
    XmlElement root = reader.element();
    reader.skip_misc();
    if (reader.pos_ != text.size()) reader.fail("content after the root element");
    return root;
  }

 private:
  explicit XmlReader(const std::string& text) : s_(text) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("XML: " + what + " at offset " + std::to_string(pos_));
  }
  bool starts(const char* prefix) const {
    return s_.compare(pos_, std::strlen(prefix), prefix) == 0;
  }
  void skip_space() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  void skip_past(const char* end) {
    const auto at = s_.find(end, pos_);
    if (at == std::string::npos) fail(std::string("missing ") + end);
    pos_ = at + std::strlen(end);
  }
  void skip_misc() {
    for (;;) {
      skip_space();
      if (starts("<?")) {
        skip_past("?>");
      } else if (starts("<!--")) {
        skip_past("-->");
      } else {
        return;
      }
    }
  }
  std::string name() {
    const std::size_t begin = pos_;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) ||
                                s_[pos_] == '-' || s_[pos_] == ':' || s_[pos_] == '_')) {
      ++pos_;
    }
    if (pos_ == begin) fail("expected a name");
    return s_.substr(begin, pos_ - begin);
  }
  static std::string unescape(const std::string& v) {
    std::string out;
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (v[k] != '&') {
        out += v[k];
        continue;
      }
      const auto end = v.find(';', k);
      const std::string entity = v.substr(k, end - k + 1);
      out += entity == "&amp;" ? "&" : entity == "&lt;" ? "<" : entity == "&gt;" ? ">" : "\"";
      k = end;
    }
    return out;
  }
  XmlElement element() {
    if (!starts("<")) fail("expected an element");
    ++pos_;
    XmlElement e;
    e.name = name();
    for (;;) {
      skip_space();
      if (starts("/>")) {
        pos_ += 2;
        return e;
      }
      if (starts(">")) {
        ++pos_;
        break;
      }
      const std::string key = name();
      skip_space();
      if (!starts("=\"")) fail("expected =\"");
      pos_ += 2;
      const auto end = s_.find('"', pos_);
      if (end == std::string::npos) fail("unterminated attribute");
      if (!e.attributes.emplace(key, unescape(s_.substr(pos_, end - pos_))).second) {
        fail("duplicate attribute " + key);
      }
      pos_ = end + 1;
    }
    for (;;) {
      if (pos_ >= s_.size()) fail("missing </" + e.name + ">");
      if (starts("</")) {
        pos_ += 2;
        if (name() != e.name) fail("mismatched end tag of <" + e.name + ">");
        skip_space();
        if (!starts(">")) fail("expected >");
        ++pos_;
        return e;
      }
      if (starts("<!--")) {
        skip_past("-->");
      } else if (starts("<")) {
        e.children.push_back(element());
      } else {
        const auto end = s_.find('<', pos_);
        e.text += unescape(s_.substr(pos_, end - pos_));
        pos_ = end == std::string::npos ? s_.size() : end;
      }
    }
  }

  const std::string& s_;
  std::size_t pos_ = 0;
};

inline void collect(const XmlElement& e, const std::string& name, const std::string& cls,
                    std::vector<const XmlElement*>& out) {
  if (e.name == name && (cls.empty() || e.has_class(cls))) out.push_back(&e);
  for (const auto& c : e.children) collect(c, name, cls, out);
}

// Every element of the given name (and class, when not empty), in document order.
inline std::vector<const XmlElement*> find_all(const XmlElement& root, const std::string& name,
                                               const std::string& cls = "") {
  std::vector<const XmlElement*> out;
  collect(root, name, cls, out);
  return out;
}

inline const XmlElement* find_id(const XmlElement& root, const std::string& id) {
  auto it = root.attributes.find("id");
  if (it != root.attributes.end() && it->second == id) return &root;
  for (const auto& c : root.children) {
    if (const XmlElement* found = find_id(c, id)) return found;
  }
  return nullptr;
}

// "x1,y1 x2,y2 ..." as caller points (y negated back).
inline std::vector<Point2> parse_points(const std::string& text) {
  std::vector<Point2> out;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) {
    const auto comma = pair.find(',');
    out.push_back({std::stod(pair.substr(0, comma)), -std::stod(pair.substr(comma + 1))});
  }
  return out;
}

}  // namespace trelvik::cli::testing
