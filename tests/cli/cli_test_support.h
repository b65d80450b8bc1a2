// Shared by the command-line tool's tests: linkages with known poses, a
// small XML reader for checking SVG output, running a program in a folder,
// and screenshots of a picture in headless Chromium.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/file_io.h"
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

// A word for the shell, single-quoted.
inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct ProgramRun {
  int status = -1;  // -1 when the program did not exit normally
  std::string out, err;
};

// Runs `program` with `dir` as its working directory; its standard output
// and error pass through files there, removed afterwards.
inline ProgramRun run_in(const std::filesystem::path& dir, const std::string& program,
                         const std::vector<std::string>& args) {
  std::string command = "cd " + shell_quote(dir.string()) + " && " + shell_quote(program);
  for (const std::string& a : args) command += ' ' + shell_quote(a);
  command += " > .stdout 2> .stderr";
  ProgramRun r;
  const int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_file((dir / ".stdout").string());
  r.err = read_file((dir / ".stderr").string());
  std::filesystem::remove(dir / ".stdout");
  std::filesystem::remove(dir / ".stderr");
  return r;
}

// A program on PATH; empty when there is none.
inline std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// Screenshots of pages in headless Chromium, in a window of a given size,
// with its own profile folder (concurrent instances must not share one).
class HeadlessChromium {
 public:
  // None when there is no chromium on PATH.
  static std::optional<HeadlessChromium> find(const std::filesystem::path& profile) {
    std::string program = on_path("chromium");
    if (program.empty()) return std::nullopt;
    std::filesystem::create_directories(profile);
    return HeadlessChromium(std::move(program), profile);
  }

  // Renders `page` into `png`; empty on success, else what chromium said.
  std::string screenshot(const std::filesystem::path& page, const std::filesystem::path& png,
                         int width, int height) const {
    const std::filesystem::path log = profile_ / "chromium.log";
    std::string command = shell_quote(program_) +
                          " --headless --disable-gpu --disable-quic --no-first-run"
                          " --disable-background-networking --disable-component-update"
                          " --disable-sync --user-data-dir=" +
                          shell_quote(profile_.string());
    if (::geteuid() == 0)
      command += " --no-sandbox";  // chromium refuses to start as root otherwise
    command += " --screenshot=" + shell_quote(png.string()) +
               " --window-size=" + std::to_string(width) + "," + std::to_string(height) + " " +
               shell_quote("file://" + std::filesystem::absolute(page).string()) + " > " +
               shell_quote(log.string()) + " 2>&1";
    const int status = std::system(command.c_str());
    if (status == 0 && std::filesystem::exists(png)) return "";
    const std::string said = read_file(log.string());
    return "chromium status " + std::to_string(status) + (said.empty() ? "" : ": " + said);
  }

 private:
  HeadlessChromium(std::string program, std::filesystem::path profile)
      : program_(std::move(program)), profile_(std::move(profile)) {}

  std::string program_;
  std::filesystem::path profile_;
};

// An SVG page of the given size with nothing drawn on it.
inline std::string blank_svg(int width, int height) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) +
         "\"><rect width=\"100%\" height=\"100%\" fill=\"white\"/></svg>";
}

// A PNG of the given size with something on it: the signature, the IHDR
// chunk first with that width and height, and far more bytes than a blank
// page of the same size (a drawing compresses far worse than white).
inline ::testing::AssertionResult IsPictureOnPng(const std::string& png, const std::string& blank,
                                                 unsigned width, unsigned height) {
  auto be32 = [&](std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 3]));
  };
  if (png.size() < 33) return ::testing::AssertionFailure() << png.size() << " bytes: no PNG";
  if (png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) {
    return ::testing::AssertionFailure() << "no PNG signature";
  }
  if (png.compare(12, 4, "IHDR") != 0) return ::testing::AssertionFailure() << "no IHDR first";
  if (be32(16) != width || be32(20) != height) {
    return ::testing::AssertionFailure()
           << be32(16) << " x " << be32(20) << " pixels, not " << width << " x " << height;
  }
  if (blank.empty() || png.size() <= 3 * blank.size()) {
    return ::testing::AssertionFailure()
           << "looks blank: " << png.size() << " bytes vs " << blank.size() << " for a blank page";
  }
  return ::testing::AssertionSuccess() << png.size() << " bytes vs blank " << blank.size();
}

}  // namespace trelvik::cli::testing
