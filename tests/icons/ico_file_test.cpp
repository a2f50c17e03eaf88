#include <gtest/gtest.h>

#include <algorithm>

#include "icon_png_util.h"
#include "icon_test_util.h"
#include "icons/advanced_icon.h"
#include "icons/icon_pictures.h"
#include "platform/graphics/graphics_bitmap.h"
#include "test_support.h"

using namespace icontest;

namespace {

std::unique_ptr<TSubIcon> Image(int w, int h, int bpp, uint8_t fill = 0x11) {
  const auto bits = DibImage(w, h, bpp, fill);
  TCustomMemoryStream s(bits.data(), int64_t(bits.size()));
  return TSubIcon::CreateFromBitsStream<TFileIconImage>(s);
}

std::vector<uint8_t> Saved(TAdvancedIcon& icon, bool cursor = false) {
  TMemoryStream s;
  if (cursor)
    icon.SaveCursorToStream(s);
  else
    icon.SaveToStream(s);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

bool Load(TAdvancedIcon& icon, const std::vector<uint8_t>& file) {
  TCustomMemoryStream s(file.data(), int64_t(file.size()));
  return icon.LoadFromStream(s);
}

TEST(IcoWriter, ImagesFollowTheDirectoryInListOrder) {
  TAdvancedIcon icon;
  for (int size : {48, 32, 16}) icon.Images().Add(Image(size, size, 8));
  const auto f = Saved(icon);
  EXPECT_EQ(Get16(f, 0), 0);
  EXPECT_EQ(Get16(f, 2), 1);
  EXPECT_EQ(Get16(f, 4), 3);
  size_t expect = 54;
  for (int i = 0; i < 3; ++i) {
    const size_t e = 6 + 16 * size_t(i);
    EXPECT_EQ(f[e], icon.Images()[i]->GetWidth());
    EXPECT_EQ(Get16(f, e + 4), 1);
    EXPECT_EQ(Get16(f, e + 6), 8);
    EXPECT_EQ(Get32(f, e + 8), icon.Images()[i]->BytesInRes());
    EXPECT_EQ(Get32(f, e + 12), expect);
    expect += icon.Images()[i]->BytesInRes();
  }
  EXPECT_EQ(f.size(), expect);
}

// The icon maker's result: 8-bit images first, then 32-bit ones, each from
// the largest size down, masks from alpha at 80.
TEST(IcoWriter, IconMakerResultLayout) {
  TAdvancedIcon icon;
  for (int bpp : {8, 32})
    for (int size : {48, 32, 16}) {
      TBitmap b;
      b.SetPixelFormat(bpp == 8 ? pf8bit : pf32bit);
      b.SetSize(size, size);
      icon.Images().AddBitmap(&b, nullptr, 80);
    }
  const auto f = Saved(icon);
  ASSERT_EQ(Get16(f, 4), 6);
  EXPECT_EQ(Get32(f, 6 + 12), 102u);
  const int want[6][2] = {{48, 8}, {32, 8}, {16, 8}, {48, 32}, {32, 32}, {16, 32}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(f[6 + 16 * i], want[i][0]);
    EXPECT_EQ(Get16(f, 6 + 16 * i + 6), want[i][1]);
  }
  TAdvancedIcon back;
  ASSERT_TRUE(Load(back, f));
  EXPECT_EQ(back.Count(), 6);
  EXPECT_EQ(back.Images()[3]->Bits(), icon.Images()[3]->Bits());
}

TEST(IcoWriter, EmbeddedDirectoryCountsFromItsStart) {
  TAdvancedIcon icon;
  icon.Images().Add(Image(32, 32, 4));
  icon.Images().Add(Image(16, 16, 4));
  TMemoryStream s;
  std::vector<uint8_t> lead(100, 0xEE);
  s.WriteBuffer(lead.data(), 100);
  icon.SaveToStream(s);
  EXPECT_EQ(Get32(std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()), 100 + 6 + 12), 38u);
  s.SetPosition(100);
  TAdvancedIcon back;
  back.Images().Add(Image(8, 8, 1));
  ASSERT_TRUE(back.ReadEmbeddedIcon(s));
  ASSERT_EQ(back.Count(), 3);  // appended, not cleared
  EXPECT_EQ(back.Images()[1]->Bits(), icon.Images()[0]->Bits());
  EXPECT_EQ(back.Images()[2]->Bits(), icon.Images()[1]->Bits());
}

TEST(IcoWriter, SidesOf256AreWrittenAsZeroAndReadBack) {
  TAdvancedIcon icon;
  icon.Images().Add(Image(256, 256, 32));
  const auto png = WholePng(256, 256);
  TCustomMemoryStream ps(png.data(), int64_t(png.size()));
  icon.Images().Add(TSubIcon::CreateFromBitsStream<TFileIconImage>(ps));
  const auto f = Saved(icon);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(f[6 + 16 * i], 0);
    EXPECT_EQ(f[6 + 16 * i + 1], 0);
  }
  TAdvancedIcon back;
  ASSERT_TRUE(Load(back, f));
  ASSERT_EQ(back.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(back.Images()[i]->GetWidth(), 256);
    EXPECT_EQ(back.Images()[i]->GetHeight(), 256);
  }
  EXPECT_TRUE(back.Images()[1]->HasPNGBits());
  EXPECT_EQ(back.Images()[1]->Bits(), png);
}

TEST(CurFiles, HotspotsTravelInTheEntry) {
  TAdvancedIcon cursor;
  auto im = Image(32, 32, 1);
  im->SetHotspot(5, 7);
  cursor.Images().Add(std::move(im));
  const auto f = Saved(cursor, true);
  EXPECT_EQ(Get16(f, 2), 2);
  EXPECT_EQ(Get16(f, 6 + 4), 5);
  EXPECT_EQ(Get16(f, 6 + 6), 7);
  for (bool embedded : {false, true}) {
    TAdvancedCursor back;
    TCustomMemoryStream s(f.data(), int64_t(f.size()));
    ASSERT_TRUE(embedded ? back.ReadEmbeddedCursor(s) : back.LoadCursorFromStream(s));
    ASSERT_EQ(back.Count(), 1);
    EXPECT_NE(dynamic_cast<TFileCursorImage*>(back.Images()[0]), nullptr);
    EXPECT_EQ(back.Images()[0]->HotspotX(), 5);
    EXPECT_EQ(back.Images()[0]->HotspotY(), 7);
  }
  // The icon reader takes a cursor file too, without hotspots.
  TAdvancedIcon asIcon;
  ASSERT_TRUE(Load(asIcon, f));
  EXPECT_EQ(asIcon.Images()[0]->HotspotX(), 0);
}

// A cursor file's hotspot words are whatever the file held: one whose words
// read as negative (65535, 32768) is read, and saved again, to its own bytes.
TEST(CurFiles, HotspotWordsAreWrittenAsTheyAreHeld) {
  for (const auto& [x, y] : {std::pair<uint16_t, uint16_t>{0xFFFF, 3}, {4, 0x8000}}) {
    Entry small{DibImage(16, 16, 32)}, large{DibImage(32, 32, 32)};
    large.planes = x;
    large.bitCount = y;
    const auto file = IcoFile({small, large}, 2);
    TAdvancedCursor cursor;
    TCustomMemoryStream in(file.data(), int64_t(file.size()));
    ASSERT_TRUE(cursor.LoadCursorFromStream(in));
    EXPECT_EQ(cursor.Images()[1]->HotspotX(), int16_t(x));
    EXPECT_EQ(cursor.Images()[1]->HotspotY(), int16_t(y));
    EXPECT_EQ(Saved(cursor, true), file) << x << "," << y;
  }
}

// The hotspot words of an image taken from a Mac icon hold its markers: a
// cursor of such images points at 0, 0 and is written, as CUR and in an
// animated cursor's frames.
TEST(CurFiles, MacMarkersAreWrittenAsHotspotZero) {
  TAdvancedIcon cursor;
  for (const bool hiRes : {false, true}) {
    auto im = Image(32, 32, 8);
    im->MarkAsMacImage(true);
    if (hiRes) im->MarkAsMacHiResElement(true);
    cursor.Images().Add(std::move(im));
  }
  auto plain = Image(16, 16, 8);
  plain->SetHotspot(3, 4);
  cursor.Images().Add(std::move(plain));
  const auto f = Saved(cursor, true);
  ASSERT_EQ(Get16(f, 4), 3);
  EXPECT_EQ(Get32(f, 6 + 4), 0u);
  EXPECT_EQ(Get32(f, 6 + 16 + 4), 0u);
  EXPECT_EQ(Get16(f, 6 + 32 + 4), 3);
  EXPECT_EQ(Get16(f, 6 + 32 + 6), 4);
  // The images in memory keep their marks.
  EXPECT_EQ(cursor.Images()[0]->HotspotX(), kMacImageMarker);
  EXPECT_TRUE(cursor.Images()[1]->IsMacHiResElement());
}

// In a cursor file the planes and bit-count words are the hotspot; a PNG
// image must not keep them as its depth, or saving it as an icon would write
// the hotspot into its entry (and its decoder would take 7 for the depth).
// That holds for the cursor readers and for the icon readers (the open
// dialog's path) alike.
TEST(CurFiles, PngImagesTakeTheirDepthFromThePngNotFromTheHotspot) {
  Entry e{WholePng(16, 16)};
  e.planes = 5;
  e.bitCount = 7;
  const auto f = IcoFile({e}, 2);
  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("p.cur"), f);
  for (int way = 0; way < 4; ++way) {
    TAdvancedCursor cursor;
    TCustomMemoryStream s(f.data(), int64_t(f.size()));
    const bool read = way == 0   ? cursor.ReadEmbeddedCursor(s)
                      : way == 1 ? cursor.LoadCursorFromStream(s)
                      : way == 2 ? cursor.LoadFromStream(s)
                                 : cursor.LoadFromFile(dir.File("p.cur"));
    ASSERT_TRUE(read) << way;
    ASSERT_EQ(cursor.Count(), 1) << way;
    TSubIcon* im = cursor.Images()[0];
    EXPECT_EQ(im->Head().wPlanes, 1) << way;
    EXPECT_EQ(im->Head().wBitCount, 32) << way;
    const auto asIcon = Saved(cursor);
    EXPECT_EQ(Get16(asIcon, 6 + 4), 1) << way;
    EXPECT_EQ(Get16(asIcon, 6 + 6), 32) << way;
    if (way >= 2) continue;  // the icon readers take no hotspot
    EXPECT_EQ(im->HotspotX(), 5);
    EXPECT_EQ(im->HotspotY(), 7);
    const auto asCursor = Saved(cursor, true);
    EXPECT_EQ(Get16(asCursor, 6 + 4), 5);
    EXPECT_EQ(Get16(asCursor, 6 + 6), 7);
  }
}

TEST(IcoFiles, SaveToFileRefusesEmptyIconsAndImagesWithoutBits) {
  qvtest::TempDir dir;
  TAdvancedIcon icon;
  try {
    icon.SaveToFile(dir.File("a.ico"));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No images in icon");
  }
  try {
    icon.SaveCursorToFile(dir.File("a.cur"));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No images in cursor");
  }
  icon.Images().Add(std::make_unique<TSubIcon>());
  EXPECT_THROW(icon.SaveToFile(dir.File("b.ico")), Exception);
  EXPECT_FALSE(std::filesystem::exists(dir.File("b.ico")));
  TMemoryStream empty;
  TAdvancedIcon().SaveToStream(empty);
  EXPECT_EQ(empty.Size(), 0);
}

TEST(IcoFiles, OneImageVariantIsReadAndReported) {
  // Count 1 at offset 0, the image length at 10, the DIB at 18.
  const auto dib = DibImage(16, 16, 4);
  std::vector<uint8_t> f(18, 0);
  Put16(f, 0, 1);
  Put32(f, 10, uint32_t(dib.size()));
  f.insert(f.end(), dib.begin(), dib.end());
  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("one.ico"), f);
  // Its image is taken, but it is reported as no icon file; what the icon
  // held before is gone.
  TAdvancedIcon icon;
  icon.Images().Add(Image(48, 48, 8));
  EXPECT_FALSE(icon.LoadFromFile(dir.File("one.ico")));
  ASSERT_EQ(icon.Count(), 1);
  EXPECT_EQ(icon.Images()[0]->GetDescription(), "16x16x16");
}

// Hostile and broken directories: each gives the images it can and never more.
struct HostileCase {
  const char* name;
  std::vector<uint8_t> file;
  bool result;
  int images;
  const char* reason;  // the first rule that fired, as LastRefusal names it
};
// How the case reads in the test list and in a failure.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::vector<HostileCase> HostileCases() {
  const auto a = DibImage(16, 16, 4), b = DibImage(32, 32, 8);
  std::vector<HostileCase> cases;
  auto add = [&](const char* name, std::vector<uint8_t> f, bool result, int images, const char* reason) {
    cases.push_back({name, std::move(f), result, images, reason});
  };
  const char* cut = "the directory header is cut short";
  add("empty", {}, false, 0, cut);
  add("short_header", {0, 0, 1}, false, 0, cut);
  add("bad_type", IcoFile({Entry{a}}, 3), false, 0, "a directory that is neither an icon's nor a cursor's");
  add("zero_count", IcoFile({}, 1), false, 0, "a directory without images");
  // The second entry is the first image's bytes, pointing past the end.
  add("huge_count", IcoFile({Entry{a}}, 1, 65535), true, 1, "an image starts past the end");
  {
    Entry e{a};
    e.offset = 1 << 30;
    add("offset_past_end", IcoFile({e, Entry{b}}), false, 0, "an image starts past the end");
  }
  {
    Entry second{b};
    second.offset = 10;  // inside the directory
    add("offset_into_directory", IcoFile({Entry{a}, second, Entry{b}}), true, 1, "an image starts inside the directory");
  }
  {
    Entry e{a};
    e.size = 0x7FFFFFFF;
    add("size_past_end", IcoFile({e, Entry{b}}), true, 1, "an image runs past the end");
  }
  {
    Entry e{a};
    e.size = 40;
    add("forty_bytes_skipped", IcoFile({e, Entry{b}}), true, 1, "an image too small to be one");
  }
  {
    auto cutDib = b;
    cutDib.resize(300);
    add("truncated_dib", IcoFile({Entry{cutDib}, Entry{a}}), true, 1, "colour rows missing");
  }
  {
    auto png = PngHeaderOnly(70000, 70000);
    add("png_enormous", IcoFile({Entry{png}, Entry{a}}), true, 1, "side above the limit");
    // Twenty bytes are too few for any image; a longer PNG whose header chunk
    // is broken is refused by the PNG rule.
    auto cutPng = PngHeaderOnly(16, 16);
    cutPng.resize(20);
    add("png_truncated", IcoFile({Entry{cutPng}}), false, 0, "an image too small to be one");
    auto brokenPng = PngHeaderOnly(16, 16);
    brokenPng[15] = 'X';  // "IHDX"
    add("png_header_broken", IcoFile({Entry{brokenPng}}), false, 0, "PNG header unreadable");
    // A sound header over image data that does not decode: refused when read,
    // not first when drawn.
    auto garbage = WholePng(16, 16);
    const auto idatAt = [](const std::vector<uint8_t>& p) {  // the first IDAT's data
      return size_t(std::search(p.begin(), p.end(), std::begin("IDAT"), std::end("IDAT") - 1) - p.begin()) + 4;
    };
    for (size_t i = idatAt(garbage); i < garbage.size() - 12 - 4; ++i) garbage[i] = uint8_t(0xA5 ^ i);
    add("png_garbage_idat", IcoFile({Entry{garbage}, Entry{a}}), true, 1, "PNG image data does not decode");
    auto cutIdat = WholePng(32, 32);
    cutIdat.erase(cutIdat.begin() + ptrdiff_t(idatAt(cutIdat) + 20), cutIdat.end() - 12);  // IEND kept
    add("png_idat_cut", IcoFile({Entry{cutIdat}}), false, 0, "PNG image data does not decode");
  }
  {
    auto f = IcoFile({Entry{a}, Entry{b}});
    f.resize(f.size() - 10);
    add("file_cut_in_last_image", f, true, 1, "an image runs past the end");
  }
  {
    auto deep = a;
    Put16(deep, 14, 200);
    add("depth_200", IcoFile({Entry{deep}}), false, 0, "depth without pixels");
  }
  // Entries whose spans overlap claim more bytes than the file holds, and are
  // read all the same: three over one image, each a span of its own (the mask
  // cut shorter each time); a first entry whose size runs on over the second
  // image, whose entry is read too.
  add("entries_overlapping_one_image", OverlappingSpansIco(64, 3), true, 3, "");
  add("first_entry_runs_over_the_second", OverstatedEntryIco(), true, 2, "");
  add("every_entry_runs_to_the_end", EveryEntryToTheEndIco(), true, 22, "");
  add("every_image_read", IcoFile({Entry{a}, Entry{b}}), true, 2, "");
  return cases;
}

class HostileIco : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileIco, ReadersKeepWhatIsSoundAndRaiseNothing) {
  const HostileCase& c = GetParam();
  TAdvancedIcon icon;
  EXPECT_EQ(Load(icon, c.file), c.result);
  EXPECT_EQ(icon.Count(), c.images);
  EXPECT_EQ(icon.LastRefusal(), c.reason);
  TAdvancedIcon embedded;
  TCustomMemoryStream s(c.file.data(), int64_t(c.file.size()));
  try {
    embedded.ReadEmbeddedIcon(s);
  } catch (const EReadError&) {
  }
  EXPECT_EQ(embedded.Count(), c.images);
  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("h.ico"), c.file);
  TAdvancedIcon fromFile;
  EXPECT_EQ(fromFile.LoadFromFile(dir.File("h.ico")), c.result);
  EXPECT_EQ(fromFile.Count(), c.images);
  EXPECT_EQ(fromFile.LastRefusal(), c.reason);
  // A refused stream leaves the icon empty, whatever it held before.
  if (!c.result) {
    TAdvancedIcon held;
    held.Images().Add(Image(48, 48, 8));
    EXPECT_FALSE(Load(held, c.file));
    EXPECT_EQ(held.Count(), 0);
    held.Images().Add(Image(48, 48, 8));
    EXPECT_FALSE(held.LoadFromFile(dir.File("h.ico")));
    EXPECT_EQ(held.Count(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileIco, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& p) { return std::string(p.param.name); });

TEST(CurFiles, CursorReaderRaisesTheFirstBadImage) {
  auto deep = DibImage(16, 16, 4);
  Put16(deep, 14, 200);
  const auto f = IcoFile({Entry{DibImage(8, 8, 1)}, Entry{deep}}, 2);
  TCustomMemoryStream s(f.data(), int64_t(f.size()));
  TAdvancedCursor cursor;
  try {
    cursor.LoadCursorFromStream(s);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid image");
  }
  const auto none = IcoFile({}, 2);
  TCustomMemoryStream n(none.data(), int64_t(none.size()));
  EXPECT_TRUE(cursor.LoadCursorFromStream(n));
  EXPECT_EQ(cursor.Count(), 0);
}

}  // namespace

namespace {

// A load and save of an unchanged file gives its bytes back: icons of every
// depth, one with a PNG image, and a cursor, as this writer wrote them (the
// test builder leaves entry fields such as the colour count at 0, which the
// writer fills from the image).
TEST(IcoFiles, LoadAndSaveGiveTheSameBytes) {
  std::vector<uint8_t> png;
  {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(16, 16);
    auto bits = DibImage(16, 16, 32);
    TCustomMemoryStream s(bits.data(), int64_t(bits.size()));
    auto im = TSubIcon::CreateFromBitsStream<TFileIconImage>(s);
    im->SetStoreAsPNG(true);
    TAdvancedIcon icon;
    icon.Images().Add(std::move(im));
    png = Saved(icon);
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool cursor;
  } cases[] = {
      {"depths", IcoFile({Entry{DibImage(16, 16, 1)}, Entry{DibImage(16, 16, 4)}, Entry{DibImage(32, 32, 8)},
                          Entry{DibImage(32, 32, 24)}, Entry{DibImage(48, 48, 32)}}),
       false},
      {"png", png, false},
      {"cursor", IcoFile({{DibImage(32, 32, 1), 0, 0, 3, 4}}, 2), true},
  };
  auto resaved = [](const std::vector<uint8_t>& file, bool cursor) {
    TAdvancedIcon icon;
    TCustomMemoryStream s(file.data(), int64_t(file.size()));
    EXPECT_TRUE(cursor ? icon.LoadCursorFromStream(s) : icon.LoadFromStream(s));
    return Saved(icon, cursor);
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> written = resaved(c.file, c.cursor);
    EXPECT_EQ(written.size(), c.file.size()) << c.name;
    EXPECT_EQ(resaved(written, c.cursor), written) << c.name;
  }
}

}  // namespace

namespace {

// A load of file by the icon or the cursor reader, and the kilobytes by which
// it raised the peak of resident memory (-1 where that cannot be measured).
struct TMeasuredLoad {
  std::unique_ptr<TAdvancedIcon> icon;
  bool result = false;
  bool raised = false;  // an image refused by the cursor reader, which raises it
  long grewKb = -1;
};

TMeasuredLoad MeasuredLoad(const std::vector<uint8_t>& file, bool cursor) {
  TMeasuredLoad m;
  m.icon = cursor ? std::make_unique<TAdvancedCursor>() : std::make_unique<TAdvancedIcon>();
  m.grewKb = PeakGrowthKb([&] {
    TCustomMemoryStream s(file.data(), int64_t(file.size()));
    try {
      m.result = cursor ? m.icon->LoadCursorFromStream(s) : m.icon->LoadFromStream(s);
    } catch (const EIconImageRefused&) {
      m.raised = true;
    }
  });
  return m;
}

// A file of 2,048 entries that all name one 256 x 256 image (303 KB) once took
// 563 MB to load: every entry copied the image. Entries that name the same
// bytes now share them, so the load stays near one image, and a save writes
// them once, giving the file back.
TEST(IcoFiles, EntriesNamingOneImageShareItsBytes) {
  const auto file = SharedImageIco(256, 2048);
  const long imageKb = long(256 * 256 * 4 + 256 * 256 / 8) / 1024;
  const long boundKb = 16 * imageKb * icontest::kSanitizerMemorySlack;
  for (const bool cursor : {false, true}) {
    SCOPED_TRACE(cursor ? "cursor reader" : "icon reader");
    const TMeasuredLoad load = MeasuredLoad(file, cursor);
    EXPECT_TRUE(load.result);
    const long grew = load.grewKb;
    TAdvancedIcon* icon = load.icon.get();
    if (grew < 0) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    ASSERT_LT(grew, boundKb) << "kilobytes taken by the load; one image is " << imageKb;
    ASSERT_EQ(icon->Count(), 2048);
    for (int i = 1; i < icon->Count(); ++i)
      ASSERT_EQ(icon->Images()[i]->Bits().data(), icon->Images()[0]->Bits().data()) << i;
    EXPECT_EQ(icon->Images()[2047]->GetWidth(), 256);
    if (!cursor) {
      EXPECT_EQ(Saved(*icon), file);
    }
    // A copy shares them too.
    TAdvancedIcon copy;
    copy.Assign(icon);
    EXPECT_EQ(copy.Images()[5]->Bits().data(), icon->Images()[0]->Bits().data());
  }
}

// Entries that each name a span of their own over one image are read until
// the bytes taken reach a small multiple of the file: 2,048 spans over one
// 256 x 256 image (299 KB) would take 545 MB. The icon reader keeps what it
// read and says why it stopped; the cursor reader raises.
TEST(IcoFiles, OverlappingSpansStayWithinAMultipleOfTheData) {
  const auto file = OverlappingSpansIco(256, 2048);
  const long fileKb = long(file.size()) / 1024;
  const long boundKb = 32 * fileKb * icontest::kSanitizerMemorySlack;
  for (const bool cursor : {false, true}) {
    SCOPED_TRACE(cursor ? "cursor reader" : "icon reader");
    const TMeasuredLoad load = MeasuredLoad(file, cursor);
    EXPECT_EQ(load.raised, cursor);
    if (!cursor) {
      EXPECT_TRUE(load.result);
      EXPECT_GE(load.icon->Count(), 16) << "a sound file's overlapping spans are read";
      EXPECT_LT(load.icon->Count(), 2048);
      EXPECT_EQ(load.icon->LastRefusal(), "the images claim more bytes than the data holds");
    }
    if (load.grewKb < 0) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    EXPECT_LT(load.grewKb, boundKb) << "kilobytes taken by the load; the file is " << fileKb;
  }
}

// Entries whose sizes all run to the end of the data hold their images' own
// bytes (a DIB's parts, a PNG stream to its end chunk): 22 images take what
// the file holds, not 16 times it, and each entry is saved with its image's
// size.
TEST(IcoFiles, EntriesStatingSizesToTheEndHoldTheirImagesOwnBytes) {
  std::vector<std::vector<uint8_t>> withPngs = ManySizedDibs();
  for (size_t i = 0; i < 7; ++i) withPngs[i] = WholePng(16 + 8 * int(i), 16 + 8 * int(i));
  for (const auto& images : {ManySizedDibs(), withPngs}) {
    const auto file = EveryEntryToTheEnd(images);
    TAdvancedIcon icon;
    ASSERT_TRUE(Load(icon, file));
    ASSERT_EQ(icon.Count(), int(images.size())) << icon.LastRefusal();
    size_t held = 0;
    for (int i = 0; i < icon.Count(); ++i) {
      EXPECT_EQ(icon.Images()[i]->Bits(), images[size_t(i)]) << i;
      held += icon.Images()[i]->Bits().size();
    }
    EXPECT_LT(held, file.size());
  }
}

// Compressing images that share their bytes compresses them once: the PNG
// stream is written once for all the entries.
TEST(IcoFiles, SharedImagesAreCompressedAndWrittenOnce) {
  const auto file = SharedImageIco(32, 300);
  TAdvancedIcon icon;
  ASSERT_TRUE(Load(icon, file));
  for (int i = 0; i < icon.Count(); ++i) icon.Images()[i]->SetStoreAsPNG(true);
  const auto written = Saved(icon);
  ASSERT_EQ(Get16(written, 4), 300);
  const uint32_t offset = Get32(written, 6 + 12), length = Get32(written, 6 + 8);
  for (int i = 1; i < 300; ++i) EXPECT_EQ(Get32(written, 6 + 16 * size_t(i) + 12), offset) << i;
  EXPECT_EQ(written.size(), 6 + 16 * 300 + size_t(length));
  TAdvancedIcon back;
  ASSERT_TRUE(Load(back, written));
  EXPECT_TRUE(back.Images()[299]->HasPNGBits());
}

}  // namespace

namespace {

// The reads a reader makes of a directory's images: by the icon model
// (picture false) or the icon picture.
int64_t ImageReads(const std::vector<uint8_t>& file, int64_t dataAt, bool picture) {
  TCountingStream s(file, dataAt);
  if (picture) {
    TExIcon icon;
    try {
      icon.LoadFromStream(s);
    } catch (const Exception&) {
    }
  } else {
    TAdvancedIcon icon;
    icon.LoadFromStream(s);
  }
  return s.Reads();
}

// 65,535 entries that name one PNG under as many sizes, the PNG 4,096 chunks
// long (its header, 4,094 empty chunks, its end): each entry walked the
// chunks again, a read for each, and a span the budget refused was walked
// again by every later entry naming it (the 1.1 MB file held the picture's
// reader for seconds and the model's for longer). The image's place is
// looked at once now, through a window of the stream read a block at a time,
// so the image reads stay within a small multiple of those of the same
// directory over a plain bitmap.
TEST(IcoFiles, OneImageUnderManySizesIsLookedAtOnce) {
  const int n = 65535;
  const int64_t dataAt = 6 + 16 * int64_t(n);
  const auto hostile = OneImageManySizesIco(PngOfEmptyChunks(16, 4094), 16, n);
  const auto twin = OneImageManySizesIco(DibImage(16, 16, 32), 16, n);
  for (const bool picture : {false, true}) {
    SCOPED_TRACE(picture ? "icon picture" : "icon model");
    const int64_t twinReads = ImageReads(twin, dataAt, picture);
    ASSERT_GT(twinReads, 0);
    const int64_t hostileReads = ImageReads(hostile, dataAt, picture);
    EXPECT_LE(hostileReads, 4 * twinReads) << "over the plain bitmap: " << twinReads;
  }
}

// The requests for the stream's size a read of a directory of 2,000 images
// makes, by the icon model (picture false) or the icon picture. Each image
// asked twice or more (three seeks each of a file stream: a full directory
// took seconds); the size is asked a few times for the whole directory now.
TEST(IcoFiles, DirectoryAsksItsStreamsSizeAFewTimes) {
  std::vector<Entry> entries;
  for (int i = 0; i < 2000; ++i) entries.push_back(Entry{DibImage(1, 1, 1, uint8_t(i))});
  const auto file = IcoFile(entries);
  for (const bool picture : {false, true}) {
    SCOPED_TRACE(picture ? "icon picture" : "icon model");
    TCountingStream s(file);
    if (picture) {
      TExIcon icon;
      icon.LoadFromStream(s);
      EXPECT_EQ(icon.ImageCount(), 2000);
    } else {
      TAdvancedIcon icon;
      ASSERT_TRUE(icon.LoadFromStream(s));
      EXPECT_EQ(icon.Count(), 2000);
    }
    EXPECT_LE(s.Sizes(), 8);
  }
}

}  // namespace
