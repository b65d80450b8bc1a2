// The module's path against recorded runs: on a slice of the benchmark's
// problems, TRELVIKF's eighteen arguments and report, and the library's
// module engine with and without requirements, must come out bit for bit as
// recorded. A change that means to alter the numbers records them anew:
//   TRELVIK_RECORD_MODULE_RUNS=1 ./test_module_recorded
// writes module_runs.recorded in the source folder.
//
// The digests depend on the floating-point code the compiler emits, so the
// test runs in the release build only (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/synthesis_suite/engines.h"
#include "bench/synthesis_suite/problem_generator.h"
#include "synthesis/trelvikf.h"
#include "tests/synthesis/scratch_directory.h"
#include "tests/synthesis/trelvikf_call.h"

#ifndef TRELVIK_RECORDED_RUNS
#error "TRELVIK_RECORDED_RUNS names the recorded digests"
#endif

namespace trelvik::bench {
namespace {

namespace fs = std::filesystem;

// Every fourth problem: each kind of the generator appears.
constexpr int kStride = 4;

// FNV-1a over bytes: a digest, not a checksum against tampering.
class Digest {
 public:
  void add(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t k = 0; k < size; ++k) {
      hash_ ^= p[k];
      hash_ *= 1099511628211ULL;
    }
  }
  template <class T>
  void add(const std::vector<T>& v) {
    add(v.data(), v.size() * sizeof(T));
  }
  void add(double v) { add(&v, sizeof v); }
  void add(int v) { add(&v, sizeof v); }
  std::string hex() const {
    std::ostringstream s;
    s << std::hex << std::setw(16) << std::setfill('0') << hash_;
    return s.str();
  }

 private:
  std::uint64_t hash_ = 14695981039346656037ULL;
};

std::string file_digest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "no-report";
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Digest d;
  d.add(bytes);
  return d.hex();
}

// A run in a scratch directory of its own, so the report lands there.
class RunDirectory : public testing::ScratchDirectory {
 public:
  RunDirectory()
      : ScratchDirectory("trelvik-recorded-" + std::to_string(::getpid()) + "-" +
                         std::to_string(++count_)) {}
  fs::path report() const { return path() / kReportFileName; }

 private:
  static inline int count_ = 0;
};

// TRELVIKF as the MEX calls it: every argument after the call, and the report.
std::string trelvikf_digest(const SynthesisProblem& p) {
  const RunDirectory scratch;
  testing::TrelvikfCall call(p);
  call.run();
  Digest d;
  for (const auto* v : {&call.THETA2, &call.THETA3, &call.PA, &call.PB, &call.PC, &call.O3,
                        &call.DTHETA3, &call.LDIM, &call.PIVOT2, &call.PIVOT4})
    d.add(*v);
  d.add(call.THETA1);
  d.add(call.THETA3REF);
  d.add(call.IFAIL);
  return d.hex() + " " + file_digest(scratch.report());
}

// The library's module engine: the result's numbers and its report.
std::string synthesis_digest(const SynthesisProblem& p, const DesignRequirements& wanted) {
  const RunDirectory scratch;
  SynthesisOptions options = module_options();
  options.report_path = kReportFileName;
  options.requirements = wanted;
  const SynthesisResult r = synthesize(p, options);
  Digest d;
  d.add(r.exit_code);
  d.add(r.theta2);
  d.add(r.theta3);
  d.add(r.crank_pins);
  d.add(r.rocker_pins);
  d.add(r.coupler_points);
  d.add(r.dimensions.data(), sizeof r.dimensions);
  d.add(&r.crank_pivot, sizeof r.crank_pivot);
  d.add(&r.rocker_pivot, sizeof r.rocker_pivot);
  d.add(r.ground_angle);
  d.add(r.coupler_reference);
  d.add(r.rejected_points);
  d.add(static_cast<int>(r.majority_exchanged));
  d.add(r.objective_evaluations);
  d.add(r.constraint_evaluations);
  d.add(r.major_iterations);
  d.add(r.final_objective);
  d.add(r.solver_values);
  d.add(static_cast<int>(r.verdict.solved()));
  return d.hex() + " " + file_digest(scratch.report());
}

DesignRequirements some_requirements() {
  DesignRequirements wanted;
  wanted.min_transmission_angle = 0.35;
  wanted.single_branch = true;
  wanted.crank_order = true;
  return wanted;
}

// One line per problem: index, then TRELVIKF's, the engine's without and
// with requirements, each as "values report".
std::map<int, std::string> current_runs() {
  std::map<int, std::string> lines;
  const std::vector<GeneratedProblem> problems = generate_problems();
  for (std::size_t k = 0; k < problems.size(); k += kStride) {
    const GeneratedProblem& g = problems[k];
    lines[g.index] = trelvikf_digest(g.problem) + " " + synthesis_digest(g.problem, {}) + " " +
                     synthesis_digest(g.problem, some_requirements());
  }
  return lines;
}

std::map<int, std::string> read_recorded(const fs::path& path) {
  std::map<int, std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    int index = -1;
    s >> index;
    std::string rest;
    std::getline(s >> std::ws, rest);
    lines[index] = rest;
  }
  return lines;
}

TEST(ModuleRecordedRuns, OutputsAndReportsAreBitForBitAsRecorded) {
  const fs::path recorded = TRELVIK_RECORDED_RUNS;
  const std::map<int, std::string> now = current_runs();
  if (std::getenv("TRELVIK_RECORD_MODULE_RUNS") != nullptr) {
    std::ofstream out(recorded);
    out << "# problem: TRELVIKF values, report; module engine values, report; "
           "with requirements values, report\n";
    for (const auto& [index, line] : now) out << index << ' ' << line << '\n';
    GTEST_SKIP() << "recorded " << now.size() << " runs to " << recorded;
  }
  const std::map<int, std::string> then = read_recorded(recorded);
  ASSERT_EQ(then.size(), now.size()) << "recorded runs in " << recorded;
  for (const auto& [index, line] : now) {
    const auto it = then.find(index);
    ASSERT_NE(it, then.end()) << "problem " << index << " was not recorded";
    EXPECT_EQ(line, it->second) << "problem " << index
                                << " (digests: TRELVIKF values, report; engine values, report; "
                                   "with requirements values, report)";
  }
}

}  // namespace
}  // namespace trelvik::bench
