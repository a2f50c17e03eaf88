#pragma once
// The DLL of shared_directory_samples.h as windres and gcc make it.
#include <string>

#include "mingw_samples.h"
#include "shared_directory_samples.h"

namespace sharedtest {

// Builds in dir a DLL (windres and gcc) of the modern icon (group 1) and
// groups - 1 further groups whose data entries point at its directory, as
// file; what came of it (see QV_REQUIRE_MINGW_BUILD).
inline mingwtest::TBuild BuildModernDLL(const qvtest::TempDir& dir, int groups, const std::string& file) {
  mingwtest::TBuild build;
  build.tools = mingwtest::HaveTools();
  if (!build.tools) return build;
  qvtest::WriteFileBytes(dir.File("modern.ico"), IcoOf(ModernIconImages()));
  qvtest::WriteFileBytes(dir.File("one.bin"), Bytes{0});
  std::string script = "1 ICON \"modern.ico\"\n";
  for (int g = 2; g <= groups; ++g) script += std::to_string(g) + " 14 \"one.bin\"\n";
  mingwtest::WriteText(dir.File("modern.rc"), script);
  mingwtest::WriteText(dir.File("l.c"), "int f(void){return 1;}\n");
  build.built = mingwtest::Build(dir,
                                 "i686-w64-mingw32-windres modern.rc -O coff -o modern.o && "
                                 "i686-w64-mingw32-gcc -s -shared l.c modern.o -o modern.dll",
                                 &build.log);
  if (!build.built) return build;
  Bytes bytes = qvtest::ReadFileBytes(dir.File("modern.dll"));
  mingwtest::PointGroupsAt(bytes, 14, 14, size_t(groups));
  qvtest::WriteFileBytes(file, bytes);
  return build;
}

}  // namespace sharedtest
