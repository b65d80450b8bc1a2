#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "solvers/units.h"

namespace trelvik {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class UnitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("trelvik_units_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    units::close(100);
    units::close(101);
    fs::remove_all(dir_);
  }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(UnitsTest, RecordsLoseTrailingBlanksAndBlankRecordsBecomeEmptyLines) {
  ASSERT_TRUE(units::open(100, file("out.txt")));
  EXPECT_TRUE(units::is_open(100));
  units::write(100, " Calls to E04URF   ");
  units::write(100, "");
  units::write(100, "      ");
  units::write(100, "  a  b  ");
  EXPECT_TRUE(units::close(100));
  EXPECT_FALSE(units::is_open(100));
  EXPECT_EQ(read_lines(file("out.txt")),
            (std::vector<std::string>{" Calls to E04URF", "", "", "  a  b"}));
}

TEST_F(UnitsTest, OpeningAgainReplacesTheFileAndClosesTheOldOne) {
  ASSERT_TRUE(units::open(100, file("a.txt")));
  units::write(100, "first run");
  ASSERT_TRUE(units::close(100));
  ASSERT_TRUE(units::open(100, file("a.txt")));
  units::write(100, "second run");
  // Reopening an open unit on another file keeps what the first file got.
  ASSERT_TRUE(units::open(100, file("b.txt")));
  units::write(100, "to b");
  ASSERT_TRUE(units::close(100));
  EXPECT_EQ(read_lines(file("a.txt")), std::vector<std::string>{"second run"});
  EXPECT_EQ(read_lines(file("b.txt")), std::vector<std::string>{"to b"});
}

TEST_F(UnitsTest, FileThatCannotBeCreatedDropsWritesAndFailsTheClose) {
  const std::string path = file("missing/dir/out.txt");
  EXPECT_FALSE(units::open(100, path));
  EXPECT_FALSE(units::is_open(100));
  units::write(100, "dropped");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(units::close(100));
  // The failure is reported once; the unit is then simply closed.
  EXPECT_TRUE(units::close(100));
  // A later successful open starts clean.
  ASSERT_TRUE(units::open(100, file("out.txt")));
  EXPECT_TRUE(units::close(100));
}

TEST_F(UnitsTest, CloseReportsAFailedWrite) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ASSERT_TRUE(units::open(101, "/dev/full"));
  units::write(101, std::string(100000, 'x'));
  EXPECT_FALSE(units::close(101));
}

TEST_F(UnitsTest, ClosingAnUnopenedUnitIsANoOp) {
  EXPECT_TRUE(units::close(100));
}

TEST_F(UnitsTest, UnitSixIsStandardOutputAndStaysOpen) {
  EXPECT_TRUE(units::is_open(units::kStandardOutput));
  EXPECT_FALSE(units::open(units::kStandardOutput, file("six.txt")));
  EXPECT_FALSE(fs::exists(file("six.txt")));
  EXPECT_TRUE(units::close(units::kStandardOutput));
  ::testing::internal::CaptureStdout();
  units::write(units::kStandardOutput, " Exit E04UNF   ");
  units::write(units::kStandardOutput, "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " Exit E04UNF\n\n");
  EXPECT_TRUE(units::is_open(units::kStandardOutput));
}

TEST_F(UnitsTest, EachThreadHasItsOwnUnitTable) {
  constexpr int kRecords = 2000;
  auto run = [&](const std::string& path, const std::string& tag, bool& ok) {
    ok = units::open(100, path);
    for (int i = 0; i < kRecords; ++i) units::write(100, tag + std::to_string(i));
    ok = units::close(100) && ok;
  };
  bool ok_a = false;
  bool ok_b = false;
  std::thread a(run, file("a.txt"), "a", std::ref(ok_a));
  std::thread b(run, file("b.txt"), "b", std::ref(ok_b));
  a.join();
  b.join();
  EXPECT_TRUE(ok_a);
  EXPECT_TRUE(ok_b);
  EXPECT_FALSE(units::is_open(100));  // this thread's unit 100 was never opened
  for (const auto& [name, tag] : {std::pair{"a.txt", "a"}, std::pair{"b.txt", "b"}}) {
    const auto lines = read_lines(file(name));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRecords)) << name;
    for (int i = 0; i < kRecords; ++i) ASSERT_EQ(lines[i], tag + std::to_string(i)) << name;
  }
}

}  // namespace
}  // namespace trelvik
