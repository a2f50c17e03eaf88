/*
 * Asks whether /usr/bin/python3 can import PIL.Image, and runs a script by writing it to a
 * temporary file that /usr/bin/python3 then executes.
 */
#include "pillow_oracle.h"

#include <filesystem>

#include "test_support.h"

namespace qvtest {

bool HavePillow(TAskedAt at) { return HavePython("PIL.Image", at); }

int RunPython(const std::string& script, std::string* out) {
  TempDir dir;
  // The script file lives in this call's temporary folder, so it is written afresh for each run.
  const std::string path = dir.File("oracle.py");
  WriteFileBytes(path, std::vector<uint8_t>(script.begin(), script.end()));
  return RunCommand("/usr/bin/python3 " + path, out);
}

}  // namespace qvtest
