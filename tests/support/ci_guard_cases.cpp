// Stand-ins for the checks of CI's guards over the tests' own support
// (tests/CMakeLists.txt): each case does what a real case may do, and the
// guards run them with CI=true, where each but the one that finds every file
// of its package must fail. Run alone, outside CI, they skip or pass.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "tool_missing.h"

namespace {

// Skips of cases whose names do not say they run a tool, which the listener
// of CI's runs (ci_oracle_listener.cpp) fails there.
TEST(StandIn, SkipsForWantOfATool) { GTEST_SKIP() << qvtest::kToolMissing << "a stand-in's tool"; }

TEST(StandIn, SkipsForWantOfAFile) { GTEST_SKIP() << qvtest::kFileMissing << "a stand-in's file"; }

// A fixture whose SetUp asks for a tool that is nowhere and skips, and whose
// body needs what SetUp would have made: it ends the process as a body that
// uses a window never made does.
class StandInFixture : public ::testing::Test {
protected:
  void SetUp() override {
    if (!qvtest::HaveProgram("a-stand-in-tool-that-is-nowhere")) GTEST_SKIP() << "a stand-in's tool missing";
    made = true;
  }
  bool made = false;
};

TEST_F(StandInFixture, BodyNeedsWhatSetUpMade) {
  if (!made) std::raise(SIGSEGV);
}

// A package's folder where dpkg's list of the package (a stand-in list, given
// by QV_PACKAGE_LISTS) names two files and a folder below it, and the folder
// holds what the name says.
void AskForAFolderHolding(const std::vector<std::string>& held) {
  qvtest::TempDir dir;
  const std::filesystem::path folder = dir.Path() / "installed-tests" / "stand-in";
  const std::filesystem::path lists = dir.Path() / "lists";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(lists);
  std::ofstream(lists / "stand-in-tests.list") << "/.\n"
                                               << folder.parent_path().string() << "\n"
                                               << folder.string() << "\n"
                                               << (folder / "images").string() << "\n"
                                               << (folder / "images" / "sample.bmp").string() << "\n"
                                               << (folder / "sample.png").string() << "\n";
  for (const std::string& name : held) {
    std::filesystem::create_directories((folder / name).parent_path());
    std::ofstream(folder / name) << "held";
  }
  const qvtest::ScopedEnv given("QV_PACKAGE_LISTS", lists.c_str());
  if (!qvtest::HaveInstalled(folder.string(), "stand-in-tests"))
    GTEST_SKIP() << qvtest::kFileMissing << folder.string();
}

TEST(StandInPackage, FolderHoldingOnlyAReadme) { AskForAFolderHolding({"README"}); }

TEST(StandInPackage, FolderHoldingPartOfItsFiles) { AskForAFolderHolding({"sample.png", "README"}); }

TEST(StandInPackage, FolderHoldingItsFilesAndMore) {
  AskForAFolderHolding({"images/sample.bmp", "sample.png", "README"});
}

}  // namespace
