// In CI every outside tool is installed by scripts/setup, so an oracle case that
// skips there, or any case that skips for want of a tool or of another
// package's file, has lost its check without anyone noticing. With CI=true
// such a skip is turned into a failure; on a developer's machine it stays a skip. (A tool or installed file asked
// for through tool_missing.h and not found fails its case in CI already.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tool_missing.h"

namespace qvtest {
// In CI, what the suite's setup (or the program before any suite) asked for
// through tool_missing.h and could not find (test_support.cpp); empty
// elsewhere. Each case of the suite fails for it as it ends.
std::string MissedOutsideCases(const std::string& suite);
}  // namespace qvtest

namespace {

// Cases that run an outside tool, and those that need the X server and the
// tools that drive it (Xvfb, xdotool, xclip): CI runs the latter on one.
bool IsOracle(const testing::TestInfo& info) {
  const std::string name = std::string(info.test_suite_name()) + "." + info.name();
  for (const char* mark : {"Oracle", "oracle", "Xvfb"})
    if (name.find(mark) != std::string::npos) return true;
  return false;
}

// A skip that says an outside tool or another package's file is missing
// (qvtest::kToolMissing, qvtest::kFileMissing), in a case of any name: one
// that builds its fixture with the cross tools, say.
bool SkippedForATool(const testing::TestResult& result) {
  for (int i = 0; i < result.total_part_count(); ++i) {
    const testing::TestPartResult& part = result.GetTestPartResult(i);
    if (part.skipped() && (std::strstr(part.message(), qvtest::kToolMissing) ||
                           std::strstr(part.message(), qvtest::kFileMissing)))
      return true;
  }
  return false;
}

class CiOracleListener : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& info) override {
    const std::string missed = qvtest::MissedOutsideCases(info.test_suite_name());
    if (!missed.empty()) ADD_FAILURE() << missed;
    if (!info.result()->Skipped()) return;
    if (IsOracle(info))
      ADD_FAILURE() << "an oracle case skipped in CI: scripts/setup installs every tool it needs, and CI runs "
                       "the X server's cases on one";
    else if (SkippedForATool(*info.result()))
      ADD_FAILURE() << "a case skipped in CI for want of an outside tool or another package's file: scripts/setup "
                       "installs every one it needs";
  }
};

const bool kRegistered = [] {
  if (qvtest::InCi()) testing::UnitTest::GetInstance()->listeners().Append(new CiOracleListener);
  return true;
}();

}  // namespace
