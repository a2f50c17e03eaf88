#include "icons/pe_module.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "hang_limit.h"
#include "icons/icon_library.h"
#include "mingw_samples.h"
#include "pe_test_writer.h"
#include "shared_directory_samples.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Rd32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
void Wr32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Wr16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

Bytes IcoFile(int size) {
  Bytes d;
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) d.push_back(uint8_t(v >> (8 * i)));
  };
  const uint32_t bytes = 40 + size * size * 4 + ((size + 31) / 32) * 4 * size;
  put(0, 2), put(1, 2), put(1, 2);
  put(size, 1), put(size, 1), put(0, 1), put(0, 1), put(1, 2), put(32, 2), put(bytes, 4), put(22, 4);
  put(40, 4), put(size, 4), put(size * 2, 4), put(1, 2), put(32, 2);
  for (int i = 0; i < 6; ++i) put(0, 4);
  d.resize(22 + bytes, 0x7F);
  return d;
}

// One executable built by the mingw-w64 cross tools for the whole test run:
// named and numbered icon groups, a cursor, and two languages.
class PEFixture : public mingwtest::SampleSuite<PEFixture> {
protected:
  static void SetUpTestSuite() {
    Make(
        [](const qvtest::TempDir& d) {
          qvtest::WriteFileBytes(d.File("a.ico"), IcoFile(16));
          qvtest::WriteFileBytes(d.File("b.ico"), IcoFile(32));
          Bytes cur = IcoFile(32);
          cur[2] = 2;  // a cursor file: type 2, hotspot in the planes/bit-count fields
          qvtest::WriteFileBytes(d.File("c.cur"), cur);
          mingwtest::WriteText(d.File("r.rc"),
                               "MAINICON ICON \"a.ico\"\n2 ICON \"b.ico\"\nPOINTER CURSOR \"c.cur\"\n"
                               "LANGUAGE 7, 1\n2 ICON \"a.ico\"\n");
        },
        "i686-w64-mingw32-windres r.rc -O coff -o r.o && i686-w64-mingw32-gcc -s m.c r.o -o t.exe");
    if (build.built) exe = dir->File("t.exe");
  }
  static inline std::string exe;
};

std::vector<std::string> ResourceLines(const TResourceModule& m) {
  std::vector<std::string> lines;
  for (int i = 0; i < m.GetResourceCount(); ++i) {
    TResourceDetails* r = m.GetResource(i);
    lines.push_back(r->ResourceType() + " " + r->Name() + " " + std::to_string(r->Language()) + " " +
                    std::to_string(r->Data().Size()));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// wrestool -l lines as "type name language size".
std::vector<std::string> WrestoolLines(const std::string& file) {
  std::vector<std::string> lines;
  for (const auto& e : mingwtest::WrestoolList(file)) lines.push_back(e.type + " " + e.name + " " + e.language + " " + e.size);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(PEFixture, OracleResourcesMatchWrestool) {
  if (!qvtest::HaveProgram("wrestool")) GTEST_SKIP();
  TPEResourceModule m;
  m.LoadFromFile(exe);
  EXPECT_EQ(ResourceLines(m), WrestoolLines(exe));
  TResourceDetails* named = m.FindByTypeAndName("14", "MAINICON");
  ASSERT_NE(named, nullptr);
  EXPECT_TRUE(named->NameIsText());
  EXPECT_FALSE(m.FindByTypeAndName("14", "2")->NameIsText());
  // The bytes are those wrestool extracts.
  std::string raw;
  qvtest::RunCommand("wrestool -x --raw --type=14 --name=MAINICON '" + exe + "' | od -An -tx1 -v", &raw);
  std::string ours;
  char hex[4];
  for (int64_t i = 0; i < named->Data().Size(); ++i) {
    snprintf(hex, sizeof hex, " %02x", named->Data().Memory()[i]);
    ours += hex;
  }
  raw.erase(std::remove(raw.begin(), raw.end(), '\n'), raw.end());
  EXPECT_EQ(ours, raw);
}

TEST_F(PEFixture, OracleEachLanguageOfAGroupKeepsItsOwnImages) {
  if (!qvtest::HaveProgram("wrestool") || !qvtest::HaveProgram("icotool")) GTEST_SKIP() << "icoutils missing";
  // Group 2 is in English (32 pixels) and in German (16 pixels): two entries,
  // each with the images wrestool extracts for its language.
  TIconLibrary library;
  EXPECT_FALSE(library.LoadFromFile(exe));  // a PE file: the groups are in the list
  const std::vector<mingwtest::WrestoolEntry> groups = mingwtest::WrestoolList(exe, "14");
  ASSERT_EQ(groups.size(), 3u);
  ASSERT_EQ(library.Icons().Count(), 3);
  EXPECT_EQ(library.IconGroupCount(), 3);
  std::vector<std::vector<std::string>> ours, theirs;
  for (int g = 0; g < 3; ++g) {
    EXPECT_EQ(library.Icons().Strings(g), groups[size_t(g)].name);
    const std::string ico = dir->File("x.ico");
    ASSERT_EQ(qvtest::RunCommand("wrestool -x --type=14 --name=" + groups[size_t(g)].name + " --language=" +
                                 groups[size_t(g)].language + " -o '" + ico + "' '" + exe + "'"),
              0);
    theirs.push_back(mingwtest::IcotoolImages(ico));
    ours.emplace_back();
    for (int i = 0; i < library.GetIcon(g)->Count(); ++i) {
      TSubIcon* image = library.GetIcon(g)->Images()[i];
      ours.back().push_back(std::to_string(image->GetWidth()) + " " + std::to_string(image->GetHeight()) + " " +
                            std::to_string(image->GetBitsPerPixel()) + " - -");
    }
  }
  EXPECT_EQ(ours, theirs);
  EXPECT_NE(ours[1], ours[2]);
}

TEST_F(PEFixture, OracleRewrittenImageKeepsSectionsAndPassesPefile) {
  TPEResourceModule m;
  m.LoadFromFile(exe);
  // Resources that no longer fit where the section lies, with sections after
  // it, are refused rather than moving code and data away from their addresses.
  Bytes big(100000, 0xAB);
  const int blob = m.AddResource(std::make_unique<TResourceDetails>(&m, 1033, "BLOB", "10", big.size(), big.data()));
  const std::string outFile = dir->File("out.exe");
  EXPECT_THROW(m.SaveToFile(outFile), EPEException);
  m.DeleteResource(blob);
  // A change that fits: a small new resource, the German group gone.
  const Bytes small(100, 0xCD);
  m.AddResource(std::make_unique<TResourceDetails>(&m, 1033, "BLOB", "10", small.size(), small.data()));
  for (int i = 0; i < m.GetResourceCount(); ++i)
    if (m.GetResource(i)->Language() == 1031 && m.GetResource(i)->ResourceType() == "14") m.DeleteResource(i);
  m.SortResources();
  m.SaveToFile(outFile);

  TPEResourceModule back;
  back.LoadFromFile(outFile);
  EXPECT_EQ(back.GetResourceCount(), m.GetResourceCount());
  ASSERT_NE(back.FindByTypeAndName("10", "BLOB"), nullptr);
  EXPECT_EQ(back.FindByTypeAndName("10", "BLOB")->Data().Size(), 100);

  // Every section but the resource one is where it was, field by field.
  TPEResourceModule orig;
  orig.LoadFromFile(exe);
  ASSERT_EQ(back.GetSectionCount(), orig.GetSectionCount());
  const TImageSection* rsrc = orig.GetResourceSection();
  for (int i = 0; i < orig.GetSectionCount(); ++i) {
    const TImageSectionHeader& a = orig.GetSection(i)->Header();
    const TImageSectionHeader& b = back.GetSection(i)->Header();
    EXPECT_EQ(a.VirtualAddress, b.VirtualAddress) << i;
    EXPECT_EQ(a.PointerToRawData, b.PointerToRawData) << i;
    EXPECT_EQ(a.Characteristics, b.Characteristics) << i;
    if (orig.GetSection(i) == rsrc) continue;
    EXPECT_EQ(a.VirtualSize, b.VirtualSize) << i;
    EXPECT_EQ(a.SizeOfRawData, b.SizeOfRawData) << i;
    EXPECT_EQ(orig.GetSection(i)->DataSize(), back.GetSection(i)->DataSize());
    // An empty section (.bss) has no bytes to point at.
    if (orig.GetSection(i)->DataSize() > 0) {
      EXPECT_EQ(0, memcmp(orig.GetSection(i)->DataBytes(), back.GetSection(i)->DataBytes(),
                          size_t(orig.GetSection(i)->DataSize())));
    }
  }
  // The optional header differs only in SizeOfImage, SizeOfInitializedData,
  // CheckSum and the resource directory's size.
  const Bytes& oa = orig.OptionalHeader();
  const Bytes& ob = back.OptionalHeader();
  ASSERT_EQ(oa.size(), ob.size());
  const std::vector<size_t> allowed = {8, 9, 10, 11, 56, 57, 58, 59, 64, 65, 66, 67, 116, 117, 118, 119};
  for (size_t i = 0; i < oa.size(); ++i) {
    if (std::find(allowed.begin(), allowed.end(), i) == allowed.end()) {
      EXPECT_EQ(oa[i], ob[i]) << "offset " << i;
    }
  }
  EXPECT_EQ(orig.FileHeader(), back.FileHeader());

  // Debian's python3-pefile lives with the system interpreter.
  const std::string py = "/usr/bin/python3";
  if (!qvtest::HavePython("pefile")) GTEST_SKIP() << "python3-pefile missing";
  // The rewritten file's checksum verifies, its directory parses with every
  // resource, and pefile warns no more than about the original.
  std::string out;
  const int rc = qvtest::RunCommand(
      py + " -c \"import pefile,sys\n"
      "for f in sys.argv[1:]:\n"
      " p=pefile.PE(f)\n"
      " n=sum(len(l.directory.entries) for t in p.DIRECTORY_ENTRY_RESOURCE.entries for l in t.directory.entries)\n"
      " print(p.verify_checksum() or f==sys.argv[1], n, len(p.get_warnings()))\" '" + exe + "' '" + outFile + "' 2>&1",
      &out);
  ASSERT_EQ(rc, 0) << out;
  std::istringstream lines(out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(second.substr(0, 4), "True") << out;
  EXPECT_EQ(second.substr(second.find(' ') + 1),
            std::to_string(m.GetResourceCount()) + " " + first.substr(first.rfind(' ') + 1))
      << out;
}

TEST_F(PEFixture, HostileImagesFailCleanly) {
  const Bytes good = qvtest::ReadFileBytes(exe);
  const uint32_t e = Rd32(good, 60);
  TPEResourceModule probe;
  probe.LoadFromFile(exe);
  const uint32_t rsrcRaw = probe.GetResourceSection()->Header().PointerToRawData;
  // The language table under the first name of the first type.
  const uint32_t names = rsrcRaw + (Rd32(good, rsrcRaw + 20) & 0x7FFFFFFF);
  const uint32_t languages = rsrcRaw + (Rd32(good, names + 20) & 0x7FFFFFFF);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> mutate;
    const char* message;  // the text the reader gives: each rule has its own
  } cases[] = {
      {"truncated header", [](Bytes& b) { b.resize(100); }, "Invalid COFF signature"},
      {"no MZ", [](Bytes& b) { b[0] = 'X'; }, "Invalid DOS signature"},
      {"e_lfanew past the end", [](Bytes& b) { Wr32(b, 60, 0xFFFFFFF0u); }, "Invalid COFF signature"},
      {"PE32+", [e](Bytes& b) { Wr16(b, e + 24, 0x20B); }, "Invalid Windows Image"},
      {"two data directories", [e](Bytes& b) { Wr32(b, e + 24 + 92, 2); }, "Index exceeds data dictionary count"},
      {"named language",
       [languages](Bytes& b) {
         Wr16(b, languages + 12, 1);
         Wr16(b, languages + 14, 0);
       },
       "Unsupported non-integer language ID in resource"},
      {"huge section count", [e](Bytes& b) { Wr16(b, e + 6, 0xFFFF); }, "Section table lies outside the image"},
      {"section past end", [e](Bytes& b) { Wr32(b, e + 24 + (b[e + 20] | (b[e + 21] << 8)) + 16, 0x7FFFFFFF); },
       "Section data lies outside the image"},
      {"cyclic directory", [rsrcRaw](Bytes& b) { Wr32(b, rsrcRaw + 16 + 4, 0x80000000u); }, "Resource directory contains a cycle"},
      {"huge entry count", [rsrcRaw](Bytes& b) { Wr16(b, rsrcRaw + 14, 0xFFFF); },
       "Resource directory lies outside the resource section"},
      {"file cut inside resources", [rsrcRaw](Bytes& b) { b.resize(rsrcRaw + 40); }, "Section data lies outside the image"},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    c.mutate(b);
    TPEResourceModule m;
    TCustomMemoryStream s(b.data(), int64_t(b.size()));
    try {
      m.LoadFromStream(s);
      ADD_FAILURE() << c.what;
    } catch (const Exception& x) {
      EXPECT_EQ(std::string(x.what()), c.message) << c.what;
    }
  }
}

TEST_F(PEFixture, ImagesWithAlignmentsThatCannotBeKeptAreNotWritten) {
  const Bytes good = qvtest::ReadFileBytes(exe);
  const uint32_t opt = Rd32(good, 60) + 24;
  struct Case {
    const char* what;
    uint32_t sectionAlignment, fileAlignment;
  } cases[] = {
      {"file alignment of gigabytes", 0x100000, 0xB1000000u},
      {"file alignment no power of two", 0x1000, 0x300},
      {"file alignment above the memory's", 0x200, 0x1000},
      {"no alignment", 0, 0},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    Wr32(b, opt + 32, c.sectionAlignment);
    Wr32(b, opt + 36, c.fileAlignment);
    TPEResourceModule m;
    TCustomMemoryStream in(b.data(), int64_t(b.size()));
    m.LoadFromStream(in);
    TMemoryStream out;
    EXPECT_THROW(m.SaveToStream(out), EPEException) << c.what;
    EXPECT_EQ(out.Size(), 0) << c.what;
  }
}

// A load and save of an unchanged module gives its bytes back, also when the
// resource section's VirtualSize passes its raw size (memory beyond the file's
// bytes), and a second round changes nothing either.
TEST_F(PEFixture, UnchangedModulesSaveTheirOwnBytes) {
  const Bytes good = qvtest::ReadFileBytes(exe);
  TPEResourceModule probe;
  probe.LoadFromFile(exe);
  const int rsrcIndex = [&] {
    for (int i = 0; i < probe.GetSectionCount(); ++i)
      if (probe.GetSection(i) == probe.GetResourceSection()) return i;
    return -1;
  }();
  ASSERT_GE(rsrcIndex, 0);
  const uint32_t e = Rd32(good, 60);
  const uint32_t sectionTable = e + 24 + (good[e + 20] | (good[e + 21] << 8));
  const uint32_t header = sectionTable + 40 * uint32_t(rsrcIndex);
  auto saved = [](const Bytes& in) {
    TPEResourceModule m;
    TCustomMemoryStream s(in.data(), int64_t(in.size()));
    m.LoadFromStream(s);
    TMemoryStream out;
    m.SaveToStream(out);
    return Bytes(out.Memory(), out.Memory() + out.Size());
  };
  Bytes beyond = good;
  Wr32(beyond, header + 8, Rd32(good, header + 16) + 0x30);  // VirtualSize = raw + 0x30
  for (const Bytes* file : {&good, static_cast<const Bytes*>(&beyond)}) {
    const Bytes once = saved(*file);
    EXPECT_EQ(Rd32(once, header + 8), Rd32(*file, header + 8));
    EXPECT_EQ(once.size(), file->size());
    EXPECT_EQ(saved(once), once);
  }
}

TEST(PEModule, ChecksumOfKnownBlock) {
  // Words 0x0201 + 0x0403 + the length 4.
  const uint8_t b[] = {1, 2, 3, 4};
  EXPECT_EQ(ComputePEChecksum(b, 4, 100), 0x0201u + 0x0403u + 4u);
  // The checksum field itself is skipped.
  EXPECT_EQ(ComputePEChecksum(b, 4, 0), 4u);
}

// 16 types of 65,535 named entries each (9 MB), every entry pointing at one
// string of 32,767 characters and at an empty table of its own (the tables
// laid over one run of zeros, a byte apart). The string was converted again
// for each entry, resources under it or not: 15 seconds a type. Only the
// entry above the one resource (the last type's first name) has its string
// converted now; that resource keeps the whole name. Read in a process of
// its own, the module ends within the hang limit.
TEST(PEModule, NameEntriesSharingOneLongStringAreReadWithinTheHangLimit) {
  constexpr size_t kTypes = 16, kNames = 65535, kLength = 32767;
  constexpr size_t kNameTables = 16 + 8 * kTypes, kNameTableSize = 16 + 8 * kNames;
  constexpr size_t kString = kNameTables + kTypes * kNameTableSize, kZeros = kString + 2 + 2 * kLength;
  constexpr size_t kLanguages = kZeros + kTypes * kNames + 16, kData = kLanguages + 24;
  Bytes section(kData + 20, 0);
  using icontest::Put16;
  using icontest::Put32;
  Put16(section, 14, kTypes);
  for (size_t t = 0; t < kTypes; ++t) {
    const size_t table = kNameTables + t * kNameTableSize;
    Put32(section, 16 + 8 * t, uint32_t(256 + t));
    Put32(section, 16 + 8 * t + 4, 0x80000000u | uint32_t(table));
    Put16(section, table + 12, kNames);
    for (size_t n = 0; n < kNames; ++n) {
      Put32(section, table + 16 + 8 * n, 0x80000000u | uint32_t(kString));
      Put32(section, table + 20 + 8 * n, 0x80000000u | uint32_t(kZeros + t * kNames + n));
    }
  }
  Put16(section, kString, kLength);
  for (size_t i = 0; i < kLength; ++i) Put16(section, kString + 2 + 2 * i, 0x4E00);
  // The resource: a language table of one entry, its data entry and its byte.
  Put32(section, kNameTables + (kTypes - 1) * kNameTableSize + 20, 0x80000000u | uint32_t(kLanguages));
  Put16(section, kLanguages + 14, 1);
  Put32(section, kLanguages + 20, uint32_t(kData));
  Put32(section, kData, petest::kSectionRva + uint32_t(kData + 16));
  Put32(section, kData + 4, 1);
  section[kData + 16] = 9;
  qvtest::TempDir dir;
  const std::string path = dir.File("one-string.dll");
  qvtest::WriteFileBytes(path, petest::ImageWithResourceSection(section));
  std::string name;
  for (size_t i = 0; i < kLength; ++i) name += "\xE4\xB8\x80";

  const pid_t child = ::fork();
  if (child == 0) {
    TPEResourceModule module;
    try {
      module.LoadFromFile(path);
    } catch (const Exception&) {
      ::_exit(2);
    }
    const bool whole = module.GetResourceCount() == 1 && module.GetResource(0)->Name() == name &&
                       module.GetResource(0)->NameIsText() && module.GetResource(0)->ResourceType() == "271" &&
                       module.GetResource(0)->Data().Size() == 1 && module.GetResource(0)->Data().Memory()[0] == 9;
    ::_exit(whole ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  const int status = qvtest::WaitChildWithinHangLimit(child);
  ASSERT_NE(status, -1) << "still reading at the hang limit";
  ASSERT_LT(status, 128) << "ended by signal " << status - 128;
  EXPECT_NE(status, 2) << "the module was refused";
  EXPECT_EQ(status, 0) << "the resource was not read whole";
}

// A module whose load stopped part way keeps the resources read before the
// stop, and was saved as if they were all: 40 resources in the file, 18 in
// the one it wrote, without a word. Such a module now refuses to be saved,
// with the load's reason, and the file it would have replaced stays as it
// was: a module past its budget for bytes (40 resources naming overlapping
// spans of 64 KB), one stopped at its budget by a name (4,096 groups named
// over one run of words), one stopped by a cycle after two resources, and
// one whose second load failed at its signature after a whole first load.
// The next whole load saves again.
TEST(PEModule, AModuleReadInPartIsNotSaved) {
  using icontest::Get32;
  using icontest::Put32;
  std::vector<petest::Resource> spans;
  for (uint16_t id = 1; id <= 40; ++id) spans.push_back({10, u"", id, 0, {1}});
  Bytes overlapping = petest::ResourceSection(spans);
  // One type of 40 names of one language each: the data entries follow the
  // tables, and each names the section from its own byte to the end.
  const size_t dataEntries = 16 + 8 + 16 + 8 * 40 + 40 * (16 + 8);
  for (uint32_t k = 0; k < 40; ++k) {
    Put32(overlapping, dataEntries + 16 * k, petest::kSectionRva + k);
    Put32(overlapping, dataEntries + 16 * k + 4, 0x7FFFFFFF);
  }
  overlapping.resize(64 * 1024, 0x5A);

  Bytes cycle = petest::ResourceSection({{3, u"", 1, 1033, {1, 2, 3, 4}}, {10, u"", 1, 0, {5}}, {14, u"", 1, 0, {6}}});
  const size_t groupNames = Get32(cycle, 16 + 16 + 4) & 0x7FFFFFFFu;
  Put32(cycle, groupNames + 16 + 4, 0x80000000u);  // the group's name leads back to the root

  const Bytes whole = petest::ImageWithResourceSection(petest::ResourceSection({{10, u"", 1, 0, {1, 2, 3}}}));
  Bytes notMZ = whole;
  notMZ[0] = 'X';
  const struct {
    const char* what;
    Bytes first, second;  // loaded in turn; the second stops
  } cases[] = {
      {"past the budget for bytes", whole, petest::ImageWithResourceSection(overlapping)},
      {"stopped by a name", whole, petest::GroupsNamedInOneRun(4096, true)},
      {"a cycle", whole, petest::ImageWithResourceSection(cycle)},
      {"a failed second load", whole, notMZ},
  };
  qvtest::TempDir dir;
  const std::string source = dir.File("source.dll"), target = dir.File("target.dll");
  const Bytes existing = {'k', 'e', 'p', 't'};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPEResourceModule module;
    qvtest::WriteFileBytes(source, c.first);
    module.LoadFromFile(source);
    qvtest::WriteFileBytes(source, c.second);
    std::string stop;
    try {
      module.LoadFromFile(source);
    } catch (const Exception& e) {
      stop = e.Message();
    }
    ASSERT_NE(stop, "") << "the load stops";
    EXPECT_EQ(module.ReadInPart(), stop);
    qvtest::WriteFileBytes(target, existing);
    try {
      module.SaveToFile(target);
      ADD_FAILURE() << "saved " << module.GetResourceCount() << " resources";
    } catch (const EPEException& e) {
      EXPECT_NE(e.Message().find(stop), std::string::npos) << e.Message();
    }
    EXPECT_TRUE(qvtest::ReadFileBytes(target) == existing) << "the file is left as it was";

    qvtest::WriteFileBytes(source, whole);
    module.LoadFromFile(source);
    EXPECT_EQ(module.ReadInPart(), "");
    module.SaveToFile(target);
    TPEResourceModule back;
    back.LoadFromFile(target);
    EXPECT_EQ(back.GetResourceCount(), 1) << "a whole module saves";
  }
}

// Resource data may lie in another section than the resources' own; the
// first section in the table whose memory holds the address gives the bytes,
// as far as its copy of the file reaches. Three sections after the resources:
// "A" over 0x100000-0x101000 with 0x200 bytes of the file, "B" over
// 0x100800-0x101800 with all 0x1000 (its first half under A's memory), "C"
// over 0x103000 with a virtual size of 0x100 and 0x200 bytes of the file.
TEST(PEModule, ResourceDataElsewhereComesFromTheFirstSectionHoldingIt) {
  using icontest::Get32;
  using icontest::Put32;
  const Bytes base = petest::ImageWithResourceSection(petest::ResourceSection({{10, u"", 1, 0, {1, 2, 3, 4}}}), 4);
  constexpr size_t kTable = 64 + 24 + 224;
  const size_t dataEntry = Get32(base, kTable + 20) + 72;  // after the three tables of one entry
  ASSERT_EQ(Get32(base, dataEntry), petest::kSectionRva + 88);
  const struct {
    uint32_t rva, virtualSize, rawSize;
    uint8_t fill;
  } sections[] = {{0x100000, 0x1000, 0x200, 'A'}, {0x100800, 0x1000, 0x1000, 'B'}, {0x103000, 0x100, 0x200, 'C'}};
  Bytes image = base;
  for (size_t i = 0; i < 3; ++i) {
    const size_t header = kTable + 40 * (i + 1), raw = image.size();
    image.resize(raw + sections[i].rawSize, sections[i].fill);
    Put32(image, header + 8, sections[i].virtualSize);
    Put32(image, header + 12, sections[i].rva);
    Put32(image, header + 16, sections[i].rawSize);
    Put32(image, header + 20, uint32_t(raw));
  }
  const struct {
    uint32_t rva;
    int64_t size;   // of the resource read; -1: the module is refused
    uint8_t first;  // its first byte
  } cases[] = {
      {0x100000, 4, 'A'},      {0x1001FE, 2, 'A'},   {0x100200, -1, 0},  // past A's bytes
      {0x100900, -1, 0},       // under A's memory: B's bytes are not looked at
      {0x101000, 4, 'B'},      {0x1017FE, 2, 'B'},   {0x101800, -1, 0},  // past B
      {0x102000, -1, 0},       // between sections
      {0x1030FC, 4, 'C'},      {0x103100, -1, 0},    // past C's copy (its virtual size)
      {0x103200, -1, 0},       {petest::kSectionRva + 88, 4, 1},
  };
  for (const auto& c : cases) {
    Bytes b = image;
    Put32(b, dataEntry, c.rva);
    TPEResourceModule m;
    TCustomMemoryStream in(b.data(), int64_t(b.size()));
    SCOPED_TRACE(c.rva);
    if (c.size < 0) {
      EXPECT_THROW(m.LoadFromStream(in), EPEException);
      continue;
    }
    ASSERT_NO_THROW(m.LoadFromStream(in));
    ASSERT_EQ(m.GetResourceCount(), 1);
    EXPECT_EQ(m.GetResource(0)->Data().Size(), c.size);
    EXPECT_EQ(m.GetResource(0)->Data().Memory()[0], c.first);
  }
}

}  // namespace

namespace {

// A DLL of 5,000 icon groups whose data entries all name the directory of
// one icon of 23 images: the module holds that directory once for all of
// them (it was refused past 4,947 resources, each charged a copy). Written
// back after a group is renamed and another's bytes are changed, the
// directory the groups hold in common is written once and all their data
// entries name it; the changed group alone has bytes of its own, and no
// other group sees the change.
TEST(PEModule, ResourcesNamingOneDirectoryHoldItOnceAndAreWrittenBackSo) {
  const Bytes file = sharedtest::ModernDLL(5000);
  TPEResourceModule module;
  TCustomMemoryStream in(file.data(), int64_t(file.size()));
  ASSERT_NO_THROW(module.LoadFromStream(in));
  ASSERT_EQ(module.GetResourceCount(), 23 + 5000);
  TResourceDetails* first = module.FindByTypeAndName("14", "1");
  TResourceDetails* second = module.FindByTypeAndName("14", "2");
  TResourceDetails* last = module.FindByTypeAndName("14", "5000");
  ASSERT_TRUE(first && second && last);
  const Bytes directory(first->Bytes().begin(), first->Bytes().end());
  EXPECT_EQ(last->Bytes().data(), first->Bytes().data()) << "one copy of the directory";
  second->Rename("RENAMED");
  TMemoryStream& changed = last->Data();
  changed.SetSize(6);
  EXPECT_EQ(Bytes(first->Bytes().begin(), first->Bytes().end()), directory);
  TMemoryStream out;
  module.SaveToStream(out);
  EXPECT_LT(out.Size(), int64_t(file.size()) + 4096) << "the directory is written once";

  TPEResourceModule back;
  out.SetPosition(0);
  ASSERT_NO_THROW(back.LoadFromStream(out));
  ASSERT_EQ(back.GetResourceCount(), 23 + 5000);
  ASSERT_NE(back.FindByTypeAndName("14", "RENAMED"), nullptr);
  int whole = 0;
  for (int i = 0; i < back.GetResourceCount(); ++i) {
    const TResourceDetails* r = back.GetResource(i);
    if (r->ResourceType() == "14" && r->Name() != "5000")
      whole += Bytes(r->Bytes().begin(), r->Bytes().end()) == directory;
  }
  EXPECT_EQ(whole, 4999);
  EXPECT_EQ(back.FindByTypeAndName("14", "5000")->Bytes().size(), 6u);
}

}  // namespace
