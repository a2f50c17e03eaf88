#pragma once
// Sample icon and cursor files and the mingw-w64 cross tools, for the tests
// that build executables and RES files from resource scripts.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "icon_test_util.h"
#include "icons/pe_module.h"
#include "test_support.h"
#include "tool_missing.h"

namespace mingwtest {

inline bool HaveTools() {
  return qvtest::HaveProgram("i686-w64-mingw32-windres") && qvtest::HaveProgram("i686-w64-mingw32-gcc");
}

inline void WriteText(const std::string& path, const std::string& text) {
  qvtest::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// a.ico (32 and 16 pixels, 32 bits), b.ico (48 pixels at 8 bits, 32 at 4),
// c.ico (16 pixels, 4 bits), p.cur (32 pixels, 1 bit, hotspot 3, 4) and a
// program m.c to link them into.
inline void WriteSamples(const qvtest::TempDir& dir) {
  using icontest::DibImage;
  using icontest::IcoFile;
  qvtest::WriteFileBytes(dir.File("a.ico"), IcoFile({{DibImage(32, 32, 32)}, {DibImage(16, 16, 32)}}));
  qvtest::WriteFileBytes(dir.File("b.ico"), IcoFile({{DibImage(48, 48, 8)}, {DibImage(32, 32, 4)}}));
  qvtest::WriteFileBytes(dir.File("c.ico"), IcoFile({{DibImage(16, 16, 4)}}));
  qvtest::WriteFileBytes(dir.File("p.cur"), IcoFile({{DibImage(32, 32, 1), 0, 0, 3, 4}}, 2));
  WriteText(dir.File("m.c"), "int main(){return 0;}\n");
}

// Runs the commands in the folder; true when they all succeeded. What they
// printed goes to *log, or to standard error when the build failed and no
// log was asked for.
inline bool Build(const qvtest::TempDir& dir, const std::string& commands, std::string* log = nullptr) {
  std::string out;
  const bool built = qvtest::RunCommand("cd '" + dir.Path().string() + "' && { " + commands + "; } 2>&1", &out) == 0;
  if (log)
    *log = std::move(out);
  else if (!built)
    std::fputs(out.c_str(), stderr);
  return built;
}

// What a fixture's build with the cross tools came to: whether the tools are
// there, whether the build succeeded, and what the tools printed.
struct TBuild {
  bool tools = false;
  bool built = false;
  std::string log;
};

// In a case that needs what the cross tools built: it skips without the tools
// (a skip that fails in CI, where scripts/setup installs them) and fails when
// they are there and the build failed, which a skip would hide.
#define QV_REQUIRE_MINGW_BUILD(build)                                                                            \
  do {                                                                                                           \
    if (!(build).tools) GTEST_SKIP() << qvtest::kToolMissing << "mingw-w64 cross tools";                         \
    if (!(build).built) FAIL() << "the mingw-w64 cross tools are there, but the build failed:\n" << (build).log; \
  } while (false)

// A suite whose tests share the samples and what one set of commands builds
// from them (Suite names the suite, so that each keeps a folder of its own).
// A test skips when the tools are missing, and fails when they are there and
// the build failed (see QV_REQUIRE_MINGW_BUILD).
template <class Suite>
class SampleSuite : public ::testing::Test {
protected:
  // Writes the samples and what write adds, then runs the commands.
  static void Make(const std::function<void(const qvtest::TempDir&)>& write, const std::string& commands) {
    build = TBuild{};
    build.tools = HaveTools();
    if (!build.tools) return;
    dir = std::make_unique<qvtest::TempDir>();
    WriteSamples(*dir);
    write(*dir);
    build.built = Build(*dir, commands, &build.log);
  }
  static void TearDownTestSuite() { dir.reset(); }
  void SetUp() override { QV_REQUIRE_MINGW_BUILD(build); }
  static inline std::unique_ptr<qvtest::TempDir> dir;
  static inline TBuild build;
};

// Points the data entries of every group of groupType (14 or 12) of a DLL
// but the first at the data of its first resource of sourceType: the DLL's
// groupCount groups then all read one directory. Raises test failures.
inline void PointGroupsAt(std::vector<uint8_t>& file, uint32_t groupType, uint32_t sourceType, size_t groupCount) {
  TPEResourceModule probe;
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  probe.LoadFromStream(s);
  const uint32_t rsrc = probe.GetResourceSection()->Header().PointerToRawData;
  // The entries of the table at offset (from the section's start): id and target.
  auto entries = [&](uint32_t table) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    const uint32_t n = uint32_t(icontest::Get16(file, rsrc + table + 12)) + icontest::Get16(file, rsrc + table + 14);
    for (uint32_t k = 0; k < n; ++k)
      out.push_back({icontest::Get32(file, rsrc + table + 16 + 8 * k),
                     icontest::Get32(file, rsrc + table + 16 + 8 * k + 4) & 0x7FFFFFFFu});
    return out;
  };
  // The data entry of a name's first language.
  auto dataEntry = [&](uint32_t nameTable) { return rsrc + entries(nameTable).front().second; };
  uint32_t directory = 0;
  std::vector<std::pair<uint32_t, uint32_t>> groups;
  for (const auto& [type, names] : entries(0)) {
    if (type == sourceType) directory = dataEntry(entries(names).front().second);
    if (type == groupType) groups = entries(names);
  }
  ASSERT_NE(directory, 0u);
  ASSERT_EQ(groups.size(), groupCount);
  for (const auto& [name, languages] : groups) {
    if (name == groups.front().first) continue;
    const uint32_t data = dataEntry(languages);
    icontest::Put32(file, data, icontest::Get32(file, directory));
    icontest::Put32(file, data + 4, icontest::Get32(file, directory + 4));
  }
}

// One line of wrestool -l, names unquoted.
struct WrestoolEntry {
  std::string type, name, language, size;
};

// wrestool -l of a file, of one type when one is given.
inline std::vector<WrestoolEntry> WrestoolList(const std::string& file, const std::string& type = "") {
  std::string out;
  qvtest::RunCommand("wrestool -l " + (type.empty() ? "" : "--type=" + type + " ") + "'" + file + "'", &out);
  std::vector<WrestoolEntry> list;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    auto field = [&](const std::string& key) {
      size_t p = line.find(key);
      if (p == std::string::npos) return std::string();
      p += key.size();
      std::string v = line.substr(p, line.find_first_of(" ]", p) - p);
      if (v.size() >= 2 && v.front() == '\'') v = v.substr(1, v.size() - 2);
      return v;
    };
    if (line.find("--type=") == std::string::npos) continue;
    list.push_back({field("--type="), field("--name="), field("--language="), field("size=")});
  }
  return list;
}

// icotool -l of an icon or cursor file, a line per image as "width height
// depth hotspot-x hotspot-y" ("-" for a field icotool does not print).
inline std::vector<std::string> IcotoolImages(const std::string& file) {
  std::string out;
  qvtest::RunCommand("icotool -l '" + file + "'", &out);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    auto field = [&](const std::string& key) {
      size_t p = line.find(key);
      if (p == std::string::npos) return std::string("-");
      p += key.size();
      return line.substr(p, line.find(' ', p) - p);
    };
    lines.push_back(field("--width=") + " " + field("--height=") + " " + field("--bit-depth=") + " " +
                    field("--hotspot-x=") + " " + field("--hotspot-y="));
  }
  return lines;
}

}  // namespace mingwtest
