#pragma once
// The start of the message of a skip for want of an outside tool, in a case
// whose name does not say it runs one: `GTEST_SKIP() << qvtest::kToolMissing
// << "what"`. In CI such a skip fails as an oracle case's does
// (ci_oracle_listener.cpp), as scripts/setup installs every tool.

namespace qvtest {

inline constexpr char kToolMissing[] = "outside tool missing: ";

}  // namespace qvtest
