// The 16-bit readers over NE files written by the test-side writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "icon_list_counts.h"
#include "icons/module_readers.h"
#include "mingw_samples.h"
#include "ne_test_writer.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using icontest::DibImage;

constexpr uint16_t kIcon = 0x8003, kGroupIcon = 0x800E, kCursor = 0x8001, kGroupCursor = 0x800C;

// Three groups: Star (32 and 16 pixels), Moon (32), and one with an integer id.
// The name strings are stored in the opposite order to the groups, so that
// names matched by position would go to the wrong groups.
netest::NEFile Library() {
  const Bytes a = DibImage(32, 32, 4), b = DibImage(16, 16, 8), c = DibImage(32, 32, 8);
  netest::TypeBlock images{kIcon, {{"", 1, a}, {"", 2, b}, {"", 3, c}}};
  netest::TypeBlock groups{kGroupIcon,
                           {{"", 7, netest::IconGroup({{c, 3}})},
                            {"MOON", 0, netest::IconGroup({{c, 3}})},
                            {"STAR", 0, netest::IconGroup({{a, 1}, {b, 2}})}}};
  return netest::Write({images, groups}, 4, {"ICL", "STAR", "MOON"});
}

std::string WriteTemp(qvtest::TempDir& dir, const std::string& name, const Bytes& bytes) {
  const std::string path = dir.File(name);
  qvtest::WriteFileBytes(path, bytes);
  return path;
}

TEST(NEReader, GroupsTakeTheNamesTheirIdsPointAt) {
  qvtest::TempDir dir;
  const std::string file = WriteTemp(dir, "styles.icl", Library().bytes);
  T16BitReader reader(file);
  ASSERT_TRUE(reader.ReadLibrary());
  TIconList& r = reader.Result();
  ASSERT_EQ(r.Count(), 3);
  EXPECT_EQ(r.Strings(0), "styles 001");
  EXPECT_EQ(r.Strings(1), "MOON");
  EXPECT_EQ(r.Strings(2), "STAR");
  ASSERT_EQ(r.GetIconObject(2)->Count(), 2);
  EXPECT_EQ(r.GetIconObject(2)->Images()[0]->GetWidth(), 32);
  EXPECT_EQ(r.GetIconObject(2)->Images()[0]->GetBitsPerPixel(), 4);
  EXPECT_EQ(r.GetIconObject(2)->Images()[1]->GetWidth(), 16);
  EXPECT_EQ(r.GetIconObject(1)->Images()[0]->GetBitsPerPixel(), 8);
  EXPECT_NE(dynamic_cast<TICL16IconImage*>(r.GetIconObject(1)->Images()[0]), nullptr);
  EXPECT_EQ(dynamic_cast<TICL16Icon*>(r.GetIconObject(2))->Name, "STAR");

  T16BitReader names(file);
  ASSERT_TRUE(names.ReadNames());
  ASSERT_EQ(names.Result().Count(), 3);
  EXPECT_EQ(names.Result().Strings(2), "STAR");
  EXPECT_EQ(names.Result().Objects(2), nullptr);
}

// Two named groups whose name strings stand in the other order, as many as
// the groups: names taken by position would swap them.
netest::NEFile SwappedNames() {
  const Bytes a = DibImage(32, 32, 4), b = DibImage(16, 16, 8), c = DibImage(32, 32, 8);
  netest::TypeBlock images{kIcon, {{"", 1, a}, {"", 2, b}, {"", 3, c}}};
  netest::TypeBlock groups{kGroupIcon,
                           {{"MOON", 0, netest::IconGroup({{c, 3}})}, {"STAR", 0, netest::IconGroup({{a, 1}, {b, 2}})}}};
  return netest::Write({images, groups}, 4, {"STAR", "MOON"});
}

// wrestool lists the groups of the file under the names we give them (an
// integer group under its number) and extracts the same images of each.
void ExpectWrestoolAgrees(qvtest::TempDir& dir, const Bytes& bytes, std::vector<std::string>& theirs) {
  const std::string file = WriteTemp(dir, "lib.icl", bytes);
  theirs.clear();
  for (const auto& e : mingwtest::WrestoolList(file, "14")) theirs.push_back(e.name);
  T16BitReader reader(file);
  ASSERT_TRUE(reader.ReadLibrary());
  ASSERT_EQ(int(theirs.size()), reader.Result().Count());
  for (int g = 0; g < reader.Result().Count(); ++g) {
    if (theirs[size_t(g)] == "7") continue;
    EXPECT_EQ(theirs[size_t(g)], reader.Result().Strings(g));
    const std::string ico = dir.File("g.ico");
    ASSERT_EQ(qvtest::RunCommand("wrestool -x --type=14 --name=" + theirs[size_t(g)] + " -o '" + ico + "' '" +
                                 file + "' 2>/dev/null"),
              0);
    TAdvancedIcon icon;
    ASSERT_TRUE(icon.LoadFromFile(ico));
    TAdvancedIcon* ours = reader.Result().GetIconObject(g);
    ASSERT_EQ(icon.Count(), ours->Count());
    // Our images keep the resource's whole length, alignment padding and all.
    for (int i = 0; i < icon.Count(); ++i) {
      const Bytes& a = icon.Images()[i]->Bits();
      Bytes b = ours->Images()[i]->Bits();
      ASSERT_GE(b.size(), a.size());
      EXPECT_LT(b.size() - a.size(), 16u);
      b.resize(a.size());
      EXPECT_EQ(a, b);
    }
  }
}

TEST(NEReader, OracleWrestoolListsTheSameGroups) {
  if (!qvtest::HaveProgram("wrestool")) GTEST_SKIP() << "icoutils missing";
  qvtest::TempDir dir;
  {
    SCOPED_TRACE("an integer group first");
    std::vector<std::string> theirs;
    ExpectWrestoolAgrees(dir, Library().bytes, theirs);
    ASSERT_EQ(theirs.size(), 3u);
    EXPECT_EQ(theirs[0], "7");
  }
  {
    SCOPED_TRACE("name strings in the other order");
    std::vector<std::string> theirs;
    ExpectWrestoolAgrees(dir, SwappedNames().bytes, theirs);
    EXPECT_EQ(theirs, (std::vector<std::string>{"MOON", "STAR"}));
  }
}

TEST(NEReader, MissingImageKeepsTheImagesBeforeIt) {
  const Bytes a = DibImage(16, 16, 4);
  netest::TypeBlock images{kIcon, {{"", 1, a}}};
  netest::TypeBlock groups{kGroupIcon, {{"", 1, netest::IconGroup({{a, 1}, {a, 9}, {a, 1}})}}};
  qvtest::TempDir dir;
  T16BitReader reader(WriteTemp(dir, "m.icl", netest::Write({images, groups}).bytes));
  ASSERT_TRUE(reader.ReadLibrary());
  ASSERT_EQ(reader.Result().Count(), 1);
  EXPECT_EQ(reader.Result().GetIconObject(0)->Count(), 1);
}

TEST(NEReader, CursorsWithHotspotsAndEmptyGroupsDropped) {
  const Bytes dib = DibImage(32, 32, 1);
  netest::TypeBlock images{kCursor, {{"", 1, netest::CursorImage(dib, 5, 9)}}};
  netest::TypeBlock groups{kGroupCursor,
                           {{"ARROW", 0, netest::IconGroup({{dib, 1}}, 2)},
                            {"BROKEN", 0, netest::IconGroup({{dib, 4}}, 2)}}};
  qvtest::TempDir dir;
  T16BitReaderC reader(WriteTemp(dir, "c.exe", netest::Write({images, groups}).bytes));
  ASSERT_TRUE(reader.ReadLibrary());
  ASSERT_EQ(reader.Result().Count(), 1);
  EXPECT_EQ(reader.Result().Strings(0), "ARROW");
  TSubIcon* image = reader.Result().GetIconObject(0)->Images()[0];
  EXPECT_EQ(image->HotspotX(), 5);
  EXPECT_EQ(image->HotspotY(), 9);
  EXPECT_EQ(image->GetWidth(), 32);
  EXPECT_EQ(image->Bits(), dib);
  // The icon reader finds no icon blocks in a cursor file.
  T16BitReader icons(dir.File("c.exe"));
  EXPECT_FALSE(icons.ReadLibrary());
}

TEST(NEReader, HostileFilesFailCleanly) {
  const netest::NEFile good = Library();
  const size_t t = good.resourceTable, ne = good.neHeader, e0 = good.entryOffsets[0];
  const size_t g0 = good.entryOffsets[3];
  using icontest::Put16;
  using icontest::Put32;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> mutate;
    bool reads;  // still a library (with fewer images) rather than a refusal
    const char* reason;  // the first rule that fired, as LastRefusal names it ("" for none)
  };
  const char* block = "a block of the resource table runs past the end";
  const char* outside = "Resource lies outside the file";
  const char* headerPast = "the new header lies past the end";
  const Case cases[] = {
      {"not MZ", [](Bytes& b) { b[0] = 'X'; }, false, "Not a valid ICL File"},
      {"new header below 60", [](Bytes& b) { Put32(b, 60, 20); }, false, "Invalid Windows 16 Offset"},
      {"new header past the end", [](Bytes& b) { Put32(b, 60, 0xFFFFFF00u); }, false, headerPast},
      {"high half of e_lfanew set", [](Bytes& b) { Put32(b, 60, 0x00010040u); }, false, headerPast},
      {"no NE", [ne](Bytes& b) { b[ne] = 'X'; }, false, "no NE signature"},
      {"no resource table", [ne](Bytes& b) { Put16(b, ne + 36, 0); }, false, "No Resources in file"},
      {"no names table", [ne](Bytes& b) { Put16(b, ne + 38, 0); }, false, "Names Table not found"},
      {"resource table past the end", [ne](Bytes& b) { Put16(b, ne + 36, 0xFFF0); }, false,
       "the resource table lies past the end"},
      {"huge shift", [t](Bytes& b) { Put16(b, t, 40); }, false, "an alignment shift above 20"},
      {"huge entry count", [t](Bytes& b) { Put16(b, t + 4, 0xFFFF); }, false, block},
      {"cut inside the table", [t](Bytes& b) { b.resize(t + 20); }, false, block},
      {"image offset past the end", [e0](Bytes& b) { Put16(b, e0, 0xFFFF); }, true, outside},
      {"image length past the end", [e0](Bytes& b) { Put16(b, e0 + 2, 0xFFFF); }, true, outside},
      {"group length past the end", [g0](Bytes& b) { Put16(b, g0 + 2, 0xFFFF); }, true, outside},
      {"name offset past the end", [g0](Bytes& b) { Put16(b, g0 + 6, 0x7FFF); }, true, ""},
  };
  qvtest::TempDir dir;
  for (const Case& c : cases) {
    Bytes b = good.bytes;
    c.mutate(b);
    const std::string file = WriteTemp(dir, "h.icl", b);
    T16BitReader reader(file);
    EXPECT_EQ(reader.ReadLibrary(), c.reads) << c.what;
    EXPECT_EQ(reader.LastRefusal(), c.reason) << c.what;
    T16BitReaderC cursors(file);
    EXPECT_FALSE(cursors.ReadLibrary()) << c.what;
  }
}

}  // namespace

namespace {

// Groups whose entries name one image resource 2,048 times, in an icon
// library and in a cursor library: every image shares the one resource's
// bytes (each entry once read a copy of its own, until the reader's budget
// refused the rest of the group).
TEST(NEReader, GroupsNamingOneImageManyTimesHoldItOnce) {
  const Bytes dib = DibImage(64, 64, 32);
  const std::vector<std::pair<Bytes, uint16_t>> entries(2048, {dib, 1});
  qvtest::TempDir dir;
  T16BitReader icons(WriteTemp(dir, "i.icl",
                               netest::Write({{kIcon, {{"", 1, dib}}}, {kGroupIcon, {{"", 5, netest::IconGroup(entries)}}}})
                                   .bytes));
  ASSERT_TRUE(icons.ReadLibrary());
  T16BitReaderC cursors(WriteTemp(
      dir, "c.exe",
      netest::Write({{kCursor, {{"", 1, netest::CursorImage(dib, 5, 9)}}},
                     {kGroupCursor, {{"", 5, netest::IconGroup(entries, 2)}}}})
          .bytes));
  ASSERT_TRUE(cursors.ReadLibrary());
  for (TIconList* list : {&icons.Result(), &cursors.Result()}) {
    ASSERT_EQ(list->Count(), 1);
    TAdvancedIcon* icon = list->GetIconObject(0);
    ASSERT_EQ(icon->Count(), 2048);
    EXPECT_EQ(icon->Images()[2047]->Bits().data(), icon->Images()[0]->Bits().data());
    const std::vector<uint8_t>& bits = icon->Images()[2047]->Bits();
    ASSERT_GE(bits.size(), dib.size());
    EXPECT_TRUE(std::equal(dib.begin(), dib.end(), bits.begin())) << "the resource, to its last alignment unit";
  }
  EXPECT_EQ(cursors.Result().GetIconObject(0)->Images()[2047]->HotspotY(), 9);
}

}  // namespace

namespace {

// The 1,000 groups over one PNG of 4,096 chunks (its header, 4,094 empty
// ones, its end): every image walked the chunks again, a read for each (the
// 84 KB file took 13 seconds, 65,535 groups 17 minutes). The image's place is
// looked at once now, through a window read a block at a time: the reads of
// the image stay within a small multiple of those over a plain bitmap.
TEST(NEReader, GroupsNamingOneImageUnderManyLengthsLookAtItOnce) {
  auto reads = [](const Bytes& image) {
    const auto [file, at] = netest::OneImageUnderManyResources(image, 1000);
    icontest::TCountingStream s(file, int64_t(at), int64_t(at + image.size() + 2000));
    T16BitReader reader(s, "many");
    EXPECT_TRUE(reader.ReadLibrary());
    EXPECT_EQ(reader.Result().Count(), 1000);
    return s.Reads();
  };
  const int64_t twin = reads(DibImage(16, 16, 32));
  ASSERT_GT(twin, 0);
  const int64_t hostile = reads(icontest::PngOfEmptyChunks(16, 4094));
  EXPECT_LE(hostile, 4 * twin) << "over the plain bitmap: " << twin;
}

}  // namespace

namespace {

// What one read of a library takes: the images it lists, the image records
// it makes for them, the reads of its stream and the requests for the
// stream's size.
struct TLibraryCost {
  int64_t images = 0, made = 0, reads = 0, sizes = 0;
};

TLibraryCost ReadCost(const Bytes& file, bool cursors) {
  icontest::TCountingStream s(file);
  TLibraryCost cost;
  auto count = [&](TIconList& list) {
    cost.images = icontest::ImagesListed(list);
    cost.made = icontest::ImageRecordsMade(list);
  };
  if (cursors) {
    T16BitReaderC reader(s, "cost");
    EXPECT_TRUE(reader.ReadLibrary());
    count(reader.Result());
  } else {
    T16BitReader reader(s, "cost");
    EXPECT_TRUE(reader.ReadLibrary());
    count(reader.Result());
  }
  cost.reads = s.Reads();
  cost.sizes = s.Sizes();
  return cost;
}

// 2,000 groups laid over one directory of 100 entries, 26 KB: each group read
// the directory again and was charged it against an allowance of 16 times the
// file and a megabyte, so a thousand of them made 100,000 images (the 1.7 MB
// layout took minutes and 171 MB), and every image asked the stream's size
// twice. Groups over one directory now hold the images read from it in
// common: every group lists its 100 images, and the file makes no more image
// records, and reads no more, than a plain twin of its size whose one
// directory names an image as often as the size allows; the size is asked a
// few times for the whole file.
TEST(NEReader, GroupsOverOneBlockCostNoMoreThanOnePlainDirectory) {
  const Bytes dib = DibImage(16, 16, 1);
  for (const uint16_t type : {uint16_t(1), uint16_t(2)}) {
    SCOPED_TRACE(type == 1 ? "icons" : "cursors");
    const Bytes crafted = netest::GroupsOverOneBlock(dib, 100, 2000, type);
    const Bytes twin = netest::OneDirectoryOfSize(dib, crafted.size(), type);
    ASSERT_NEAR(double(twin.size()), double(crafted.size()), 32.0);
    const TLibraryCost c = ReadCost(crafted, type == 2), t = ReadCost(twin, type == 2);
    ASSERT_GT(t.made, 1000);
    EXPECT_EQ(c.images, 2000 * 100) << "every group keeps its images";
    EXPECT_LE(c.made, t.made);
    EXPECT_LE(c.reads, 2 * t.reads);
    EXPECT_LE(c.sizes, 4);
    EXPECT_LE(t.sizes, 4);
  }
}

// The images of each group a library lists, read from its bytes, and why the
// reader passed anything over.
std::vector<int> ImagesPerGroup(const Bytes& file, bool cursors, std::string& refusal) {
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  std::vector<int> counts;
  auto count = [&](TIconList& list) {
    for (int i = 0; i < list.Count(); ++i) counts.push_back(list.GetIconObject(i)->Count());
  };
  if (cursors) {
    T16BitReaderC reader(s, "shared");
    EXPECT_TRUE(reader.ReadLibrary());
    count(reader.Result());
    refusal = reader.LastRefusal();
  } else {
    T16BitReader reader(s, "shared");
    EXPECT_TRUE(reader.ReadLibrary());
    count(reader.Result());
    refusal = reader.LastRefusal();
  }
  return counts;
}

// A writer that merges identical groups points them all at one directory. A
// library of 150 groups over one directory of four images is 6.7 KB; each
// group's read of the directory was charged its 62 bytes against the file's
// size, so the last 42 groups were listed without images (727 of 1,000 in
// 17 KB). A directory read before, whose entries each name an image of their
// own, is paid from a fixed allowance: every group keeps its four images.
// So does a directory that lists its first image again (an icon holding one
// image twice, its images merged too): 61 of 150 groups lost theirs, as its
// reads again got no allowance at all; only the entry again is paid by the
// file now.
TEST(NEReader, GroupsSharingOneDirectoryKeepEveryImage) {
  for (const uint16_t type : {uint16_t(1), uint16_t(2)}) {
    for (const int groups : {150, 1000}) {
      for (const bool firstTwice : {false, true}) {
        const Bytes file = netest::MergedGroups(groups, type, firstTwice);
        SCOPED_TRACE(std::to_string(groups) + (type == 1 ? " icon" : " cursor") + " groups in " +
                     std::to_string(file.size()) + " bytes" + (firstTwice ? ", the first image twice" : ""));
        const int images = firstTwice ? 5 : 4;
        std::string refusal;
        const std::vector<int> counts = ImagesPerGroup(file, type == 2, refusal);
        EXPECT_EQ(refusal, "");
        ASSERT_EQ(counts.size(), size_t(groups));
        EXPECT_EQ(std::count(counts.begin(), counts.end(), images), groups) << "groups with all their images";
      }
    }
  }
}

// 2,000 groups over one directory whose 100 entries each name an image id of
// their own (the ids all lying over one image), 27 KB: a fixed allowance
// paid for reads of the directory again, so they made as many images as the
// plain twin of the file's size and the allowance could name, and groups past
// it were listed without images. Held in common, every group keeps its 100
// images while the file makes no more image records, and reads no more, than
// the plain twin (a cursor's hotspot is read for each record). So do groups over a directory of 51 ids of their own and the first
// 49 times again, whose reads again had no allowance at all.
TEST(NEReader, GroupsSharingADirectoryOfManyImagesCostNoMoreThanOnePlainDirectory) {
  const Bytes dib = DibImage(16, 16, 1);
  for (const size_t own : {size_t(100), size_t(51)}) {
    SCOPED_TRACE(std::to_string(own) + " ids of their own");
    std::vector<Bytes> dibs(own);
    dibs[0] = dib;
    std::vector<std::pair<Bytes, uint16_t>> entries;
    for (size_t i = 0; i < 100; ++i) entries.push_back({dib, uint16_t(i < own ? i + 1 : 1)});
    for (const uint16_t type : {uint16_t(1), uint16_t(2)}) {
      SCOPED_TRACE(type == 1 ? "icons" : "cursors");
      const Bytes crafted = netest::GroupsOverOneDirectory(dibs, entries, 2000, type);
      const Bytes twin = netest::OneDirectoryOfSize(dib, crafted.size(), type);
      const TLibraryCost c = ReadCost(crafted, type == 2), t = ReadCost(twin, type == 2);
      ASSERT_GT(t.made, 1000);
      EXPECT_EQ(c.images, 2000 * 100) << "every group keeps its images";
      EXPECT_LE(c.made, t.made);
      EXPECT_LE(c.reads, 2 * t.reads);
    }
  }
}

}  // namespace
