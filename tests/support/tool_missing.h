#pragma once
// The outside tools a case runs (icotool, ImageMagick, Pillow and the other
// Python modules) and the files of other packages it reads (the public test
// pictures of gdk-pixbuf-tests and libsdl2-image-tests), each asked for
// through one of the functions below. scripts/setup installs every one, so
// in CI (CI=true) one that cannot be found would leave a check unmade where
// nobody sees it: the function then fails the case that asked, whatever the
// case goes on to do (skip, leave that part of its check out, or return), and
// fatally, so that a fixture's SetUp that asked leaves its case's body out.
// Elsewhere it only answers, and the case skips saying what it lacks:
//   if (!qvtest::HaveProgram("icotool")) GTEST_SKIP() << qvtest::kToolMissing << "icotool";
// A skip that begins so, or with kFileMissing, fails in CI too, also in a
// case whose name does not say it runs a tool (ci_oracle_listener.cpp), and
// so does any skip of an oracle case there.
#include <source_location>
#include <string>

namespace qvtest {

// Where a case asked. Clang before 15 gives no std::source_location with this
// C++ library (the sanitizer builds use clang 14): the same two answers from
// the compiler's builtins there.
#if defined(__cpp_lib_source_location)
using TAskedAt = std::source_location;
#else
struct TAskedAt {
  static constexpr TAskedAt current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return {file, line};
  }
  constexpr const char* file_name() const { return FFile; }
  constexpr unsigned line() const { return FLine; }
  const char* FFile;
  unsigned FLine;
};
#endif

inline constexpr char kToolMissing[] = "outside tool missing: ";
inline constexpr char kFileMissing[] = "installed file missing: ";

// True when the tests run as CI runs them (CI=true).
bool InCi();

// True when a program is on PATH (or, named by its path, is there).
bool HaveProgram(const std::string& name, TAskedAt at = TAskedAt::current());

// True when the system's Python (/usr/bin/python3) imports every module of
// the comma-separated list: "PIL", "PIL.Image, numpy".
bool HavePython(const std::string& modules, TAskedAt at = TAskedAt::current());

// True when a file or folder another Debian package installs is there as
// the package put it (by dpkg's list of the package's files and their MD5
// sums): a file the package lists, with its bytes; a folder with every file
// the package puts below it, each a file and empty only where the package's
// is (their bytes are not summed, to keep the check quick), and at least one
// of them (not a folder the package's list does not reach, nor what is left
// of a package removed). Without dpkg's lists, a file that is there, or a
// folder with something in it. package names it in the failure. The tests of this check hide packages with
// QV_HIDE_PACKAGES ("gdk-pixbuf-tests libsdl2-image-tests") and give lists of
// their own with QV_PACKAGE_LISTS (a folder of <package>.list files).
bool HaveInstalled(const std::string& path, const std::string& package,
                   TAskedAt at = TAskedAt::current());

}  // namespace qvtest
