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

// A stand-in package as dpkg knows it (a stand-in list and sums, given by
// QV_PACKAGE_LISTS): installed, its list naming two files and a folder below
// its folder, its sums the two files' bytes ("held"); removed, its list
// naming only the folders it could not take away (what dpkg keeps of a
// package removed, not purged), and no sums; gone, with no list at all (a
// package removed that kept nothing, or purged); or with its files in another
// folder than the one asked for.
enum TStandInListed { slInstalled, slRemoved, slGone, slElsewhere };

// What the folder holds: a file of those bytes, or a folder where they are
// null.
struct THeld {
  const char* Name;
  const char* Bytes = "held";
};

// A case asks for the package's folder, or for a file in it (asked), which
// holds what held says.
void AskForAPackagesFile(const std::string& asked, const std::vector<THeld>& held, TStandInListed listed = slInstalled) {
  qvtest::TempDir dir;
  const std::filesystem::path folder = dir.Path() / "installed-tests" / "stand-in";
  const std::filesystem::path lists = dir.Path() / "lists";
  const std::filesystem::path put = listed == slElsewhere ? dir.Path() / "elsewhere" : folder;
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(lists);
  if (listed != slGone) {
    std::ofstream list(lists / "stand-in-tests.list");
    list << "/.\n" << put.parent_path().string() << "\n" << put.string() << "\n" << (put / "images").string() << "\n";
    if (listed != slRemoved)
      list << (put / "images" / "sample.bmp").string() << "\n" << (put / "sample.png").string() << "\n";
  }
  if (listed != slRemoved && listed != slGone) {
    // The sum of "held", as md5sum gives it; dpkg names the files without
    // their leading '/'.
    std::ofstream sums(lists / "stand-in-tests.md5sums");
    for (const char* file : {"images/sample.bmp", "sample.png"})
      sums << "0eb29f5d6149e84750bcd6f6e741a7a1  " << (put / file).string().substr(1) << "\n";
  }
  for (const THeld& h : held) {
    const std::filesystem::path at = folder / h.Name;
    std::filesystem::create_directories(h.Bytes ? at.parent_path() : at);
    if (h.Bytes) std::ofstream(at) << h.Bytes;
  }
  const qvtest::ScopedEnv given("QV_PACKAGE_LISTS", lists.c_str());
  const std::string path = (asked.empty() ? folder : folder / asked).string();
  if (!qvtest::HaveInstalled(path, "stand-in-tests")) GTEST_SKIP() << qvtest::kFileMissing << path;
}

const std::vector<THeld> kAllAndMore = {{"images/sample.bmp"}, {"sample.png"}, {"README"}};

// The folder is not there as the package put it: it holds only a README,
// part of the files, not a file in a folder below it, a file emptied, a
// folder in a file's place.
TEST(StandInPackage, FolderHoldingOnlyAReadme) { AskForAPackagesFile("", {{"README"}}); }

TEST(StandInPackage, FolderHoldingPartOfItsFiles) { AskForAPackagesFile("", {{"sample.png"}, {"README"}}); }

TEST(StandInPackage, FolderMissingAFileBelowIt) {
  AskForAPackagesFile("", {{"images/other.bmp"}, {"sample.png"}});
}

TEST(StandInPackage, FolderHoldingAnEmptiedFile) {
  AskForAPackagesFile("", {{"images/sample.bmp"}, {"sample.png", ""}});
}

TEST(StandInPackage, FolderHoldingAFolderInAFilesPlace) {
  AskForAPackagesFile("", {{"images/sample.bmp"}, {"sample.png", nullptr}, {"sample.png/README"}});
}

// A folder that holds every file, where the package puts none of them: what
// is left of it removed, or a folder its list does not reach.
TEST(StandInPackage, FolderOfARemovedPackage) { AskForAPackagesFile("", kAllAndMore, slRemoved); }

TEST(StandInPackage, FolderOfAPackageGone) { AskForAPackagesFile("", kAllAndMore, slGone); }

TEST(StandInPackage, FolderTheListDoesNotReach) { AskForAPackagesFile("", kAllAndMore, slElsewhere); }

// One file asked for: emptied, with other bytes than the package's, or one
// the package does not put there.
TEST(StandInPackage, FileEmptied) { AskForAPackagesFile("sample.png", {{"images/sample.bmp"}, {"sample.png", ""}}); }

TEST(StandInPackage, FileOfOtherBytes) {
  AskForAPackagesFile("sample.png", {{"images/sample.bmp"}, {"sample.png", "HELD"}});
}

TEST(StandInPackage, FileNotOfThePackage) { AskForAPackagesFile("README", kAllAndMore); }

// As the package put them, with more beside them: there.
TEST(StandInPackage, FolderHoldingItsFilesAndMore) { AskForAPackagesFile("", kAllAndMore); }

TEST(StandInPackage, FileAsPut) { AskForAPackagesFile("images/sample.bmp", kAllAndMore); }

}  // namespace
