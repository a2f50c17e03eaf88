// Icon and cursor libraries over PE files built by the mingw-w64 cross tools,
// NE files of the test-side writer, and files the raw scan has to search.
#include "icons/icon_library.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string_view>
#include <thread>

#include "allocation_count.h"
#include "icons/module_readers.h"
#include "icons/pe_module.h"
#include "icons/res_module.h"
#include "icon_list_counts.h"
#include "icon_png_util.h"
#include "icon_test_util.h"
#include "mingw_samples.h"
#include "ne_test_writer.h"
#include "pe_test_writer.h"
#include "shared_directory_dll.h"
#include "platform/graphics/graphics_bitmap.h"
#include "platform/win/resources.h"
#include "platform/win/shell.h"
#include "hang_limit.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using icontest::DibImage;
using icontest::IcoFile;

using mingwtest::IcotoolImages;
using mingwtest::WrestoolEntry;
using mingwtest::WrestoolList;

std::string ImageLine(TSubIcon* image, bool cursor) {
  std::string hx = "-", hy = "-";
  if (cursor) hx = std::to_string(image->HotspotX()), hy = std::to_string(image->HotspotY());
  return std::to_string(image->GetWidth()) + " " + std::to_string(image->GetHeight()) + " " +
         std::to_string(image->GetBitsPerPixel()) + " " + hx + " " + hy;
}

Bytes CursorFile(int size, int bpp, uint16_t x, uint16_t y) {
  return IcoFile({{DibImage(size, size, bpp), 0, 0, x, y}}, 2);
}

// An EXE and a DLL with numbered and named icon and cursor groups, a group in
// a second language, and an ICL-style name list in the DLL.
class LibraryFixture : public mingwtest::SampleSuite<LibraryFixture> {
protected:
  static void SetUpTestSuite() {
    RegisterExecutableLoaders();
    Make(
        [](const qvtest::TempDir& d) {
          qvtest::WriteFileBytes(d.File("q.cur"), CursorFile(32, 4, 10, 20));
          mingwtest::WriteText(d.File("r.rc"),
                               "MAINICON ICON \"a.ico\"\n2 ICON \"b.ico\"\nPOINTER CURSOR \"p.cur\"\n5 CURSOR \"q.cur\"\n"
                               "LANGUAGE 7, 1\nGERMAN ICON \"c.ico\"\n");
          mingwtest::WriteText(d.File("d.rc"),
                               "1 ICON \"a.ico\"\n2 ICON \"c.ico\"\n1 301 { \"\\003ICL\\004STAR\\004MOON\" }\n");
          mingwtest::WriteText(d.File("l.c"), "int f(void){return 1;}\n");
        },
        "i686-w64-mingw32-windres r.rc -O coff -o r.o && i686-w64-mingw32-windres d.rc -O coff -o d.o && "
        "i686-w64-mingw32-gcc -s m.c r.o -o t.exe && i686-w64-mingw32-gcc -s -shared l.c d.o -o t.dll");
    if (build.built) exe = dir->File("t.exe"), dll = dir->File("t.dll");
  }
  static inline std::string exe, dll;
};

TEST_F(LibraryFixture, OracleIconGroupsMatchWrestoolAndIcotool) {
  if (!qvtest::HaveProgram("wrestool") || !qvtest::HaveProgram("icotool")) GTEST_SKIP() << "icoutils missing";
  for (const std::string& file : {exe, dll}) {
    TIconLibrary library;
    EXPECT_FALSE(library.LoadFromFile(file)) << file;  // a PE file: callers look at the list
    EXPECT_TRUE(library.IsMZ());
    EXPECT_TRUE(library.IsPE());
    const std::vector<WrestoolEntry> groups = WrestoolList(file, "14");
    EXPECT_EQ(library.IconGroupCount(), int(groups.size()));
    ASSERT_EQ(library.Icons().Count(), int(groups.size())) << file;
    for (size_t g = 0; g < groups.size(); ++g) {
      EXPECT_EQ(library.Icons().Strings(int(g)), groups[g].name);
      const std::string ico = dir->File("x.ico");
      ASSERT_EQ(qvtest::RunCommand("wrestool -x --type=14 --name=" + groups[g].name + " -o '" + ico + "' '" + file +
                                   "'"),
                0);
      std::vector<std::string> ours;
      TAdvancedIcon* icon = library.GetIcon(int(g));
      for (int i = 0; i < icon->Count(); ++i) ours.push_back(ImageLine(icon->Images()[i], false));
      EXPECT_EQ(ours, IcotoolImages(ico)) << groups[g].name;
    }
  }
}

TEST_F(LibraryFixture, OracleCursorGroupsMatchWrestoolAndIcotool) {
  if (!qvtest::HaveProgram("wrestool") || !qvtest::HaveProgram("icotool")) GTEST_SKIP() << "icoutils missing";
  TCursorLibrary library;
  ASSERT_TRUE(library.LoadFromFile(exe));
  const std::vector<WrestoolEntry> groups = WrestoolList(exe, "12");
  ASSERT_EQ(library.Cursors().Count(), int(groups.size()));
  for (size_t g = 0; g < groups.size(); ++g) {
    EXPECT_EQ(library.Cursors().Strings(int(g)), groups[g].name);
    const std::string cur = dir->File("x.cur");
    ASSERT_EQ(qvtest::RunCommand("wrestool -x --type=12 --name=" + groups[g].name + " -o '" + cur + "' '" + exe + "'"),
              0);
    TAdvancedIcon* cursor = library.GetCursor(int(g));
    ASSERT_EQ(cursor->Count(), 1);
    // icotool refuses wrestool's cursor files (their byte count still holds
    // the hotspot), so the one entry is read by hand.
    const Bytes c = qvtest::ReadFileBytes(cur);
    ASSERT_GE(c.size(), 22u + 40u);
    const uint32_t dib = icontest::Get32(c, 18);
    ASSERT_LT(dib + 16, c.size());
    const std::string theirs = std::to_string(c[6]) + " " + std::to_string(c[7]) + " " +
                               std::to_string(icontest::Get16(c, dib + 14)) + " " +
                               std::to_string(icontest::Get16(c, 10)) + " " + std::to_string(icontest::Get16(c, 12));
    EXPECT_EQ(ImageLine(cursor->Images()[0], true), theirs);
  }
  // The DLL has no cursors: the reader runs and finds none.
  EXPECT_TRUE(library.LoadFromFile(dll));
  EXPECT_EQ(library.Cursors().Count(), 0);
}

TEST_F(LibraryFixture, ReadersThroughTheModuleLoader) {
  TIconLibrary library;
  ASSERT_TRUE(library.LoadWithReaders(exe));
  EXPECT_EQ(library.IconGroupCount(), 3);  // ExtractIconEx's count
  ASSERT_EQ(library.Icons().Count(), 3);
  const int main = IndexOfLibraryIcon(exe, "MAINICON");
  ASSERT_GE(main, 0);
  EXPECT_EQ(library.GetIcon(main)->Count(), 2);
  EXPECT_EQ(IndexOfLibraryIcon(exe, "mainicon"), -1);  // exact names only
  EXPECT_GE(IndexOfLibraryIcon(exe, "2"), 0);

  // The names of an icon library DLL come from its name list.
  T32BitReader reader(dll);
  ASSERT_TRUE(reader.ReadLibrary());
  ASSERT_EQ(reader.Result().Count(), 2);
  EXPECT_EQ(reader.Result().Strings(0), "STAR");
  EXPECT_EQ(reader.Result().Strings(1), "MOON");
  EXPECT_EQ(reader.Result().GetIconObject(1)->Count(), 1);

  EXPECT_EQ(ExtractIconExA(dll.c_str(), -1, nullptr, nullptr, 0), 2u);
  HICON large = nullptr;
  EXPECT_EQ(ExtractIconExA(exe.c_str(), 0, &large, nullptr, 1), 1u);
  EXPECT_NE(large, nullptr);
  DestroyIcon(large);
}

TEST_F(LibraryFixture, NamesKeepTheirCaseThroughEitherReader) {
  // windres upper-cases names; other tools (and our own writer) keep them as given.
  TPEResourceModule module;
  module.LoadFromFile(exe);
  TResourceDetails* group = module.FindByTypeAndName("14", "MAINICON");
  ASSERT_NE(group, nullptr);
  group->Rename("MainIcon");
  module.SortResources();
  const std::string file = dir->File("mixed.exe");
  module.SaveToFile(file);

  TIconLibrary direct, loader;
  EXPECT_FALSE(direct.LoadFromFile(file));  // a PE file: the groups are in the list
  ASSERT_TRUE(loader.LoadWithReaders(file));
  std::vector<std::string> a, b;
  for (int i = 0; i < direct.Icons().Count(); ++i) a.push_back(direct.Icons().Strings(i));
  for (int i = 0; i < loader.Icons().Count(); ++i) b.push_back(loader.Icons().Strings(i));
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  const int at = IndexOfLibraryIcon(file, "MainIcon");
  ASSERT_GE(at, 0);
  EXPECT_EQ(loader.Icons().Strings(at), "MainIcon");
  EXPECT_EQ(loader.GetIcon(at)->Count(), 2);  // found again by the loader's look-up
  EXPECT_EQ(IndexOfLibraryIcon(file, "MAINICON"), -1);
}

TEST_F(LibraryFixture, LibraryIconHandles) {
  TIconLibrary library;
  library.LoadFromFile(exe);
  EXPECT_EQ(GetLibraryIconHandle(exe, library.Icons().Count(), 32, 32), nullptr);
  EXPECT_EQ(GetLibraryIconHandle(exe, -1, 32, 32), nullptr);
  HICON h = GetLibraryIconHandle(exe, 0, 32, 32);
  ASSERT_NE(h, nullptr);
  ICONINFO info{};
  EXPECT_TRUE(GetIconInfo(h, &info));
  DestroyIcon(h);
}

TEST_F(LibraryFixture, SixtyFourBitImagesAreRefusedCleanly) {
  Bytes b = qvtest::ReadFileBytes(dll);
  const uint32_t e = icontest::Get32(b, 60);
  icontest::Put16(b, e + 24, 0x20B);
  const std::string file = dir->File("wide.dll");
  qvtest::WriteFileBytes(file, b);
  TPEResourceModule module;
  EXPECT_THROW(module.LoadFromFile(file), EPEException);
  T32BitReader reader(file);
  EXPECT_FALSE(reader.ReadNames());
  EXPECT_FALSE(reader.ReadLibrary());
  TCursorLibrary cursors;
  EXPECT_FALSE(cursors.LoadFromFile(file));
  TIconLibrary library;
  EXPECT_NO_THROW(library.LoadFromFile(file));
}

TEST_F(LibraryFixture, DamagedImagesDoNotThrowFromTheLibrary) {
  const Bytes good = qvtest::ReadFileBytes(exe);
  TPEResourceModule probe;
  probe.LoadFromFile(exe);
  const uint32_t rsrc = probe.GetResourceSection()->Header().PointerToRawData;
  const std::vector<std::function<void(Bytes&)>> damage = {
      [rsrc](Bytes& b) { icontest::Put32(b, rsrc + 16 + 4, 0x80000000u); },  // a cycle
      [rsrc](Bytes& b) { icontest::Put16(b, rsrc + 14, 0xFFFF); },           // a huge count
      [rsrc](Bytes& b) { b.resize(rsrc + 100); },                            // cut short
  };
  for (const auto& d : damage) {
    Bytes b = good;
    d(b);
    const std::string file = dir->File("bad.exe");
    qvtest::WriteFileBytes(file, b);
    TIconLibrary library;
    EXPECT_NO_THROW(library.LoadFromFile(file));
    EXPECT_NO_THROW(library.LoadWithReaders(file));
    TCursorLibrary cursors;
    EXPECT_NO_THROW(cursors.LoadFromFile(file));
  }
}

// ---- files without a reader's help -------------------------------------------

TEST(IconLibrary, TextFileIsNoLibrary) {
  qvtest::TempDir dir;
  const std::string file = dir.File("notes.icl");
  const std::string text(1000, 'x');
  qvtest::WriteFileBytes(file, Bytes(text.begin(), text.end()));
  TIconLibrary library;
  EXPECT_FALSE(library.LoadFromFile(file));
  EXPECT_FALSE(library.IsMZ());
  EXPECT_EQ(library.IconGroupCount(), -1);
  EXPECT_EQ(library.Icons().Count(), 0);
  EXPECT_THROW(library.LoadFromFile(dir.File("missing.icl")), Exception);
}

TEST(IconLibrary, NEFileOpensAsNamedIcons) {
  const Bytes a = DibImage(32, 32, 4);
  netest::TypeBlock images{0x8003, {{"", 1, a}}};
  netest::TypeBlock groups{0x800E, {{"SUN", 0, netest::IconGroup({{a, 1}})}}};
  qvtest::TempDir dir;
  const std::string file = dir.File("lib.icl");
  qvtest::WriteFileBytes(file, netest::Write({images, groups}).bytes);
  TIconLibrary library;
  EXPECT_TRUE(library.LoadFromFile(file));
  EXPECT_FALSE(library.IsPE());
  EXPECT_EQ(library.IconGroupCount(), 1);
  ASSERT_EQ(library.Icons().Count(), 1);
  EXPECT_EQ(library.Icons().Strings(0), "SUN");
  EXPECT_TRUE(library.LoadWithReaders(file));
  EXPECT_EQ(library.Icons().Strings(0), "SUN");
}

// An NE file whose group names an icon block it lacks, so that the readers
// fail, followed by raw images for the scan to find.
Bytes ScanFile(const Bytes& tail) {
  netest::TypeBlock groups{0x800E, {{"", 1, netest::IconGroup({{DibImage(16, 16, 4), 1}})}}};
  Bytes f = netest::Write({groups}).bytes;
  f.insert(f.end(), tail.begin(), tail.end());
  f.resize(f.size() + 600, 0);
  return f;
}

TEST(IconLibrary, ScanFindsImagesAndMergesSizes) {
  Bytes tail;
  // A stray PNG signature first: its bytes are no PNG and must not end the scan.
  const Bytes sig = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8};
  tail.insert(tail.end(), sig.begin(), sig.end());
  for (int s : {48, 32, 16}) {
    const Bytes d = DibImage(s, s, 4, uint8_t(s));
    tail.insert(tail.end(), d.begin(), d.end());
  }
  // A header that claims more bytes than the file holds, near its end.
  Bytes last = DibImage(128, 128, 32);
  last.resize(700);
  tail.insert(tail.end(), last.begin(), last.end());

  qvtest::TempDir dir;
  const std::string file = dir.File("scan.icl");
  qvtest::WriteFileBytes(file, ScanFile(tail));
  TIconLibrary library;
  EXPECT_FALSE(library.LoadFromFile(file));  // no reader read it: the scan fills the list
  ASSERT_EQ(library.Icons().Count(), 1);
  EXPECT_EQ(library.Icons().Strings(0), "Icon 1");
  TAdvancedIcon* icon = library.GetIcon(0);
  ASSERT_EQ(icon->Count(), 3);
  EXPECT_EQ(icon->Images()[0]->GetWidth(), 48);
  EXPECT_EQ(icon->Images()[1]->GetWidth(), 32);
  EXPECT_EQ(icon->Images()[2]->GetWidth(), 16);
}

TEST(IconLibrary, MergeRules) {
  struct Case {
    std::vector<std::pair<int, int>> images;  // size, depth per scanned entry
    std::vector<int> counts;                 // images per entry after the merge
  } cases[] = {
      {{{48, 8}, {32, 8}, {16, 8}}, {3}},
      {{{16, 8}, {32, 32}}, {2}},   // larger and deeper
      {{{16, 8}, {32, 8}}, {1, 1}}, // larger, same depth
      {{{32, 8}, {32, 32}}, {1, 1}},  // equal sizes never merge
      {{{32, 32}, {16, 8}}, {1, 1}},  // smaller but shallower
  };
  for (const Case& c : cases) {
    TIconLibrary library;
    for (auto [size, depth] : c.images) {
      auto icon = std::make_unique<TAdvancedIcon>();
      TCustomMemoryStream s(nullptr, 0);
      const Bytes d = DibImage(size, size, depth);
      TCustomMemoryStream bits(d.data(), int64_t(d.size()));
      icon->Images().Add(TSubIcon::CreateFromBitsStream(bits));
      library.Icons().AddIcon("", std::move(icon));
    }
    library.MergeScannedIcons(0);
    std::vector<int> counts;
    for (int i = 0; i < library.Icons().Count(); ++i) counts.push_back(library.GetIcon(i)->Count());
    EXPECT_EQ(counts, c.counts);
  }
}

TEST(IconList, NamesAndOwnership) {
  TIconList list;
  list.AddIcon("A", std::make_unique<TAdvancedIcon>());
  list.AddIcon("", nullptr);
  list.AddIcon("B", std::make_unique<TAdvancedIcon>());
  list.AddIcon("", std::make_unique<TAdvancedCursor>());
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Strings(2), "Icon 3");
  list.Delete(0);
  EXPECT_EQ(list.Strings(0), "B");
  TIconList other;
  other.TakeEntries(list);
  EXPECT_EQ(list.Count(), 0);
  ASSERT_EQ(other.Count(), 2);
  EXPECT_NE(dynamic_cast<TAdvancedCursor*>(other.GetIconObject(1)), nullptr);
}

TEST(IconList, MovingAndExchangingKeepEveryIcon) {
  // Move went through the list's Delete, which frees the entry's icon: the
  // moved entry was left pointing at freed memory.
  TIconList list;
  std::vector<TAdvancedIcon*> icons;
  for (const char* name : {"A", "B", "C", "D"}) {
    auto icon = std::make_unique<TAdvancedIcon>();
    icons.push_back(icon.get());
    list.AddIcon(name, std::move(icon));
  }
  list.Move(0, 3);
  list.Move(2, 0);
  list.Exchange(1, 3);
  std::string names;
  for (int i = 0; i < list.Count(); ++i) names += list.Strings(i);
  EXPECT_EQ(names, "DACB");
  const std::vector<TAdvancedIcon*> expected = {icons[3], icons[0], icons[2], icons[1]};
  for (int i = 0; i < list.Count(); ++i) {
    ASSERT_EQ(list.GetIconObject(i), expected[size_t(i)]) << i;
    EXPECT_EQ(list.GetIconObject(i)->Count(), 0);  // a live object (ASan reads it)
  }
}

}  // namespace

namespace {

TEST(IconList, StreamsWithItsHolder) {
  TIconListHolder holder(nullptr);
  for (int s : {32, 16}) {
    auto icon = std::make_unique<TAdvancedIcon>();
    const Bytes d = DibImage(s, s, 8, uint8_t(s));
    TCustomMemoryStream bits(d.data(), int64_t(d.size()));
    icon->Images().Add(TSubIcon::CreateFromBitsStream(bits));
    holder.IconList()->AddIcon(s == 32 ? "BIG" : "", std::move(icon));
  }
  TMemoryStream stream;
  {
    TWriter writer(&stream);
    writer.WriteProperties(&holder);
  }
  stream.SetPosition(0);
  TIconListHolder back(nullptr);
  back.IconList()->AddIcon("OLD", std::make_unique<TAdvancedIcon>());
  {
    TReader reader(&stream);
    reader.ReadProperties(&back);
  }
  TIconList& list = *back.IconList();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(0), "BIG");
  EXPECT_EQ(list.Strings(1), "Icon 2");
  ASSERT_EQ(list.GetIconObject(1)->Count(), 1);
  EXPECT_EQ(list.GetIconObject(1)->Images()[0]->Bits(), holder.IconList()->GetIconObject(1)->Images()[0]->Bits());

  // An empty list stores nothing.
  TIconListHolder empty(nullptr);
  TMemoryStream none;
  {
    TWriter writer(&none);
    writer.WriteProperties(&empty);
  }
  EXPECT_EQ(none.Size(), 1);  // the end-of-list marker only
}

}  // namespace

namespace {

TEST(IconLibrary, ExecutableSignatureAtTheWholeOffset) {
  struct Case {
    uint32_t lfanew;
    const char* signature;
    bool executable, pe;
  } cases[] = {
      {0x80, "PE", true, true},
      {0x80, "NE", true, false},
      {0x80, "LE", false, false},
      {0x00010080, "PE", false, false},  // only the low half points at "PE"
      {0xFFFFFFF0u, "PE", false, false},
  };
  qvtest::TempDir dir;
  for (const Case& c : cases) {
    Bytes f(0x100, 0);
    f[0] = 'M', f[1] = 'Z';
    icontest::Put32(f, 60, c.lfanew);
    f[0x80] = uint8_t(c.signature[0]), f[0x81] = uint8_t(c.signature[1]);
    qvtest::WriteFileBytes(dir.File("x.exe"), f);
    bool pe = !c.pe;
    EXPECT_EQ(IsExecutableImage(dir.File("x.exe"), pe), c.executable) << c.lfanew;
    EXPECT_EQ(pe, c.pe) << c.lfanew;
  }
}

}  // namespace

namespace {

// A PE module whose icon groups name one 256 x 256 image 2,048 times each:
// the groups' images share the resource's bytes, so reading them stays near
// one image (each entry once took a copy, 563 MB a group).
TEST(IconLibrary, PEGroupsNamingOneImageHoldItOnce) {
  const auto file = icontest::SharedImageIco(256, 2048);
  const std::vector<uint8_t> dib(file.end() - (256 * 256 * 4 + 256 * 256 / 8 + 40), file.end());
  std::vector<uint8_t> group(6 + 14 * 2048, 0);
  icontest::Put16(group, 2, 1);
  icontest::Put16(group, 4, 2048);
  for (size_t i = 0; i < 2048; ++i) {
    icontest::Put16(group, 6 + 14 * i + 4, 1);
    icontest::Put16(group, 6 + 14 * i + 6, 32);
    icontest::Put32(group, 6 + 14 * i + 8, uint32_t(dib.size()));
    icontest::Put16(group, 6 + 14 * i + 12, 1);
  }
  TResModule module;
  module.AddResource(CreateResourceDetailsByType(&module, 1033, "1", "3", dib.size(), dib.data()));
  for (const char* name : {"MAIN", "OTHER"})
    module.AddResource(CreateResourceDetailsByType(&module, 1033, name, "14", group.size(), group.data()));
  TIconList list;
  const long imageKb = long(dib.size()) / 1024;
  const long boundKb = 16 * imageKb * icontest::kSanitizerMemorySlack;
  const long grew = icontest::PeakGrowthKb([&] { ReadPEIconGroups(module, list); });
  if (grew < 0) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  ASSERT_LT(grew, boundKb) << "kilobytes taken by the groups; one image is " << imageKb;
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetIconObject(1)->Count(), 2048);
  EXPECT_EQ(list.GetIconObject(1)->Images()[2047]->Bits().data(), list.GetIconObject(0)->Images()[0]->Bits().data());
}

}  // namespace

namespace {

// 131,072 distinct icon groups (36 MB of directories, a file of that size)
// whose bytes the standard library's hash gives one value. The groups read
// were looked up by their directories' bytes in a hashed table, all of them
// in one bucket: each look-up compared the group with every directory before
// it, and the read took minutes (16,384 such groups 7 seconds, 16,384 plain
// ones 26 ms). The read through the module loader (the library's own reader
// looks them up alike), in a process of its own, ends within the hang limit
// and lists every group.
TEST(IconLibrary, PEGroupsWhoseDirectoriesShareOneHashAreReadWithinTheHangLimit) {
  const std::vector<Bytes> directories = icontest::DirectoriesOfOneHash(17);
  const auto bytes = [](const Bytes& d) { return std::string_view(reinterpret_cast<const char*>(d.data()), d.size()); };
  ASSERT_EQ(std::hash<std::string_view>{}(bytes(directories.front())),
            std::hash<std::string_view>{}(bytes(directories.back())));
  ASSERT_NE(directories.front(), directories.back());
  uintmax_t size = 0;
  for (const Bytes& d : directories) size += d.size();
  // The file's size pays for every directory; its bytes are never read.
  qvtest::TempDir dir;
  const std::string path = dir.File("one-hash.dll");
  qvtest::WriteFileBytes(path, Bytes{'M', 'Z'});
  std::filesystem::resize_file(path, size);
  const pid_t child = ::fork();
  if (child == 0) {
    SetDataFileLoader([&directories](const std::string&) {
      auto table = std::make_unique<TResourceTable>();
      for (size_t i = 0; i < directories.size(); ++i)
        table->Add(TResourceId::FromInteger(14), TResourceId::From(("G" + std::to_string(i)).c_str()), 1033,
                   directories[i]);
      return std::unique_ptr<TModuleResources>(std::move(table));
    });
    T32BitReader reader(path);
    const bool read = reader.ReadNames();
    ::_exit(read && reader.Result().Count() == int(directories.size()) ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  const int status = qvtest::WaitChildWithinHangLimit(child);
  ASSERT_NE(status, -1) << "still reading at the hang limit";
  ASSERT_LT(status, 128) << "ended by signal " << status - 128;
  EXPECT_EQ(status, 0) << "groups missing from the list";
}

}  // namespace

namespace {

// DLLs of 601 icon or cursor groups over one directory: the icon of c.ico or
// the cursor of p.cur (group 1, image 1), a directory of 100 entries that name
// image 1 (as data of its own), and 600 groups of one byte each whose data
// entries are then pointed at that directory. The module copied the directory
// for each group within its allowance of twice the file and a megabyte, and
// each copy made its 100 images: 60,000 from 45 KB. The groups now hold the
// images of that directory in common, through the library's reader and the
// readers through the module loader: every group lists its images, and no
// more image records are made than one directory the size of the file could
// name.
constexpr int kGroups = 600, kEntries = 100;

// A group directory of kEntries entries naming image 1, of icons (type 1)
// or cursors (type 2, whose entries count the hotspot in the image's bytes).
Bytes DirectoryOfOneImage(const Bytes& dib, uint16_t type) {
  Bytes directory(6 + 14 * kEntries, 0);
  icontest::Put16(directory, 2, type);
  icontest::Put16(directory, 4, kEntries);
  const uint32_t w = icontest::Get32(dib, 4), h = icontest::Get32(dib, 8);
  for (size_t i = 0; i < kEntries; ++i) {
    const size_t at = 6 + 14 * i;
    if (type == 1) {
      directory[at] = uint8_t(w), directory[at + 1] = uint8_t(h / 2);
    } else {
      icontest::Put16(directory, at, w);
      icontest::Put16(directory, at + 2, h);
    }
    icontest::Put16(directory, at + 4, 1);
    icontest::Put16(directory, at + 6, icontest::Get16(dib, 14));
    icontest::Put32(directory, at + 8, uint32_t(dib.size() + (type == 2 ? 4 : 0)));
    icontest::Put16(directory, at + 12, 1);
  }
  return directory;
}

class GroupsOverOneBlockFixture : public mingwtest::SampleSuite<GroupsOverOneBlockFixture> {
protected:
  static void SetUpTestSuite() {
    RegisterExecutableLoaders();
    Make(
        [](const qvtest::TempDir& d) {
          qvtest::WriteFileBytes(d.File("icons.bin"), DirectoryOfOneImage(DibImage(16, 16, 4), 1));
          qvtest::WriteFileBytes(d.File("cursors.bin"), DirectoryOfOneImage(DibImage(32, 32, 1), 2));
          qvtest::WriteFileBytes(d.File("one.bin"), Bytes{0});
          std::string icons = "1 ICON \"c.ico\"\n50 RCDATA \"icons.bin\"\n";
          std::string cursors = "1 CURSOR \"p.cur\"\n50 RCDATA \"cursors.bin\"\n";
          for (int g = 2; g <= kGroups + 1; ++g) {
            icons += std::to_string(g) + " 14 \"one.bin\"\n";
            cursors += std::to_string(g) + " 12 \"one.bin\"\n";
          }
          mingwtest::WriteText(d.File("i.rc"), icons);
          mingwtest::WriteText(d.File("c.rc"), cursors);
          mingwtest::WriteText(d.File("l.c"), "int f(void){return 1;}\n");
        },
        "i686-w64-mingw32-windres i.rc -O coff -o i.o && i686-w64-mingw32-gcc -s -shared l.c i.o -o i.dll && "
        "i686-w64-mingw32-windres c.rc -O coff -o c.o && i686-w64-mingw32-gcc -s -shared l.c c.o -o c.dll");
  }

  // The DLL of the groups of the type (14 or 12) with every group but the
  // first pointed at the data of the RCDATA resource; its size in size.
  static std::string Crafted(uint32_t groupType, size_t& size) {
    Bytes file = qvtest::ReadFileBytes(dir->File(groupType == 14 ? "i.dll" : "c.dll"));
    mingwtest::PointGroupsAt(file, groupType, 10, kGroups + 1);
    size = file.size();
    const std::string crafted = dir->File(groupType == 14 ? "crafted-icons.dll" : "crafted-cursors.dll");
    qvtest::WriteFileBytes(crafted, file);
    return crafted;
  }
};

TEST_F(GroupsOverOneBlockFixture, MakeNoMoreImagesThanTheFileCouldName) {
  size_t iconsSize = 0, cursorsSize = 0;
  const std::string icons = Crafted(14, iconsSize), cursors = Crafted(12, cursorsSize);
  struct Case {
    const char* what;
    std::function<void(TIconList&)> read;
    size_t size;
    int listed;  // groups listed; -1 where groups without images are dropped
  } cases[] = {
      {"icon library", [&](TIconList& into) {
         TIconLibrary library;
         library.LoadFromFile(icons);
         into.TakeEntries(library.Icons());
       }, iconsSize, kGroups + 1},
      {"icon library through the module loader", [&](TIconList& into) {
         TIconLibrary library;
         ASSERT_TRUE(library.LoadWithReaders(icons));
         into.TakeEntries(library.Icons());
       }, iconsSize, kGroups + 1},
      {"cursor library", [&](TIconList& into) {
         TCursorLibrary library;
         ASSERT_TRUE(library.LoadFromFile(cursors));
         into.TakeEntries(library.Cursors());
       }, cursorsSize, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIconList list;
    c.read(list);
    if (c.listed >= 0) {
      EXPECT_EQ(list.Count(), c.listed) << "every group is listed";
    }
    EXPECT_EQ(icontest::ImagesListed(list), int64_t(kGroups) * kEntries + 1) << "every group keeps its images";
    EXPECT_LE(icontest::ImageRecordsMade(list), int64_t(c.size) / 14) << c.size << " bytes";
  }
}

}  // namespace

namespace {

// Libraries of 32-pixel icons of one grey each: the fill byte of the 4-bit
// images picks a grey of the palette (0x11 shows 0x111111).
Bytes GreyLibrary(int icons, uint8_t fill) { return netest::PlainLibrary(DibImage(32, 32, 4, fill), icons); }

// The colour an icon shows in its middle, or -1 for no icon; the handle is
// destroyed.
int64_t Grey(HICON icon) {
  if (!icon) return -1;
  TBitmap cell;
  cell.SetPixelFormat(pf24bit);
  cell.SetSize(32, 32);
  DrawIconEx(cell.Canvas()->Handle(), 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
  DestroyIcon(icon);
  return int64_t(uint32_t(cell.Canvas()->Pixels(16, 16)) & 0xFFFFFF);
}

int64_t ShellIconGrey(const std::string& file, int index) {
  return Grey(ExtractIcon(nullptr, file.c_str(), UINT(index)));
}

struct Replacement {
  const char* what;
  // Puts the bytes of another library under the name.
  std::function<void(const qvtest::TempDir&, const std::string& file, const Bytes& bytes)> replace;
};

// The icons of a library are handed out one at a time (the Open dialog's grid
// asks for a cell at a time): the file is read once for all of them, the
// shell's icons and the library's handles alike, and read again, with its
// new icons, once the file under the name is another or has changed.
TEST(LibraryIcons, OneReadServesEveryIconUntilTheFileChanges) {
  RegisterExecutableLoaders();
  namespace fs = std::filesystem;
  const Replacement cases[] = {
      {"rewritten in place, larger",
       [](const qvtest::TempDir&, const std::string& file, const Bytes&) {
         qvtest::WriteFileBytes(file, GreyLibrary(9, 0x77));
       }},
      {"rewritten in place at the same size, with a later write time",
       [](const qvtest::TempDir&, const std::string& file, const Bytes& bytes) {
         const auto written = fs::last_write_time(file);
         qvtest::WriteFileBytes(file, bytes);
         fs::last_write_time(file, written + std::chrono::seconds(2));
       }},
      {"another file of the same size and write time moved over the name",
       [](const qvtest::TempDir& dir, const std::string& file, const Bytes& bytes) {
         const std::string other = dir.File("other.icl");
         qvtest::WriteFileBytes(other, bytes);
         fs::last_write_time(other, fs::last_write_time(file));
         fs::rename(other, file);
       }},
      {"removed, then written again",
       [](const qvtest::TempDir& dir, const std::string& file, const Bytes& bytes) {
         fs::remove(file);
         // What a file that was never there gives.
         EXPECT_EQ(ExtractIcon(nullptr, file.c_str(), 0), ExtractIcon(nullptr, dir.File("never.icl").c_str(), 0));
         EXPECT_EQ(ExtractIcon(nullptr, file.c_str(), 0), nullptr);
         EXPECT_THROW(GetLibraryIconHandle(file, 0, 32, 32), Exception);
         EXPECT_THROW(GetLibraryIconHandle(dir.File("never.icl"), 0, 32, 32), Exception);
         qvtest::WriteFileBytes(file, bytes);
       }},
  };
  for (const Replacement& c : cases) {
    SCOPED_TRACE(c.what);
    qvtest::TempDir dir;
    const std::string file = dir.File("lib.icl");
    const Bytes first = GreyLibrary(6, 0x11), second = GreyLibrary(6, 0x77);
    ASSERT_EQ(first.size(), second.size());
    qvtest::WriteFileBytes(file, first);
    int64_t reads = IconLibraryFileReads();
    for (int round = 0; round < 2; ++round)
      for (int i = 0; i < 6; ++i) EXPECT_EQ(ShellIconGrey(file, i), 0x111111) << i;
    EXPECT_EQ(Grey(GetLibraryIconHandle(file, 5, 32, 32)), 0x111111);
    EXPECT_EQ(ShellIconGrey(file, 6), -1);  // past the last icon
    EXPECT_EQ(IconLibraryFileReads() - reads, 1);

    c.replace(dir, file, second);
    reads = IconLibraryFileReads();
    const int icons = int(ExtractIconEx(file.c_str(), -1, nullptr, nullptr, 0));
    for (int i = 0; i < icons; ++i) EXPECT_EQ(ShellIconGrey(file, i), 0x777777) << i;
    EXPECT_EQ(Grey(GetLibraryIconHandle(file, icons - 1, 32, 32)), 0x777777);
    EXPECT_EQ(IconLibraryFileReads() - reads, 1);

    // Given up, the library is read again when next asked.
    ReleaseLibraryIconCache();
    EXPECT_EQ(ShellIconGrey(file, 0), 0x777777);
    EXPECT_EQ(IconLibraryFileReads() - reads, 2);
  }
}

// The shell's icons are asked for from any thread: threads that take turns
// between two libraries each get the icons of the file they asked for.
TEST(LibraryIcons, ThreadsTakingTurnsBetweenTwoLibrariesGetTheirOwnIcons) {
  RegisterExecutableLoaders();
  qvtest::TempDir dir;
  const std::string files[2] = {dir.File("dark.icl"), dir.File("light.icl")};
  const int64_t greys[2] = {0x111111, 0xFFFFFF};
  qvtest::WriteFileBytes(files[0], GreyLibrary(5, 0x11));
  qvtest::WriteFileBytes(files[1], GreyLibrary(5, 0xFF));
  constexpr int kThreads = 4, kAsks = 100;
  std::vector<std::vector<HICON>> got(kThreads, std::vector<HICON>(kAsks));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kAsks; ++k) got[size_t(t)][size_t(k)] = ExtractIcon(nullptr, files[(t + k) % 2].c_str(), UINT(k % 5));
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kAsks; ++k) EXPECT_EQ(Grey(got[size_t(t)][size_t(k)]), greys[(t + k) % 2]) << t << " " << k;
}

}  // namespace

namespace {

// DLLs of a writer that merges identical groups: 2,000 icon (or cursor)
// groups whose data entries all point at the directory of the first, which
// names six images. Each group's read of the directory was charged its 90
// bytes against the file's size, so the DLL of 148 KB listed its last 350 or
// so groups without images, through the library (and so the Open
// dialog's grid), the reader of the module loader and the cursor library. A
// directory read before, whose entries each name an image of their own, is
// paid from a fixed allowance: every group keeps its six images.
constexpr int kSharedGroups = 2000, kSharedImages = 6;

class SharedGroupsFixture : public mingwtest::SampleSuite<SharedGroupsFixture> {
protected:
  static void SetUpTestSuite() {
    RegisterExecutableLoaders();
    Make(
        [](const qvtest::TempDir& d) {
          std::vector<icontest::Entry> icons, cursors;
          for (const int bpp : {32, 8})
            for (const int side : {48, 32, 16}) {
              icons.push_back({DibImage(side, side, bpp)});
              cursors.push_back({DibImage(side, side, bpp), 0, 0, uint16_t(side / 2), uint16_t(side / 4)});
            }
          qvtest::WriteFileBytes(d.File("six.ico"), IcoFile(icons));
          qvtest::WriteFileBytes(d.File("six.cur"), IcoFile(cursors, 2));
          qvtest::WriteFileBytes(d.File("one.bin"), Bytes{0});
          std::string iconScript = "1 ICON \"six.ico\"\n", cursorScript = "1 CURSOR \"six.cur\"\n";
          for (int g = 2; g <= kSharedGroups; ++g) {
            iconScript += std::to_string(g) + " 14 \"one.bin\"\n";
            cursorScript += std::to_string(g) + " 12 \"one.bin\"\n";
          }
          mingwtest::WriteText(d.File("i.rc"), iconScript);
          mingwtest::WriteText(d.File("c.rc"), cursorScript);
          mingwtest::WriteText(d.File("l.c"), "int f(void){return 1;}\n");
        },
        "i686-w64-mingw32-windres i.rc -O coff -o i.o && i686-w64-mingw32-gcc -s -shared l.c i.o -o i.dll && "
        "i686-w64-mingw32-windres c.rc -O coff -o c.o && i686-w64-mingw32-gcc -s -shared l.c c.o -o c.dll");
    if (!build.built) return;
    for (const uint32_t type : {14u, 12u}) {
      const std::string name = type == 14 ? "i.dll" : "c.dll";
      Bytes file = qvtest::ReadFileBytes(dir->File(name));
      mingwtest::PointGroupsAt(file, type, type, kSharedGroups);
      qvtest::WriteFileBytes(dir->File("shared-" + name), file);
    }
    icons = dir->File("shared-i.dll"), cursors = dir->File("shared-c.dll");
  }
  static inline std::string icons, cursors;
};

TEST_F(SharedGroupsFixture, KeepEveryImageThroughEveryReader) {
  const struct {
    const char* what;
    std::function<void(TIconList&)> read;
  } cases[] = {
      {"icon library", [](TIconList& into) {
         TIconLibrary library;
         library.LoadFromFile(icons);
         into.TakeEntries(library.Icons());
       }},
      {"the library's 32-bit reader", [](TIconList& into) {
         T32BitReader reader(icons);
         ASSERT_TRUE(reader.ReadLibrary());
         into.TakeEntries(reader.Result());
       }},
      {"icon library through the module loader", [](TIconList& into) {
         TIconLibrary library;
         ASSERT_TRUE(library.LoadWithReaders(icons));
         into.TakeEntries(library.Icons());
       }},
      {"cursor library", [](TIconList& into) {
         TCursorLibrary library;
         ASSERT_TRUE(library.LoadFromFile(cursors));
         into.TakeEntries(library.Cursors());
       }},
  };
  SCOPED_TRACE(std::to_string(qvtest::ReadFileBytes(icons).size()) + " and " +
               std::to_string(qvtest::ReadFileBytes(cursors).size()) + " bytes");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TIconList list;
    c.read(list);
    ASSERT_EQ(list.Count(), kSharedGroups);
    int whole = 0;
    for (int i = 0; i < list.Count(); ++i) whole += list.GetIconObject(i)->Count() == kSharedImages;
    EXPECT_EQ(whole, kSharedGroups) << "groups with their six images";
  }
  // The Open dialog's grid asks the shell for each cell's icon.
  HICON last = ExtractIconA(HInstance, icons.c_str(), kSharedGroups - 1);
  EXPECT_GT(reinterpret_cast<uintptr_t>(last), 1u) << "the last group's cell";
  if (reinterpret_cast<uintptr_t>(last) > 1) DestroyIcon(last);
}

}  // namespace

namespace {

// A group directory of one entry that names image id: an icon entry (its
// width and height in bytes, 0 for 256) or a cursor entry (16-bit width and
// height, the height doubled as in the image, and the hotspot's 4 bytes
// counted in the image's).
Bytes GroupOfOne(uint16_t type, int w, int h, uint16_t bpp, size_t imageBytes, uint16_t id) {
  Bytes d(6 + 14, 0);
  icontest::Put16(d, 2, type);
  icontest::Put16(d, 4, 1);
  if (type == 1) {
    d[6] = uint8_t(w), d[7] = uint8_t(h);
  } else {
    icontest::Put16(d, 6, uint32_t(w));
    icontest::Put16(d, 8, uint32_t(2 * h));
  }
  icontest::Put16(d, 6 + 4, 1);
  icontest::Put16(d, 6 + 6, bpp);
  icontest::Put32(d, 6 + 8, uint32_t(imageBytes));
  icontest::Put16(d, 6 + 12, id);
  return d;
}

// Runs read in a process of its own, whose free memory is given back to the
// system first, so that all the read takes shows in the peak of its resident
// memory: the kilobytes that peak grew by (-1 where it cannot be measured),
// and whether read found what it should.
struct PeakOfChild {
  long kb = -2;
  bool found = false;
};
PeakOfChild ReadInChild(const std::function<bool()>& read) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    ::malloc_trim(0);
    PeakOfChild out;
    out.kb = icontest::PeakGrowthKb([&] { out.found = read(); });
    const bool sent = ::write(pipeEnds[1], &out, sizeof out) == ssize_t(sizeof out);
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  PeakOfChild out;
  if (child < 0 || ::read(pipeEnds[0], &out, sizeof out) != ssize_t(sizeof out)) out = {};
  ::close(pipeEnds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return out;
}

// The peaks of reading a crafted file and its plain twin, each in a process
// of its own, each read checked to have found what it should; false, with
// nothing checked, where the peak cannot be measured here.
bool PeaksOfCraftedAndTwin(const std::function<bool()>& crafted, const std::function<bool()>& twin, long& craftedKb,
                           long& twinKb) {
  const PeakOfChild c = ReadInChild(crafted), t = ReadInChild(twin);
  if (c.kb == -1 || t.kb == -1) return false;
  EXPECT_GE(c.kb, 0) << "the reading process failed";
  EXPECT_GE(t.kb, 0) << "the reading process failed";
  EXPECT_TRUE(c.found);
  EXPECT_TRUE(t.found);
  craftedKb = c.kb, twinKb = t.kb;
  return true;
}

// DLLs of one icon (group 1 naming image 1) and many RCDATA resources whose
// language entries, 8 bytes of the file each, all point at one data entry of
// one byte. The module made a record of each: its byte in a stream's first
// block of 8 KB, and a copy of its name, which all of them may share too; the
// module's budget counted only the bytes. 131,070 such entries of a file of a
// megabyte took 550 MB, 24,000 (190 KB) 100 MB, and 2,000 entries under one
// name of 32,767 characters (81 KB) 200 MB, 390 MB through the module loader
// (each copy of the name 96 KB). Each resource is charged its record and
// texts now, and takes the room of its bytes. The module also copied each
// section's bytes, however many sections lay over the same ones: 200 over a
// megabyte took 200 MB. Through the module, the module loader, the library
// and the shell's icon, each read stays within a small multiple of the file
// and a fixed allowance (the reads of the four files now peak at 15 MB,
// 10 MB, 4 MB and 3 MB), and the icon is still read.
// The resource section of an icon of one 16-pixel image and more resources
// after it.
Bytes IconSectionAnd(const std::vector<petest::Resource>& more) {
  const Bytes dib = DibImage(16, 16, 4);
  std::vector<petest::Resource> resources = {{3, u"", 1, 1033, dib},
                                             {14, u"", 1, 1033, GroupOfOne(1, 16, 16, 4, dib.size(), 1)}};
  resources.insert(resources.end(), more.begin(), more.end());
  return petest::ResourceSection(resources);
}

// A DLL of that icon and entries RCDATA language entries under the name (the
// id 1 for none) that all point at one data entry of one byte.
Bytes EntriesOverOneDataEntry(size_t entries, const std::u16string& name) {
  std::vector<petest::Resource> more = {{10, name, 1, 0, {7}}};
  // A table holds at most 65,535 languages: further names take the rest.
  for (size_t i = 1; i < entries; ++i) more.push_back({10, name, uint16_t(1 + i / 65535), 0, {}, 2});
  return petest::ImageWithResourceSection(IconSectionAnd(more));
}

// The same DLL with a cursor of one image in place of the icon.
Bytes CursorAndEntriesOverOneDataEntry(size_t entries) {
  const Bytes image = netest::CursorImage(DibImage(16, 16, 4), 3, 4);
  std::vector<petest::Resource> resources = {{1, u"", 1, 1033, image},
                                             {12, u"", 1, 1033, GroupOfOne(2, 16, 16, 4, image.size(), 1)},
                                             {10, u"", 1, 0, {7}}};
  for (size_t i = 1; i < entries; ++i) resources.push_back({10, u"", uint16_t(1 + i / 65535), 0, {}, 2});
  return petest::ImageWithResourceSection(petest::ResourceSection(resources));
}

TEST(IconLibrary, DLLsWhosePartsShareBytesTakeMemoryOfTheirFileSize) {
  RegisterExecutableLoaders();
  const auto iconAnd = IconSectionAnd;
  const auto sharedEntries = EntriesOverOneDataEntry;
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"131,070 entries over one data entry", sharedEntries(131070, u"")},
      {"24,000 entries over one data entry", sharedEntries(24000, u"")},
      {"2,000 entries under one name of 32,767 characters", sharedEntries(2000, std::u16string(32767, u'\u4e00'))},
      {"200 sections over one block of a megabyte",
       petest::ImageWithResourceSection(iconAnd({{10, u"", 1, 0, Bytes(1 << 20, 0)}}), 200)},
  };
  qvtest::TempDir dir;
  const std::string path = dir.File("shared.dll");
  for (const auto& c : cases) {
    qvtest::WriteFileBytes(path, c.file);
    const long fileKb = long(c.file.size() / 1024);
    const long boundKb = (16 * fileKb + 16 * 1024) * icontest::kSanitizerMemorySlack;
    // The module and the module loader may refuse the file past the budget;
    // the library and the shell find the icon in what was read before, or by
    // the scan of the file's bytes.
    const struct {
      const char* what;
      std::function<bool()> read;
    } readers[] = {
        {"module", [&] {
           TPEResourceModule module;
           try {
             module.LoadFromFile(path);
           } catch (const EPEException&) {
           }
           return true;
         }},
        {"module loader", [&] {
           HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
           if (module) FreeLibrary(module);
           return true;
         }},
        {"icon library", [&] {
           TIconLibrary library;
           library.LoadFromFile(path);
           return library.Icons().Count() == 1 && library.GetIcon(0)->Count() == 1;
         }},
        {"shell icon", [&] {
           HICON icon = ExtractIconA(HInstance, path.c_str(), 0);
           ReleaseLibraryIconCache();
           if (reinterpret_cast<uintptr_t>(icon) <= 1) return false;
           DestroyIcon(icon);
           return true;
         }},
    };
    for (const auto& r : readers) {
      SCOPED_TRACE(std::string(c.what) + " through the " + r.what + ", a file of " + std::to_string(fileKb) + " KB");
      const PeakOfChild peak = ReadInChild(r.read);
      if (peak.kb == -1) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
      ASSERT_GE(peak.kb, 0) << "the reading process failed";
      EXPECT_TRUE(peak.found);
      EXPECT_LT(peak.kb, boundKb) << "kilobytes taken";
    }
  }
}

// A DLL of 2,000 icon groups of one name of 32,767 characters, one in each
// language, all over one data entry (82 KB): the module holds the name once
// for all of them, but the library lists each group under a copy of it
// (96 KB each, 190 MB in all). The copies after the first are charged to the
// file's size: the library lists the groups that pays for, says that it left
// the rest out, and takes memory of a small multiple of the file.
TEST(IconLibrary, GroupsOfOneLongNameInManyLanguagesAreListedWithinTheFileSize) {
  const Bytes dib = DibImage(16, 16, 4);
  const std::u16string name(32767, u'\u4e00');
  std::vector<petest::Resource> resources = {{3, u"", 1, 1033, dib},
                                             {14, name, 0, 1, GroupOfOne(1, 16, 16, 4, dib.size(), 1)}};
  for (uint16_t language = 2; language <= 2000; ++language) resources.push_back({14, name, 0, language, {}, 1});
  qvtest::TempDir dir;
  const std::string path = dir.File("languages.dll");
  const Bytes file = petest::ImageWithResourceSection(petest::ResourceSection(resources));
  qvtest::WriteFileBytes(path, file);
  int listed = 0;
  const PeakOfChild peak = ReadInChild([&] {
    TIconLibrary library;
    library.LoadFromFile(path);
    listed = library.Icons().Count();
    return listed > 1 && listed < 2000 && library.GetIcon(listed - 1)->Count() == 1 &&
           library.LastRefusal().find("left out") != std::string::npos;
  });
  if (peak.kb == -1) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  ASSERT_GE(peak.kb, 0) << "the reading process failed";
  EXPECT_TRUE(peak.found) << "some groups listed with their image, the rest said to be left out";
  const long fileKb = long(file.size() / 1024);
  EXPECT_LT(peak.kb, (16 * fileKb + 16 * 1024) * icontest::kSanitizerMemorySlack) << "kilobytes taken";
}

// The DLL of 131,070 entries over one data entry (a megabyte): the module
// reads as many of them as the file's size pays for and stops there. The
// module loader gave no module at all then, so the library read through it
// listed nothing; each reader now lists the icon read before the stop, and
// the library and the reader say what was left, also through the module
// loader (the icon library's and the cursor library's, over the same DLL
// with a cursor).
TEST(IconLibrary, ALibraryPastTheModulesLimitListsWhatItReadAndSaysWhatItLeft) {
  RegisterExecutableLoaders();
  qvtest::TempDir dir;
  const std::string path = dir.File("stops.dll");
  qvtest::WriteFileBytes(path, EntriesOverOneDataEntry(131070, u""));
  TPEResourceModule module;
  EXPECT_THROW(module.LoadFromFile(path), EPEException);
  EXPECT_GT(module.GetResourceCount(), 2);
  EXPECT_LT(module.GetResourceCount(), 131072);
  const auto oneIcon = [](const TIconList& list) {
    return list.Count() == 1 && list.GetIconObject(0)->Count() == 1;
  };
  TIconLibrary library;
  library.LoadFromFile(path);
  EXPECT_TRUE(oneIcon(library.Icons()));
  EXPECT_NE(library.LastRefusal().find("left out"), std::string::npos) << library.LastRefusal();
  T32BitReader reader(path);
  ASSERT_TRUE(reader.ReadLibrary());
  EXPECT_TRUE(oneIcon(reader.Result()));
  EXPECT_EQ(reader.LastRefusal(), library.LastRefusal());
  TIconLibrary throughLoader;
  ASSERT_TRUE(throughLoader.LoadWithReaders(path));
  EXPECT_TRUE(oneIcon(throughLoader.Icons()));
  EXPECT_EQ(throughLoader.LastRefusal(), library.LastRefusal());
  const std::string whole = dir.File("whole.dll");
  qvtest::WriteFileBytes(whole, EntriesOverOneDataEntry(10, u""));
  TIconLibrary next;
  ASSERT_TRUE(next.LoadWithReaders(whole));
  EXPECT_EQ(next.LastRefusal(), "") << "a file read whole after it";

  const std::string cursorPath = dir.File("cursor-stops.dll");
  qvtest::WriteFileBytes(cursorPath, CursorAndEntriesOverOneDataEntry(131070));
  TCursorLibrary cursors;
  ASSERT_TRUE(cursors.LoadFromFile(cursorPath));
  EXPECT_TRUE(oneIcon(cursors.Cursors()));
  EXPECT_NE(cursors.LastRefusal().find("left out"), std::string::npos) << cursors.LastRefusal();
}

// A DLL of 4,096 icon groups named over one run of 0xFFFF words, a word
// apart (each name 65,535 units, 196,605 bytes of UTF-8, sharing all but a
// word with the next; 32 bytes of the file a group). The module converted
// each name in full, found it past its budget, dropped it and went on with
// the next: 4,087 names converted for nothing, 1.46 GB allocated for a file
// of 311 KB (1.3 s, 20 s in a fresh process; its plain twin 5 ms).
// A name the budget cannot pay costs all that is left now, and the walk
// stops at the next resource. Through the module, the library and the
// module loader, the crafted file allocates a small multiple of its twin's
// bytes (groups of short names and the same size), and what it read before
// the stop is still listed.
TEST(IconLibrary, GroupsNamedOverOneRunOfWordsCostASmallMultipleOfTheirTwin) {
  if (QV_TEST_ADDRESS_SANITIZED) GTEST_SKIP() << "the sanitizer's operator new is not counted";
  RegisterExecutableLoaders();
  constexpr int kGroups = 4096;
  qvtest::TempDir dir;
  const std::string crafted = dir.File("crafted.dll"), twin = dir.File("twin.dll");
  qvtest::WriteFileBytes(crafted, petest::GroupsNamedInOneRun(kGroups, true));
  qvtest::WriteFileBytes(twin, petest::GroupsNamedInOneRun(kGroups, false));
  ASSERT_EQ(std::filesystem::file_size(crafted), std::filesystem::file_size(twin));
  const struct {
    const char* what;
    int twinGroups;
    // The groups listed, and why the rest were left ("" for none left).
    std::function<std::pair<int, std::string>(const std::string&)> read;
  } readers[] = {
      {"module", kGroups + 1,
       [](const std::string& path) -> std::pair<int, std::string> {
         TPEResourceModule module;
         try {
           module.LoadFromFile(path);
         } catch (const EPEException& e) {
           return {module.GetResourceCount(), e.Message()};
         }
         return {module.GetResourceCount(), ""};
       }},
      {"icon library", kGroups,
       [](const std::string& path) -> std::pair<int, std::string> {
         TIconLibrary library;
         library.LoadFromFile(path);
         return {library.Icons().Count(), library.LastRefusal()};
       }},
      {"module loader", kGroups,
       [](const std::string& path) -> std::pair<int, std::string> {
         TIconLibrary library;
         library.LoadWithReaders(path);
         return {library.Icons().Count(), library.LastRefusal()};
       }},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.what);
    TAllocationCount craftedCost, twinCost;
    std::pair<int, std::string> craftedRead, twinRead;
    {
      TCountAllocations counting(craftedCost);
      craftedRead = r.read(crafted);
    }
    {
      TCountAllocations counting(twinCost);
      twinRead = r.read(twin);
    }
    EXPECT_EQ(twinRead, std::make_pair(r.twinGroups, std::string())) << "the twin is read whole";
    EXPECT_GT(craftedRead.first, 0) << "what was read before the stop is listed";
    EXPECT_NE(craftedRead.second.find("the rest left out"), std::string::npos) << craftedRead.second;
    EXPECT_LT(craftedCost.bytes, 4 * twinCost.bytes)
        << "bytes allocated: " << craftedCost.bytes << " against the twin's " << twinCost.bytes;
  }
}

// A valid DLL of many resources as small as resources of their own can be:
// 60,000 RCDATA resources of one byte (600 names of 100 languages, each
// resource 28 bytes of the file), beside 2,000 icons of 16 pixels, a PNG icon
// of 256 and 20 cursors. Charged a record each, they are still paid for by
// the file: the module holds every resource, and every icon and cursor is
// listed with its image.
TEST(IconLibrary, DLLOfManySmallResourcesIsReadWhole) {
  RegisterExecutableLoaders();
  constexpr int kIcons = 2000, kCursors = 20, kNames = 600, kLanguages = 100;
  const Bytes icon = DibImage(16, 16, 1), png = icontest::WholePng(256, 256);
  Bytes cursor = {3, 0, 4, 0};
  const Bytes cursorDib = DibImage(32, 32, 1);
  cursor.insert(cursor.end(), cursorDib.begin(), cursorDib.end());
  std::vector<petest::Resource> resources;
  for (int i = 1; i <= kIcons; ++i) {
    resources.push_back({3, u"", uint16_t(i), 1033, icon});
    resources.push_back({14, u"", uint16_t(i), 1033, GroupOfOne(1, 16, 16, 1, icon.size(), uint16_t(i))});
  }
  resources.push_back({3, u"", kIcons + 1, 1033, png});
  resources.push_back({14, u"", kIcons + 1, 1033, GroupOfOne(1, 0, 0, 32, png.size(), kIcons + 1)});
  for (int i = 1; i <= kCursors; ++i) {
    resources.push_back({1, u"", uint16_t(i), 1033, cursor});
    resources.push_back({12, u"", uint16_t(i), 1033, GroupOfOne(2, 32, 32, 1, cursor.size(), uint16_t(i))});
  }
  for (int name = 1; name <= kNames; ++name)
    for (int language = 0; language < kLanguages; ++language)
      resources.push_back({10, u"", uint16_t(name), uint16_t(language), {uint8_t(language)}});
  qvtest::TempDir dir;
  const std::string path = dir.File("many.dll");
  qvtest::WriteFileBytes(path, petest::ImageWithResourceSection(petest::ResourceSection(resources)));

  TPEResourceModule module;
  ASSERT_NO_THROW(module.LoadFromFile(path));
  EXPECT_EQ(module.GetResourceCount(), int(resources.size()));
  const auto everyIconWhole = [](TIconList& list, int count) {
    ASSERT_EQ(list.Count(), count);
    int whole = 0;
    for (int i = 0; i < list.Count(); ++i) whole += list.GetIconObject(i)->Count() == 1;
    EXPECT_EQ(whole, count) << "icons with their image";
  };
  TIconLibrary library;
  library.LoadFromFile(path);
  everyIconWhole(library.Icons(), kIcons + 1);
  EXPECT_EQ(library.GetIcon(kIcons)->Images()[0]->GetWidth(), 256);
  TIconLibrary throughLoader;
  ASSERT_TRUE(throughLoader.LoadWithReaders(path));
  everyIconWhole(throughLoader.Icons(), kIcons + 1);
  TCursorLibrary cursors;
  ASSERT_TRUE(cursors.LoadFromFile(path));
  everyIconWhole(cursors.Cursors(), kCursors);
}

// A DLL of 65,535 sections of 16 bytes each beside the section of one icon,
// 3.6 MB: each section's copy was a stream grown to its first step of 8 KB,
// so a read took some 500 MB where a plain twin of its size takes a few
// megabytes. Each copy takes the room of its bytes now: read by the module,
// the library and the module loader, the file takes a small multiple of the
// memory its plain twin does (a DLL of the same size whose resource section
// holds the icon and the rest of the bytes), and its icon is read.
TEST(IconLibrary, DLLOfManySmallSectionsTakesTheMemoryOfAPlainTwin) {
  RegisterExecutableLoaders();
  const Bytes dib = DibImage(16, 16, 4);
  const std::vector<petest::Resource> icon = {{3, u"", 1, 1033, dib},
                                              {14, u"", 1, 1033, GroupOfOne(1, 16, 16, 4, dib.size(), 1)}};
  const Bytes crafted = petest::ImageOfSmallSections(petest::ResourceSection(icon), 65535, 16);
  std::vector<petest::Resource> plain = icon;
  plain.push_back({10, u"", 1, 0, Bytes(crafted.size() - petest::ImageWithResourceSection(petest::ResourceSection(icon)).size(), 7)});
  const Bytes twin = petest::ImageWithResourceSection(petest::ResourceSection(plain));
  ASSERT_NEAR(double(twin.size()), double(crafted.size()), 1024.0);
  qvtest::TempDir dir;
  const std::string craftedPath = dir.File("sections.dll"), twinPath = dir.File("twin.dll");
  qvtest::WriteFileBytes(craftedPath, crafted);
  qvtest::WriteFileBytes(twinPath, twin);
  const struct {
    const char* what;
    std::function<bool(const std::string&)> read;
  } readers[] = {
      {"module", [](const std::string& path) {
         TPEResourceModule module;
         module.LoadFromFile(path);
         return module.GetResourceCount() >= 2;
       }},
      {"icon library", [](const std::string& path) {
         TIconLibrary library;
         library.LoadFromFile(path);
         return library.Icons().Count() == 1 && library.GetIcon(0)->Count() == 1;
       }},
      {"module loader", [](const std::string& path) {
         TIconLibrary library;
         return library.LoadWithReaders(path) && library.Icons().Count() == 1 && library.GetIcon(0)->Count() == 1;
       }},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.what);
    long craftedKb = 0, twinKb = 0;
    if (!PeaksOfCraftedAndTwin([&] { return r.read(craftedPath); }, [&] { return r.read(twinPath); }, craftedKb, twinKb))
      GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    EXPECT_LT(craftedKb, 4 * twinKb + 4096) << "kilobytes taken; the plain twin's " << twinKb;
  }
}

// Sections may lie over the bytes of others where each takes only a few of
// them (a virtual size below its raw size): a DLL of two megabytes whose two
// further sections lie over its resource section's bytes, each with a
// virtual size of 64 bytes, copies little more than the file, and is read
// whole.
TEST(IconLibrary, DLLWithSmallSectionsOverTheResourceBytesIsReadWhole) {
  RegisterExecutableLoaders();
  const Bytes dib = DibImage(16, 16, 4);
  Bytes file = petest::ImageWithResourceSection(
      petest::ResourceSection({{3, u"", 1, 1033, dib},
                               {14, u"", 1, 1033, GroupOfOne(1, 16, 16, 4, dib.size(), 1)},
                               {10, u"", 1, 0, Bytes(2 << 20, 7)}}),
      3);
  constexpr size_t kSectionTable = 64 + 24 + 224;
  for (size_t copy = 1; copy < 3; ++copy) icontest::Put32(file, kSectionTable + 40 * copy + 8, 64);
  qvtest::TempDir dir;
  const std::string path = dir.File("over.dll");
  qvtest::WriteFileBytes(path, file);

  TPEResourceModule module;
  ASSERT_NO_THROW(module.LoadFromFile(path));
  EXPECT_EQ(module.GetResourceCount(), 3);
  TIconLibrary throughLoader;
  ASSERT_TRUE(throughLoader.LoadWithReaders(path));
  ASSERT_EQ(throughLoader.Icons().Count(), 1);
  EXPECT_EQ(throughLoader.GetIcon(0)->Count(), 1);
}

}  // namespace

namespace {

// Libraries of a writer that merges identical groups, as the Open dialog's
// users meet them: 5,000 groups whose directory entries (data entries of a
// DLL that windres and gcc made, resource entries of an NE library) all point
// at the directory of one icon of 23 images; an NE library of 20,000 groups
// over a directory of six; and one of 1,000 groups over a directory whose two
// entries name one image. The module's budget of twice the file and a
// megabyte, charged each group's copy of the directory, refused the DLL after
// 4,947 resources: the library kept 4,924 groups and 111,251 of 115,000
// images, and the module loader none at all. The NE reader paid reads of a
// directory again from a fixed allowance: 94,875 of 115,000 images, 86,910 of
// 120,000, and 1,592 of 2,000 (a directory that names an image twice got no
// allowance). Groups over one directory hold its images in common now: every
// group keeps every image, through every reader, and the images are made once.
class SharedDirectoryFixture : public ::testing::Test {
protected:
  static constexpr int kGroups = 5000;

  static void SetUpTestSuite() {
    RegisterExecutableLoaders();
    dir = std::make_unique<qvtest::TempDir>();
    dll = sharedtest::BuildModernDLL(*dir, kGroups, dir->File("shared.dll"));
    qvtest::WriteFileBytes(dir->File("written.dll"), sharedtest::ModernDLL(kGroups));
    qvtest::WriteFileBytes(dir->File("modern.icl"), sharedtest::ModernNELibrary(kGroups));
    qvtest::WriteFileBytes(dir->File("six.icl"), sharedtest::SixImageNELibrary(20000));
    qvtest::WriteFileBytes(dir->File("twice.icl"), sharedtest::OneImageTwiceNELibrary(1000));
  }
  static void TearDownTestSuite() { dir.reset(); }

  struct Library {
    std::string file;
    int groups;
    int images;  // of each group
  };
  // The DLL when the cross tools made it, and the NE libraries. (A case that
  // reads them ends with QV_REQUIRE_MINGW_BUILD(dll): it skips, or fails, after
  // checking the others.)
  static std::vector<Library> Libraries() {
    std::vector<Library> all = {{dir->File("written.dll"), kGroups, 23},
                                {dir->File("modern.icl"), kGroups, 23},
                                {dir->File("six.icl"), 20000, 6},
                                {dir->File("twice.icl"), 1000, 2}};
    if (dll.built) all.insert(all.begin(), {dir->File("shared.dll"), kGroups, 23});
    return all;
  }
  static inline std::unique_ptr<qvtest::TempDir> dir;
  static inline mingwtest::TBuild dll;
};

TEST_F(SharedDirectoryFixture, EveryReaderKeepsEveryGroupAndImage) {
  for (const Library& l : Libraries()) {
    const bool pe = l.file.ends_with(".dll");
    SCOPED_TRACE(l.file + ", " + std::to_string(std::filesystem::file_size(l.file)) + " bytes");
    struct Reader {
      const char* what;
      std::function<void(TIconList&)> read;
    };
    std::vector<Reader> readers = {
        {"icon library", [&](TIconList& into) {
           TIconLibrary library;
           library.LoadFromFile(l.file);
           EXPECT_EQ(library.IconGroupCount(), l.groups);
           into.TakeEntries(library.Icons());
         }}};
    if (pe) {
      readers.push_back({"the library's 32-bit reader", [&](TIconList& into) {
                           T32BitReader reader(l.file);
                           ASSERT_TRUE(reader.ReadLibrary());
                           EXPECT_EQ(reader.LastRefusal(), "");
                           into.TakeEntries(reader.Result());
                         }});
      readers.push_back({"icon library through the module loader", [&](TIconList& into) {
                           TIconLibrary library;
                           ASSERT_TRUE(library.LoadWithReaders(l.file));
                           into.TakeEntries(library.Icons());
                         }});
    } else {
      readers.push_back({"the library's 16-bit reader", [&](TIconList& into) {
                           T16BitReader reader(l.file);
                           ASSERT_TRUE(reader.ReadLibrary());
                           EXPECT_EQ(reader.LastRefusal(), "");
                           into.TakeEntries(reader.Result());
                         }});
    }
    for (const Reader& r : readers) {
      SCOPED_TRACE(r.what);
      TIconList list;
      r.read(list);
      ASSERT_EQ(list.Count(), l.groups);
      int whole = 0;
      for (int i = 0; i < list.Count(); ++i) whole += list.GetIconObject(i)->Count() == l.images;
      EXPECT_EQ(whole, l.groups) << "groups with all their images";
      EXPECT_EQ(icontest::ImagesListed(list), int64_t(l.groups) * l.images);
      EXPECT_LE(icontest::ImageRecordsMade(list), l.images) << "the directory's images are made once";
    }
  }
  QV_REQUIRE_MINGW_BUILD(dll);
}

// wrestool lists the groups of each library as ours does, and its extraction
// of the first and the last group holds the images we list for them.
TEST_F(SharedDirectoryFixture, OracleGroupsAndImagesMatchWrestoolAndIcotool) {
  if (!qvtest::HaveProgram("wrestool") || !qvtest::HaveProgram("icotool")) GTEST_SKIP() << "icoutils missing";
  for (const Library& l : Libraries()) {
    SCOPED_TRACE(l.file);
    TIconLibrary library;
    library.LoadFromFile(l.file);
    const std::vector<WrestoolEntry> groups = WrestoolList(l.file, "14");
    ASSERT_EQ(int(groups.size()), l.groups);
    ASSERT_EQ(library.Icons().Count(), l.groups);
    for (const size_t g : {size_t(0), groups.size() / 2, groups.size() - 1}) {
      const std::string ico = dir->File("x.ico");
      // (wrestool notes that an NE resource's length, in units of 16 bytes,
      // passes the image's by their padding.)
      ASSERT_EQ(qvtest::RunCommand("wrestool -x --type=14 --name=" + groups[g].name + " -o '" + ico + "' '" + l.file +
                                   "' 2>/dev/null"),
                0);
      std::vector<std::string> ours;
      const TAdvancedIcon& icon = *library.GetIcon(int(g));
      for (int i = 0; i < icon.Count(); ++i) ours.push_back(ImageLine(icon.Images()[i], false));
      EXPECT_EQ(ours, IcotoolImages(ico)) << groups[g].name;
    }
  }
  QV_REQUIRE_MINGW_BUILD(dll);
}

// What a read of such a library takes grows with its distinct bytes and a
// small record for each group: the library and the module loader take a
// small multiple of the memory a plain twin of the same size takes (a DLL or
// an NE library of icons of one image of their own each), where an image
// list of its own for each group took the DLL's 115,000 images.
TEST_F(SharedDirectoryFixture, ReadsTakeAboutTheMemoryOfAPlainTwin) {
  struct Case {
    std::string file, twin;
  };
  std::vector<Case> cases;
  for (const Library& l : Libraries()) {
    const std::string twin = l.file + ".twin";
    const size_t size = std::filesystem::file_size(l.file);
    const Bytes bytes = l.file.ends_with(".dll") ? sharedtest::PlainDLLOfSize(size) : sharedtest::PlainNELibraryOfSize(size);
    ASSERT_NEAR(double(bytes.size()), double(size), 0.01 * double(size)) << l.file;
    qvtest::WriteFileBytes(twin, bytes);
    cases.push_back({l.file, twin});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const bool pe = c.file.ends_with(".dll");
    const auto read = [pe](const std::string& file) {
      return [pe, file] {
        TIconLibrary library;
        library.LoadFromFile(file);
        if (!pe) return library.Icons().Count() > 0;
        TIconLibrary throughLoader;
        return library.Icons().Count() > 0 && throughLoader.LoadWithReaders(file) && throughLoader.Icons().Count() > 0;
      };
    };
    long craftedKb = 0, twinKb = 0;
    if (!PeaksOfCraftedAndTwin(read(c.file), read(c.twin), craftedKb, twinKb))
      GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    EXPECT_LT(craftedKb, 3 * twinKb + 2048) << "kilobytes; the plain twin's " << twinKb;
  }
  QV_REQUIRE_MINGW_BUILD(dll);
}

// The icons hold one list of images in common, not one image list each; a
// change to one group's images reaches no other group.
TEST_F(SharedDirectoryFixture, AChangeToOneGroupReachesNoOther) {
  QV_REQUIRE_MINGW_BUILD(dll);
  TIconLibrary library;
  library.LoadFromFile(dir->File("shared.dll"));
  ASSERT_EQ(library.Icons().Count(), kGroups);
  TAdvancedIcon* first = library.GetIcon(0);
  TAdvancedIcon* last = library.GetIcon(kGroups - 1);
  EXPECT_TRUE(first->SharesImages());
  const TSubIcon* image = std::as_const(*last).Images()[0];
  EXPECT_EQ(std::as_const(*first).Images()[0], image) << "one list of images for every group";
  first->Images().Delete(0);
  first->Images()[0]->SetBits(DibImage(16, 16, 4));
  EXPECT_EQ(first->Count(), 22);
  EXPECT_EQ(last->Count(), 23);
  EXPECT_EQ(std::as_const(*last).Images()[0], image);
  EXPECT_EQ(std::as_const(*last).Images()[1]->GetWidth(), 20);
  TAdvancedIcon copy;
  copy.Assign(last);
  copy.Clear();
  EXPECT_EQ(last->Count(), 23);
  last->Clear();
  EXPECT_EQ(library.GetIcon(1)->Count(), 23);
}

}  // namespace
