// The TIFF structure editor: files libtiff wrote, read and written back
// unchanged; tags set, copied and deleted; damaged chains and tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/io/tiff_handler.h"
#include "platform/rtl/streams.h"
#include "tests/support/test_support.h"
#include "fuzz_seeds.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Written(TIETIFFHandler& h, int page = -1) {
  TMemoryStream s;
  h.WriteStream(s, page);
  Bytes out(size_t(s.Size()));
  s.SetPosition(0);
  s.Read(out.data(), s.Size());
  return out;
}

std::unique_ptr<TIETIFFHandler> FromBytes(const Bytes& b) {
  TCustomMemoryStream s(b.data(), int64_t(b.size()));
  return TIETIFFHandler::CreateFromStream(s);
}

// A little-endian file of pages of one 2 x 1 grey strip each.
Bytes Pages(int count) {
  Bytes f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  for (int p = 0; p < count; ++p) {
    const size_t at = f.size();
    const uint16_t tags[][3] = {{256, 3, 2}, {257, 3, 1}, {258, 3, 8}, {273, 4, 0}, {277, 3, 1}, {279, 4, 2}};
    f.push_back(6), f.push_back(0);
    for (const auto& t : tags) {
      const uint32_t value = t[0] == 273 ? uint32_t(at + 2 + 72 + 4) : t[2];
      const uint8_t e[12] = {uint8_t(t[0]), uint8_t(t[0] >> 8), uint8_t(t[1]), 0, 1, 0, 0, 0,
                             uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
      f.insert(f.end(), e, e + 12);
    }
    const uint32_t next = p + 1 < count ? uint32_t(at + 2 + 72 + 4 + 2) : 0;
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(next >> (8 * i)));
    f.push_back(uint8_t(10 * p + 1)), f.push_back(uint8_t(10 * p + 2));
  }
  return f;
}

// A little-endian one-page file of seven entries (tag, type, value) with the
// JPEG bytes after its directory, at kJpegAt.
constexpr uint32_t kJpegAt = 8 + 2 + 7 * 12 + 4;
Bytes OneJpegPage(const uint32_t (&entries)[7][3], const Bytes& jpeg) {
  Bytes f = {'I', 'I', 42, 0, 8, 0, 0, 0, 7, 0};
  for (const auto& e : entries) {
    const uint8_t raw[12] = {uint8_t(e[0]), uint8_t(e[0] >> 8), uint8_t(e[1]), 0, 1, 0, 0, 0,
                             uint8_t(e[2]), uint8_t(e[2] >> 8), uint8_t(e[2] >> 16), uint8_t(e[2] >> 24)};
    f.insert(f.end(), raw, raw + 12);
  }
  f.insert(f.end(), {0, 0, 0, 0});
  f.insert(f.end(), jpeg.begin(), jpeg.end());
  return f;
}

// Reads a little-endian value of n bytes of a written file.
uint32_t LeAt(const Bytes& out, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint32_t(out.at(at + size_t(i))) << (8 * i);
  return v;
}

}  // namespace

TEST(TiffHandler, PagesChainsAndCycles) {
  const Bytes three = Pages(3);
  auto h = FromBytes(three);
  EXPECT_EQ(h->PageCount(), 3);
  // Written back as three chained directories ending with a zero offset, and read the same.
  const Bytes again = Written(*h);
  auto back = FromBytes(again);
  ASSERT_EQ(back->PageCount(), 3);
  EXPECT_EQ(back->Page(2)->Entries[size_t(back->FindTag(2, 273))].Blocks[0], (Bytes{21, 22}));
  EXPECT_EQ(Written(*back), again);
  // A page pointing at itself is read once; A -> B -> A ends.
  Bytes self = Pages(1);
  self[8 + 2 + 72] = 8;
  EXPECT_EQ(FromBytes(self)->PageCount(), 1);
  Bytes cycle = Pages(2);
  cycle[8 + 2 + 72 + 4 + 2 + 2 + 72] = 8;
  EXPECT_EQ(FromBytes(cycle)->PageCount(), 2);
  // Directories start on even positions.
  const Bytes one = Written(*FromBytes(Pages(1)), 0);
  EXPECT_EQ(one[4] % 2, 0);
}

TEST(TiffHandler, SetCopyAndDeleteTags) {
  auto h = FromBytes(Pages(2));
  TIETIFFTagList& page = *h->Page(0);
  h->SetTag(page, 305, std::string("abc"), ttASCII);
  TIETIFFEntry& inline3 = page.Entries.back();
  EXPECT_EQ(h->EntryCount(inline3), 4u);
  EXPECT_TRUE(inline3.Data.empty());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(inline3.Raw + 8), 4), std::string("abc\0", 4));
  h->SetTag(page, 305, std::string("abcd"), ttASCII);
  EXPECT_EQ(page.Entries.back().Data, (Bytes{'a', 'b', 'c', 'd', 0}));
  h->SetTag(page, 282, 72.5, ttRATIONAL);
  h->SortPage(0);
  EXPECT_EQ(h->GetIntegerValue(page, 256, 0), 2);
  // Copying strips copies their bytes.
  auto other = FromBytes(Pages(1));
  EXPECT_TRUE(other->CopyTag(1, h->FindTag(1, 273), 0, *h));
  EXPECT_EQ(other->Page(0)->Entries[size_t(other->FindTag(0, 273))].Blocks[0], (Bytes{11, 12}));
  EXPECT_FALSE(other->CopyTag(5, 0, 0, *h));
  // Byte orders that differ copy nothing and say so.
  Bytes mm = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0, 0, 3, 0, 0, 0, 1, 0, 5, 0, 0, 0, 0, 0, 0};
  auto big = FromBytes(mm);
  ASSERT_EQ(big->PageCount(), 1);
  EXPECT_EQ(big->GetIntegerValue(*big->Page(0), 256, 0), 5);
  EXPECT_FALSE(big->CopyTag(0, 0, 0, *h));
  h->DeleteTagAt(0, h->FindTag(0, 305));
  EXPECT_EQ(h->FindTag(0, 305), -1);
}

// An old-style JPEG page keeps its interchange data only; written back, the
// directory gets a strip offset that points at that data's SOS marker (it was
// written as 0, which sent readers to the file's header). Bytes FF DA inside a
// segment before the scan (a comment's here) are no SOS marker.
TEST(TiffHandler, OldStyleJpegPageGetsTheSosPositionAsItsStrip) {
  const struct {
    const char* name;
    Bytes jpeg;
    uint32_t sos;
  } cases[] = {
      {"plain", {0xFF, 0xD8, 0xFF, 0xDB, 0, 3, 0, 0xFF, 0xDA, 0, 2, 0x11, 0x22, 0xFF, 0xD9}, 7},
      {"FF DA inside a comment",
       {0xFF, 0xD8, 0xFF, 0xFE, 0, 6, 0xFF, 0xDA, 0xFF, 0xDA, 0xFF, 0xDA, 0, 2, 0x11, 0x22, 0xFF, 0xD9},
       10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes& jpeg = c.jpeg;
    const uint32_t entries[7][3] = {{256, 3, 2}, {257, 3, 1},        {259, 3, 6},
                                    {273, 4, kJpegAt + c.sos}, {279, 4, 8}, {513, 4, kJpegAt},
                                    {514, 4, uint32_t(jpeg.size())}};
    auto h = FromBytes(OneJpegPage(entries, jpeg));
    ASSERT_EQ(h->PageCount(), 1);
    EXPECT_EQ(h->FindTag(0, 273), -1);
    const Bytes out = Written(*h);
    const auto le = [&](size_t at, int n) {
      uint32_t v = 0;
      for (int i = 0; i < n; ++i) v |= uint32_t(out.at(at + size_t(i))) << (8 * i);
      return v;
    };
    const uint32_t ifd = le(4, 4);
    EXPECT_EQ(ifd % 2, 0u);
    uint32_t strip = 0, interchange = 0, lastTag = 0;
    for (uint32_t i = 0, n = le(ifd, 2); i < n; ++i) {
      const size_t e = ifd + 2 + 12 * i;
      const uint32_t tag = le(e, 2);
      EXPECT_GT(tag, lastTag);  // the added entry keeps the table sorted
      lastTag = tag;
      if (tag == 273) strip = le(e + 8, 4);
      if (tag == 513) interchange = le(e + 8, 4);
    }
    ASSERT_NE(interchange, 0u);
    EXPECT_EQ(Bytes(out.begin() + interchange, out.begin() + interchange + jpeg.size()), jpeg);
    EXPECT_EQ(strip, interchange + c.sos);
    EXPECT_EQ(out.at(strip), 0xFF);
    EXPECT_EQ(out.at(strip + 1), 0xDA);
  }
}

// A damaged page that names its JPEG interchange data twice gets one made-up
// strip entry, and the directory holds what its count says, its link after.
TEST(TiffHandler, RepeatedInterchangeEntriesGetOneStrip) {
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 0x11, 0xFF, 0xD9};
  const uint32_t entries[7][3] = {{256, 3, 2},       {257, 3, 1},       {259, 3, 6},
                                  {513, 4, kJpegAt}, {513, 4, kJpegAt}, {514, 4, uint32_t(jpeg.size())},
                                  {514, 4, uint32_t(jpeg.size())}};
  auto h = FromBytes(OneJpegPage(entries, jpeg));
  ASSERT_EQ(h->PageCount(), 1);
  const Bytes out = Written(*h);
  const uint32_t ifd = LeAt(out, 4, 4);
  const uint32_t n = LeAt(out, ifd, 2);
  int strips = 0;
  for (uint32_t i = 0; i < n; ++i) strips += LeAt(out, ifd + 2 + 12 * i, 2) == 273;
  EXPECT_EQ(strips, 1);
  EXPECT_EQ(LeAt(out, ifd + 2 + 12 * n, 4), 0u);  // the last page links to none
  auto again = FromBytes(out);
  ASSERT_EQ(again->PageCount(), 1);
}

// A JPEG interchange offset set as a bare value, on a page whose strips are
// gone, carries no JPEG data: no strip entry is made up for it, and the link
// to the next page lands after the entries written (two pages stay two).
TEST(TiffHandler, BareInterchangeOffsetKeepsTheChain) {
  for (int deleted : {0, 1}) {
    SCOPED_TRACE(deleted);
    auto h = FromBytes(Pages(2));
    TIETIFFTagList& page = *h->Page(0);
    if (deleted) {
      h->DeleteTagAt(0, h->FindTag(0, 273));
      h->DeleteTagAt(0, h->FindTag(0, 279));
    }
    h->SetTag(page, 513, int64_t(1234), ttLONG);
    const Bytes out = Written(*h);
    auto back = FromBytes(out);
    ASSERT_EQ(back->PageCount(), 2);
    EXPECT_NE(back->FindTag(0, 513), -1);
    EXPECT_EQ(back->FindTag(0, 273) >= 0, deleted == 0);
    EXPECT_EQ(back->Page(1)->Entries[size_t(back->FindTag(1, 273))].Blocks[0], (Bytes{11, 12}));
    EXPECT_EQ(FromBytes(Written(*back))->PageCount(), 2);
    // The page whose strips are gone seeds the editor's fuzz target.
    if (deleted) qvtest::WriteOrCheckFuzzSeeds({{"tiff_handler", "bare_interchange_offset.tif", out}});
  }
}

TEST(TiffHandler, HostileTablesEndReadingInsideTheFile) {
  Bytes f = Pages(1);
  // A strip byte count far beyond the file is cut to the bytes there.
  f[8 + 2 + 5 * 12 + 8] = 0xFF, f[8 + 2 + 5 * 12 + 9] = 0xFF;
  auto h = FromBytes(f);
  ASSERT_EQ(h->PageCount(), 1);
  EXPECT_EQ(h->Page(0)->Entries[size_t(h->FindTag(0, 273))].Blocks[0].size(), 2u);
  EXPECT_EQ(h->GetIntegerValue(*h->Page(0), 279, 0), 2);
  // Not TIFF, a cut header, an entry count past the end.
  EXPECT_FALSE(TIETIFFHandler().ReadStream(*std::make_unique<TCustomMemoryStream>("XX", 2)));
  Bytes cut = Pages(1);
  cut[8] = 0xFF;
  EXPECT_LE(FromBytes(cut)->PageCount(), 1);
}

// Files of libtiff's tiffcp (pages, big-endian, tiles, JPEG) written back by
// the editor: tiffcmp finds no difference and tiffdump the same tags.
TEST(TiffHandlerOracle, TiffcpFilesWrittenBackUnchanged) {
  if (!qvtest::HaveProgram("tiffcp") || !qvtest::HaveProgram("tiffcmp") || !qvtest::HaveProgram("convert"))
    GTEST_SKIP() << "libtiff tools or ImageMagick missing";
  qvtest::TempDir dir;
  ASSERT_EQ(qvtest::RunCommand("convert -size 40x30 gradient:red-blue -depth 8 " + dir.File("a.tif") +
                               " && convert -size 40x30 plasma:fractal -seed 3 -depth 8 " + dir.File("b.tif")),
            0);
  const std::vector<std::string> variants = {"-c lzw", "-c zip -B", "-c lzw -t -w 16 -l 16", "-c jpeg",
                                             "-c packbits -r 7"};
  for (const std::string& args : variants) {
    SCOPED_TRACE(args);
    const std::string in = dir.File("in.tif"), out = dir.File("out.tif");
    ASSERT_EQ(qvtest::RunCommand("tiffcp " + args + " " + dir.File("a.tif") + " " + dir.File("b.tif") + " " + in), 0);
    auto h = TIETIFFHandler::CreateFromFile(in);
    ASSERT_EQ(h->PageCount(), 2);
    ASSERT_TRUE(h->WriteFile(out, -1));
    // tiffcmp reads scanlines: tiled and JPEG pages are compared as plain strips.
    std::string diff, a = in, b = out;
    if (args.find("-t") != std::string::npos || args.find("jpeg") != std::string::npos) {
      a = dir.File("in_s.tif"), b = dir.File("out_s.tif");
      ASSERT_EQ(qvtest::RunCommand("tiffcp -s -c none " + in + " " + a + " && tiffcp -s -c none " + out + " " + b), 0);
    }
    EXPECT_EQ(qvtest::RunCommand("tiffcmp " + a + " " + b + " 2>&1", &diff), 0) << diff;
    std::string before, after;
    qvtest::RunCommand("tiffdump " + in + " | grep -v 'Directory\\|Magic\\|^$\\|^" + in + "' | sed 's/<.*//' | "
                       "grep -v 'StripOffsets\\|TileOffsets'", &before);
    qvtest::RunCommand("tiffdump " + out + " | grep -v 'Directory\\|Magic\\|^$\\|^" + out + "' | sed 's/<.*//' | "
                       "grep -v 'StripOffsets\\|TileOffsets'", &after);
    EXPECT_EQ(before, after);
  }
}
