// The DICOM reader on files laid out by the tests: the element walk, the
// picture description, native, RLE and lossless JPEG pixel data, frames, the
// value mapping and hostile tables.
#include "imaging/special/dicom/dicom_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include "platform/rtl/streams.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include <charls/charls.h>
#include <zlib.h>

#include "base/jpeg_segments.h"
#include "libav_log.h"
#include "imaging/core/ie_memory.h"
#include "imaging/core/ie_startup.h"
#include "imaging/formats/jpeg_filter.h"
#include "imaging/io/dicom_tags.h"
#include "imaging/special/dicom/dicom_dictionary.h"
#include "imaging/special/jpeg2000/j2000_filter.h"
#include "fuzz_seeds.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/imaging/special/dicom/dicom_test_util.h"
#include "tests/imaging/special/dicom/lossless_jpeg_writer.h"

namespace {

using qvtest::Bytes;
using qvtest::TDicomRead;
using qvtest::TDicomWriter;

constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";
constexpr const char* kImplicitLE = "1.2.840.10008.1.2";
constexpr const char* kExplicitBE = "1.2.840.10008.1.2.2";
constexpr const char* kRLE = "1.2.840.10008.1.2.5";
constexpr const char* kLossless = "1.2.840.10008.1.2.4.70";
constexpr const char* kDeflated = "1.2.840.10008.1.2.1.99";
constexpr const char* kJpegLS = "1.2.840.10008.1.2.4.80";

// Deflates the bytes: raw (window bits -15) or with the zlib wrapper (15).
Bytes Deflate(const Bytes& in, int windowBits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, uLong(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

Bytes Words(const std::vector<uint16_t>& w, bool big = false) {
  Bytes b;
  for (uint16_t v : w) {
    if (big) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  }
  return b;
}

// The library's memory limit for one test's reads (-1 the default).
class TMemoryLimit {
 public:
  explicit TMemoryLimit(int64_t limit) { MemoryLimitOverride = limit; }
  ~TMemoryLimit() { MemoryLimitOverride = FSaved; }
  TMemoryLimit(const TMemoryLimit&) = delete;
  TMemoryLimit& operator=(const TMemoryLimit&) = delete;

 private:
  int64_t FSaved = MemoryLimitOverride;
};

std::vector<int> Row16(TIEBitmap& b, int y) {
  std::vector<int> v;
  for (int x = 0; x < b.Width(); ++x) v.push_back(b.GetPixel16(x, y));
  return v;
}

TEST(DICOMDictionary, PinnedRowsOrderAndLookups) {
  const struct {
    uint16_t group, element;
    const char* vr;
  } pinned[] = {
      {0x0002, 0x0010, "UI"}, {0x0028, 0x0002, "US"}, {0x0028, 0x0004, "CS"}, {0x0028, 0x0006, "US"},
      {0x0028, 0x0008, "IS"}, {0x0028, 0x0010, "US"}, {0x0028, 0x0011, "US"}, {0x0028, 0x0100, "US"},
      {0x0028, 0x0101, "US"}, {0x0028, 0x0103, "US"}, {0x0028, 0x1050, "DS"}, {0x0028, 0x1051, "DS"},
      {0x0028, 0x1052, "DS"}, {0x0028, 0x1053, "DS"}, {0x0028, 0x1201, "OW"}, {0x0028, 0x1202, "OW"},
      {0x0028, 0x1203, "OW"}, {0x7FE0, 0x0010, "xs"}, {0xFFFE, 0xE000, "!!"}, {0xFFFE, 0xE00D, "!!"},
      {0xFFFE, 0xE0DD, "!!"}, {0xFFFF, 0xFFFF, "xs"},
      // Repeating overlay groups read as the first; unknown elements as "xs".
      {0x6002, 0x0010, "US"}, {0x6000, 0x3000, "xs"}, {0x0009, 0x0010, "xs"}, {0x0028, 0x0106, "xs"},
      {0x0000, 0x0000, "UL"},
  };
  for (const auto& p : pinned) EXPECT_EQ(DICOMElementVR(p.group, p.element), p.vr) << std::hex << p.group << "," << p.element;
  const TDICOMDictionaryEntry* d = DICOMDictionary();
  for (size_t i = 1; i < DICOMDictionarySize(); ++i)
    ASSERT_LT(uint32_t(d[i - 1].Group) << 16 | d[i - 1].Element, uint32_t(d[i].Group) << 16 | d[i].Element) << i;
}

TEST(DICOMReader, ProbeNeedsDicmAt128AndKeepsThePosition) {
  const Bytes file = TDicomWriter(kExplicitLE).Data();
  TMemoryStream s;
  s.WriteBuffer(file.data(), int64_t(file.size()));
  s.SetPosition(0);
  EXPECT_TRUE(IsDICOMStream(s));
  EXPECT_EQ(s.Position(), 0);
  s.SetPosition(1);
  EXPECT_FALSE(IsDICOMStream(s));
  EXPECT_EQ(s.Position(), 1);
}

// A 3 x 2 picture of 16-bit samples in each of the encodings.
TEST(DICOMReader, NativeSixteenBitInEveryEncoding) {
  const std::vector<uint16_t> samples = {0, 100, 200, 300, 400, 4095};
  for (const char* ts : {kExplicitLE, kImplicitLE, kExplicitBE}) {
    SCOPED_TRACE(ts);
    const bool big = std::string(ts) == kExplicitBE;
    TDicomWriter w(ts);
    w.Text(0x10, 0x10, "PN", "Doe^John").Picture(3, 2, 16, 12, "MONOCHROME2");
    w.Element(0x7FE0, 0x0010, "OW", Words(samples, big));
    TDicomRead r;
    r.params->DicomRange = 1;  // keep the stored values
    qvtest::ReadDicomBytes(w.Data(), r);
    ASSERT_FALSE(r.abort) << r.Refusal();
    ASSERT_EQ(r.bitmap->PixelFormat(), ie16g);
    EXPECT_EQ(Row16(*r.bitmap, 0), (std::vector<int>{0, 100, 200}));
    EXPECT_EQ(Row16(*r.bitmap, 1), (std::vector<int>{300, 400, 4095}));
    EXPECT_EQ(r.params->Width, 3);
    EXPECT_EQ(r.params->Height, 2);
    EXPECT_EQ(r.params->BitsPerSample, 12);
    const TIEDICOMTags& tags = *r.params->DicomTags;
    ASSERT_GE(tags.Count(), 3);
    EXPECT_EQ(tags.Tag(1).Group, 0x10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tags.Tag(1).Data.data())), "Doe^John");
    EXPECT_EQ(std::string(tags.Tag(1).VR, 2), "PN");
    EXPECT_EQ(tags.Tag(tags.Count() - 1).Group, 0x7FE0);
  }
}

TEST(DICOMReader, ParamsOnlyFillsTheFieldsAndLeavesTheBitmap) {
  TDicomWriter w(kExplicitLE);
  w.Picture(3, 2, 8, 8, "MONOCHROME2").Text(0x28, 0x0008, "IS", "4 ");
  w.Element(0x7FE0, 0x0010, "OB", Bytes(24, 7));
  TDicomRead r;
  r.bitmap->Allocate(5, 5, ie24RGB);
  qvtest::ReadDicomBytes(w.Data(), r, true);
  EXPECT_FALSE(r.abort);
  EXPECT_EQ(r.params->Width, 3);
  EXPECT_EQ(r.params->ImageCount, 4);
  EXPECT_EQ(r.bitmap->Width(), 5);
}

TEST(DICOMReader, FramesOfNativeData) {
  // Three frames of 2 x 1 bytes; an index past the last reads the last.
  TDicomWriter w(kExplicitLE);
  w.Picture(2, 1, 8, 8, "MONOCHROME2").Text(0x28, 0x0008, "IS", "3");
  w.Element(0x7FE0, 0x0010, "OB", {1, 2, 3, 4, 5, 6});
  for (int index : {0, 1, 2, 7}) {
    TDicomRead r;
    r.params->ImageIndex = index;
    qvtest::ReadDicomBytes(w.Data(), r);
    ASSERT_FALSE(r.abort) << r.Refusal();
    const int k = std::min(index, 2);
    EXPECT_EQ(r.bitmap->GetPixel8(0, 0), 1 + 2 * k) << index;
    EXPECT_EQ(r.bitmap->GetPixel8(1, 0), 2 + 2 * k) << index;
  }
}

TEST(DICOMReader, PackedTwelveBitSamples) {
  TDicomWriter w(kExplicitLE);
  w.Picture(2, 1, 12, 12, "MONOCHROME2");
  w.Element(0x7FE0, 0x0010, "OB", {0x01, 0x23, 0x45, 0x00});
  TDicomRead r;
  r.params->DicomRange = 1;
  qvtest::ReadDicomBytes(w.Data(), r);
  ASSERT_FALSE(r.abort) << r.Refusal();
  EXPECT_EQ(Row16(*r.bitmap, 0), (std::vector<int>{0x301, 0x452}));
}

TEST(DICOMReader, WindowAndRescaleMapping) {
  // CT numbers through slope 1, intercept -1024; a window centred at 0 (the
  // water window that was once dropped) of width 101.
  TDicomWriter w(kExplicitLE);
  w.Picture(5, 1, 16, 16, "MONOCHROME2");
  w.Text(0x28, 0x1050, "DS", "0").Text(0x28, 0x1051, "DS", "101").Text(0x28, 0x1052, "DS", "-1024").Text(0x28, 0x1053, "DS", "1");
  w.Element(0x7FE0, 0x0010, "OW", Words({0, 974, 1024, 1074, 2000}));
  TDicomRead r;
  qvtest::ReadDicomBytes(w.Data(), r);
  ASSERT_FALSE(r.abort) << r.Refusal();
  // Bounds trunc(-50.5) = -50 and trunc(49.5) = 49: v <= -50 -> 0, v >= 49 ->
  // 65535, else ((v + 0.5) / 100 + 0.5) * 65535.
  EXPECT_EQ(Row16(*r.bitmap, 0), (std::vector<int>{0, 0, 33095, 65535, 65535}));

  // Width 1 thresholds at c - 0.5.
  TDicomWriter one(kExplicitLE);
  one.Picture(3, 1, 16, 16, "MONOCHROME2").Text(0x28, 0x1050, "DS", "10").Text(0x28, 0x1051, "DS", "1");
  one.Element(0x7FE0, 0x0010, "OW", Words({9, 10, 11}));
  TDicomRead r1;
  qvtest::ReadDicomBytes(one.Data(), r1);
  ASSERT_FALSE(r1.abort) << r1.Refusal();
  EXPECT_EQ(Row16(*r1.bitmap, 0), (std::vector<int>{0, 65535, 65535}));

  // Without a window (width 0 is none) the values stretch over the range;
  // range mode 1 keeps them and records the offset that made them positive.
  for (uint8_t mode : {0, 1}) {
    TDicomWriter s(kExplicitLE);
    s.Picture(3, 1, 16, 16, "MONOCHROME2", 1, 1).Text(0x28, 0x1050, "DS", "5").Text(0x28, 0x1051, "DS", "0");
    // The negative value comes second: the offset is taken from all values
    // before any is stored.
    s.Element(0x7FE0, 0x0010, "OW", Words({0, uint16_t(-100), 300}));
    TDicomRead rs;
    rs.params->DicomRange = mode;
    qvtest::ReadDicomBytes(s.Data(), rs);
    ASSERT_FALSE(rs.abort) << rs.Refusal();
    if (mode == 0) {
      EXPECT_EQ(Row16(*rs.bitmap, 0), (std::vector<int>{16383, 0, 65535}));
    } else {
      EXPECT_EQ(Row16(*rs.bitmap, 0), (std::vector<int>{100, 0, 400}));
      EXPECT_EQ(rs.params->DicomValueOffset, 100);
      EXPECT_EQ(rs.bitmap->RangeMin(), 0);
      EXPECT_EQ(rs.bitmap->RangeMax(), 400);
    }
  }
}

TEST(DICOMReader, MonochromeOneInvertsAndMirrorsTheRange) {
  TDicomWriter w(kExplicitLE);
  w.Picture(2, 1, 16, 16, "MONOCHROME1").Text(0x28, 0x1050, "DS", "100").Text(0x28, 0x1051, "DS", "50");
  w.Element(0x7FE0, 0x0010, "OW", Words({10, 1000}));
  TDicomRead r;
  r.params->DicomRange = 1;
  qvtest::ReadDicomBytes(w.Data(), r);
  ASSERT_FALSE(r.abort) << r.Refusal();
  EXPECT_EQ(Row16(*r.bitmap, 0), (std::vector<int>{65535 - 10, 65535 - 1000}));
  EXPECT_EQ(r.bitmap->RangeMin(), 65535 - 125);
  EXPECT_EQ(r.bitmap->RangeMax(), 65535 - 75);
}

TEST(DICOMReader, ShortPaletteReadsMissingEntriesAsZero) {
  TDicomWriter w(kExplicitLE);
  w.Picture(4, 1, 8, 8, "PALETTE COLOR");
  w.Words(0x28, 0x1201, "OW", {0xFFFF, 0x0000, 0x8080});
  w.Words(0x28, 0x1202, "OW", {0x0000, 0xFFFF, 0x8080});
  w.Words(0x28, 0x1203, "OW", {0x0000, 0x0000, 0x8080});
  w.Element(0x7FE0, 0x0010, "OB", {0, 1, 2, 200});
  TDicomRead r;
  qvtest::ReadDicomBytes(w.Data(), r);
  ASSERT_FALSE(r.abort) << r.Refusal();
  ASSERT_EQ(r.bitmap->PixelFormat(), ie24RGB);
  EXPECT_EQ(r.bitmap->GetPixelRGB(0, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(r.bitmap->GetPixelRGB(1, 0), (TRGB{0, 255, 0}));
  EXPECT_EQ(r.bitmap->GetPixelRGB(2, 0), (TRGB{128, 128, 128}));
  EXPECT_EQ(r.bitmap->GetPixelRGB(3, 0), (TRGB{0, 0, 0}));
}

TEST(DICOMReader, ElementsInsideSequencesOnlyJoinTheList) {
  // An icon image sequence of undefined length holds a smaller picture of
  // its own; the image's description and pixels stay the outer ones.
  TDicomWriter w(kExplicitLE);
  w.Picture(2, 1, 8, 8, "MONOCHROME2");
  w.Undefined(0x0088, 0x0200, "SQ").Item();
  w.Picture(1, 1, 8, 8, "MONOCHROME1").Element(0x7FE0, 0x0010, "OB", {9, 9});
  w.ItemEnd().SequenceEnd();
  w.Element(0x7FE0, 0x0010, "OB", {10, 20});
  TDicomRead r;
  qvtest::ReadDicomBytes(w.Data(), r);
  ASSERT_FALSE(r.abort) << r.Refusal();
  ASSERT_EQ(r.bitmap->Width(), 2);
  EXPECT_EQ(r.bitmap->GetPixel8(0, 0), 10);
  EXPECT_EQ(r.bitmap->GetPixel8(1, 0), 20);
  // The nested elements are listed.
  int pixelData = 0;
  for (int i = 0; i < r.params->DicomTags->Count(); ++i) pixelData += r.params->DicomTags->Tag(i).Group == 0x7FE0;
  EXPECT_EQ(pixelData, 2);
}

TEST(DICOMReader, JfifLookingPixelDataIsTakenOnlyWhenNothingElseFollows) {
  TDicomWriter w(kExplicitLE);
  w.Picture(2, 1, 8, 8, "MONOCHROME2");
  w.Element(0x7FE0, 0x0010, "OB", {0xFF, 0xD8, 0xFF, 0xE0});
  w.Element(0x7FE0, 0x0010, "OB", {3, 4});
  TDicomRead r;
  qvtest::ReadDicomBytes(w.Data(), r);
  ASSERT_FALSE(r.abort) << r.Refusal();
  EXPECT_EQ(r.bitmap->GetPixel8(1, 0), 4);
}

TEST(DICOMReader, RunLengthEncodedPictures) {
  // Grey 8-bit (kept, as native data), 16-bit (high then low bytes), RGB and YBR_FULL.
  {
    TDicomWriter w(kRLE);
    w.Picture(4, 1, 8, 8, "MONOCHROME2").Encapsulated({qvtest::RleFrame({{0, 50, 50, 100}})});
    TDicomRead r;
    qvtest::ReadDicomBytes(w.Data(), r);
    ASSERT_FALSE(r.abort) << r.Refusal();
    EXPECT_EQ(r.bitmap->GetPixel8(1, 0), 50);
    EXPECT_EQ(r.bitmap->GetPixel8(3, 0), 100);
  }
  {
    TDicomWriter w(kRLE);
    w.Picture(2, 1, 16, 16, "MONOCHROME2").Encapsulated({qvtest::RleFrame({{0x12, 0xAB}, {0x34, 0xCD}})});
    TDicomRead r;
    r.params->DicomRange = 1;
    qvtest::ReadDicomBytes(w.Data(), r);
    ASSERT_FALSE(r.abort) << r.Refusal();
    EXPECT_EQ(Row16(*r.bitmap, 0), (std::vector<int>{0x1234, 0xABCD}));
  }
  for (const char* photometric : {"RGB", "YBR_FULL"}) {
    TDicomWriter w(kRLE);
    w.Picture(2, 1, 8, 8, photometric, 3).Encapsulated({qvtest::RleFrame({{255, 0}, {0, 0}, {0, 255}})});
    if (std::string(photometric) == "YBR_FULL")
      w = TDicomWriter(kRLE), w.Picture(2, 1, 8, 8, photometric, 3).Encapsulated({qvtest::RleFrame({{76, 29}, {85, 255}, {255, 107}})});
    TDicomRead r;
    qvtest::ReadDicomBytes(w.Data(), r);
    ASSERT_FALSE(r.abort) << r.Refusal();
    const TRGB red = r.bitmap->GetPixelRGB(0, 0), blue = r.bitmap->GetPixelRGB(1, 0);
    EXPECT_GE(red.r, 250) << photometric;
    EXPECT_LE(red.b, 5) << photometric;
    EXPECT_GE(blue.b, 250) << photometric;
    EXPECT_LE(blue.r, 5) << photometric;
  }
  {
    // All values 0 stay 0.
    TDicomWriter w(kRLE);
    w.Picture(4, 1, 8, 8, "MONOCHROME2").Encapsulated({qvtest::RleFrame({{0, 0, 0, 0}})});
    TDicomRead r;
    qvtest::ReadDicomBytes(w.Data(), r);
    ASSERT_FALSE(r.abort) << r.Refusal();
    for (int x = 0; x < 4; ++x) EXPECT_EQ(r.bitmap->GetPixel8(x, 0), 0);
  }
  {
    // Runs that claim more than the picture holds stop at its end.
    Bytes frame = qvtest::RleFrame({{1, 2}});
    frame.resize(64);
    frame.insert(frame.end(), {uint8_t(-127), 9, uint8_t(-127), 9, 0x7F, 1});
    TDicomWriter w(kRLE);
    w.Picture(2, 1, 8, 8, "MONOCHROME2").Encapsulated({frame});
    TDicomRead r;
    r.params->DicomRange = 1;
    qvtest::ReadDicomBytes(w.Data(), r);
    ASSERT_FALSE(r.abort) << r.Refusal();
    EXPECT_EQ(r.bitmap->GetPixel8(1, 0), 9);
  }
}

// 8-bit grey follows one rule whatever holds it: a rescale applies (its values
// past 255 go to 16 bits instead of wrapping), a window applies in range
// mode 0, and without either the stored values are kept.
TEST(DICOMReader, EightBitGreyFollowsOneRuleInEveryTransferSyntax) {
  const std::vector<uint16_t> stored = {0, 50, 200};
  struct TCase {
    const char* name;
    const char* slope;
    const char* intercept;
    const char* centre;
    const char* width;
    uint8_t range;
    TIEBitmapFormat format;
    std::vector<int> expected;
  } cases[] = {
      {"rescaled past 255", "2", "100", nullptr, nullptr, 1, ie16g, {100, 200, 500}},
      {"rescaled below 0", "1", "-50", nullptr, nullptr, 1, ie16g, {0, 50, 200}},
      {"windowed", nullptr, nullptr, "50", "101", 0, ie8g, {0, 128, 255}},
      {"kept", nullptr, nullptr, nullptr, nullptr, 0, ie8g, {0, 50, 200}},
  };
  for (const TCase& c : cases)
    for (const char* syntax : {kExplicitLE, kRLE, kLossless}) {
      SCOPED_TRACE(std::string(c.name) + " in " + syntax);
      TDicomWriter w(syntax);
      w.Picture(3, 1, 8, 8, "MONOCHROME2");
      if (c.slope) w.Text(0x28, 0x1052, "DS", c.intercept).Text(0x28, 0x1053, "DS", c.slope);
      if (c.centre) w.Text(0x28, 0x1050, "DS", c.centre).Text(0x28, 0x1051, "DS", c.width);
      const Bytes bytes(stored.begin(), stored.end());
      if (syntax == kExplicitLE) w.Element(0x7FE0, 0x0010, "OB", {0, 50, 200, 0});
      else if (syntax == kRLE) w.Encapsulated({qvtest::RleFrame({bytes})});
      else {
        Bytes frame = qvtest::WriteLosslessJpeg(stored, {3, 1, 1, 8, 1, 0, 0, false});
        if (frame.size() % 2) frame.push_back(0);
        w.Encapsulated({frame});
      }
      TDicomRead r;
      r.params->DicomRange = c.range;
      qvtest::ReadDicomBytes(w.Data(), r);
      ASSERT_FALSE(r.abort) << r.Refusal();
      ASSERT_EQ(r.bitmap->PixelFormat(), c.format);
      std::vector<int> got;
      for (int x = 0; x < 3; ++x) got.push_back(c.format == ie16g ? r.bitmap->GetPixel16(x, 0) : r.bitmap->GetPixel8(x, 0));
      EXPECT_EQ(got, c.expected);
    }
}

// The data set after group 2 is one deflate stream: raw as the standard has
// it, or zlib-wrapped as some writers make it. A stream that breaks off or is
// damaged is refused and leaves the bitmap.
TEST(DICOMReader, DeflatedDataSets) {
  TDicomWriter w(kDeflated);
  const size_t metaEnd = w.Data().size();
  w.Picture(3, 2, 16, 12, "MONOCHROME2").Element(0x7FE0, 0x0010, "OW", Words({1, 2, 3, 400, 500, 4095}));
  const Bytes plain = w.Data();
  const Bytes meta(plain.begin(), plain.begin() + ptrdiff_t(metaEnd)), dataSet(plain.begin() + ptrdiff_t(metaEnd), plain.end());
  for (int windowBits : {-15, 15}) {
    SCOPED_TRACE(windowBits);
    Bytes file = meta;
    const Bytes packed = Deflate(dataSet, windowBits);
    file.insert(file.end(), packed.begin(), packed.end());
    TDicomRead r;
    r.params->DicomRange = 1;
    qvtest::ReadDicomBytes(file, r);
    ASSERT_FALSE(r.abort) << r.Refusal();
    EXPECT_EQ(Row16(*r.bitmap, 0), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Row16(*r.bitmap, 1), (std::vector<int>{400, 500, 4095}));

    Bytes cut = meta;
    cut.insert(cut.end(), packed.begin(), packed.begin() + ptrdiff_t(packed.size() / 2));
    Bytes damaged = file;
    for (size_t i = metaEnd + 2; i < damaged.size(); i += 3) damaged[i] ^= 0x5A;
    for (const Bytes* hostile : {&cut, &damaged}) {
      TDicomRead h;
      h.bitmap->Allocate(2, 2, ie8g);
      qvtest::ReadDicomBytes(*hostile, h);
      EXPECT_TRUE(h.abort);
      EXPECT_EQ(h.bitmap->Width(), 2);
    }
  }
}

// A deflate bomb: 6 MiB of zeros in a few kilobytes (within deflate's own
// ratio) stops at the memory limit with its reason, leaving the bitmap; under
// a limit that holds it the same file reads.
TEST(DICOMReader, DeflateBombStopsAtTheMemoryLimit) {
  TDicomWriter w(kDeflated);
  const size_t metaEnd = w.Data().size();
  w.Picture(4, 4, 8, 8, "MONOCHROME2").Element(0x0009, 0x1010, "OB", Bytes(6 << 20, 0));
  w.Element(0x7FE0, 0x0010, "OB", Bytes(16, 7));
  const Bytes plain = w.Data();
  Bytes file(plain.begin(), plain.begin() + ptrdiff_t(metaEnd));
  const Bytes packed = Deflate(Bytes(plain.begin() + ptrdiff_t(metaEnd), plain.end()), -15);
  ASSERT_LT(packed.size(), size_t(64 << 10));
  file.insert(file.end(), packed.begin(), packed.end());
  for (int64_t limit : {int64_t(1) << 20, int64_t(16) << 20}) {
    SCOPED_TRACE(limit);
    const TMemoryLimit scoped(limit);
    TDicomRead r;
    r.bitmap->Allocate(2, 2, ie8g);
    qvtest::ReadDicomBytes(file, r);
    if (limit < (6 << 20)) {
      EXPECT_TRUE(r.abort);
      EXPECT_EQ(r.Refusal(), "a deflated data set larger than the memory limit");
      EXPECT_EQ(r.bitmap->Width(), 2);
    } else {
      ASSERT_FALSE(r.abort) << r.Refusal();
      EXPECT_EQ(r.bitmap->Width(), 4);
      EXPECT_EQ(r.bitmap->GetPixel8(3, 3), 7);
    }
  }
}

// 1-bit data: the first pixel in bit 0, frame k from bit k x rows x columns
// (frames need not start on a byte), 1 white unless MONOCHROME1; a frame past
// the end of the data is refused.
TEST(DICOMReader, OneBitFrames) {
  // 3 x 3 pixels, two frames: bits 0-8 and 9-17.
  const Bytes data = {0b01010101, 0b10101010, 0b00000011};
  auto bit = [&](int i) { return (data[size_t(i) / 8] >> (i % 8)) & 1; };
  for (const char* photometric : {"MONOCHROME2", "MONOCHROME1"})
    for (int frame : {0, 1}) {
      SCOPED_TRACE(std::string(photometric) + " frame " + std::to_string(frame));
      TDicomWriter w(kExplicitLE);
      w.Picture(3, 3, 1, 1, photometric).Text(0x28, 0x0008, "IS", "2");
      Bytes value = data;
      value.push_back(0);
      w.Element(0x7FE0, 0x0010, "OB", value);
      TDicomRead r;
      r.params->ImageIndex = frame;
      qvtest::ReadDicomBytes(w.Data(), r);
      ASSERT_FALSE(r.abort) << r.Refusal();
      ASSERT_EQ(r.bitmap->PixelFormat(), ie1g);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
          const int want = bit(frame * 9 + y * 3 + x) ^ (photometric[10] == '1' ? 1 : 0);
          EXPECT_EQ((r.bitmap->ScanLine(y)[0] >> (7 - x)) & 1, want) << x << "," << y;
        }
    }
  // Three frames claimed, 27 bits needed, 16 given: the third is refused.
  TDicomWriter w(kExplicitLE);
  w.Picture(3, 3, 1, 1, "MONOCHROME2").Text(0x28, 0x0008, "IS", "3").Element(0x7FE0, 0x0010, "OB", {1, 2});
  for (int frame : {0, 2}) {
    TDicomRead r;
    r.params->ImageIndex = frame;
    r.bitmap->Allocate(2, 2, ie8g);
    qvtest::ReadDicomBytes(w.Data(), r);
    EXPECT_EQ(bool(r.abort), frame == 2) << frame;
    if (frame == 2) {
      EXPECT_EQ(r.bitmap->Width(), 2);
      EXPECT_NE(r.Refusal().find("past the end"), std::string::npos) << r.Refusal();
    }
  }
}

// A JPEG-LS frame header that claims more than its data can code, or than
// the data set describes, is refused before anything is allocated.
TEST(DICOMReader, HostileJpegLSFrames) {
  // SOI, SOF55 of 60000 x 60000 one component 8 bits, SOS, a few bytes, EOI.
  const Bytes frame = {0xFF, 0xD8, 0xFF, 0xF7, 0x00, 0x0B, 0x08, 0xEA, 0x60, 0xEA, 0x60, 0x01, 0x01, 0x11, 0x00,
                       0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0xFF, 0xD9, 0x00};
  for (int size : {60000, 3}) {
    TDicomWriter w(kJpegLS);
    w.Picture(size, size, 8, 8, "MONOCHROME2").Encapsulated({frame});
    TDicomRead r;
    r.bitmap->Allocate(2, 2, ie8g);
    qvtest::ReadDicomBytes(w.Data(), r);
    EXPECT_TRUE(r.abort) << size;
    EXPECT_EQ(r.bitmap->Width(), 2);
  }
  // 600 bytes may code 11,000 x 11,000 samples (a run is 2^15 samples a
  // bit), 121 MB: past a 16 MiB limit that is refused before the frame's
  // buffer exists.
  Bytes big = {0xFF, 0xD8, 0xFF, 0xF7, 0x00, 0x0B, 0x08, 0x2A, 0xF8, 0x2A, 0xF8, 0x01, 0x01, 0x11, 0x00,
               0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00};
  big.resize(598, 0x12);
  big.insert(big.end(), {0xFF, 0xD9});
  const TMemoryLimit limit(int64_t(16) << 20);
  TDicomWriter w(kJpegLS);
  w.Picture(11000, 11000, 8, 8, "MONOCHROME2").Encapsulated({big});
  TDicomRead r;
  r.bitmap->Allocate(2, 2, ie8g);
  qvtest::ReadDicomBytes(w.Data(), r);
  EXPECT_TRUE(r.abort);
  EXPECT_EQ(r.Refusal(), "a JPEG-LS frame larger than the memory limit");
  EXPECT_EQ(r.bitmap->Width(), 2);
}

TEST(DICOMReader, EncapsulatedFramesAndFragments) {
  const std::vector<uint16_t> a = {100, 200, 300, 400, 500, 600}, b = {7, 8, 9, 10, 11, 12};
  auto lossless = [](const std::vector<uint16_t>& s) { return qvtest::WriteLosslessJpeg(s, {3, 2, 1, 16, 1, 0, 0, false}); };
  Bytes first = lossless(a), second = lossless(b);
  if (first.size() % 2) first.push_back(0);
  if (second.size() % 2) second.push_back(0);
  // Frame 1 split in two fragments.
  const Bytes head(second.begin(), second.begin() + 20), tail(second.begin() + 20, second.end());
  const uint32_t secondOffset = uint32_t(8 + first.size());
  for (bool withTable : {true, false}) {
    TDicomWriter w(kLossless);
    w.Picture(3, 2, 16, 16, "MONOCHROME2").Text(0x28, 0x0008, "IS", "2");
    if (withTable) w.Encapsulated({first, head, tail}, {0, secondOffset});
    else w.Encapsulated({first, head, tail});
    for (int index : {0, 1}) {
      SCOPED_TRACE(std::to_string(index) + (withTable ? " with offsets" : " without offsets"));
      TDicomRead r;
      r.params->DicomRange = 1;
      r.params->ImageIndex = index;
      qvtest::ReadDicomBytes(w.Data(), r);
      ASSERT_FALSE(r.abort) << r.Refusal();
      const auto& s = index == 0 ? a : b;
      EXPECT_EQ(Row16(*r.bitmap, 0), (std::vector<int>{s[0], s[1], s[2]}));
      EXPECT_EQ(Row16(*r.bitmap, 1), (std::vector<int>{s[3], s[4], s[5]}));
    }
  }
}

// A picture over the memory limit lives in a file that maps one row at a
// time: a lossless frame predicted from the row above reads the same there as
// in memory, the samples it was written from.
TEST(DICOMReader, LosslessFramesReadTheSameIntoAFileBackedPicture) {
  constexpr int kSide = 64;
  std::vector<uint16_t> samples(kSide * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) samples[size_t(y) * kSide + x] = uint16_t((x * 997 + y * 131 + x * y * 7) % 4096);
  for (int predictor : {1, 4, 7})
    for (int64_t limit : {int64_t(-1), int64_t(1024)}) {
      SCOPED_TRACE("predictor " + std::to_string(predictor) + (limit < 0 ? " in memory" : " file-backed"));
      Bytes frame = qvtest::WriteLosslessJpeg(samples, {kSide, kSide, 1, 16, predictor, 0, 0, false});
      if (frame.size() % 2) frame.push_back(0);
      TDicomWriter w(kLossless);
      w.Picture(kSide, kSide, 16, 12, "MONOCHROME2");
      w.Encapsulated({frame});
      const TMemoryLimit scoped(limit);
      TDicomRead r;
      r.params->DicomRange = 1;
      qvtest::ReadDicomBytes(w.Data(), r);
      ASSERT_FALSE(r.abort) << r.Refusal();
      int wrong = 0;
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) wrong += r.bitmap->GetPixel16(x, y) != samples[size_t(y) * kSide + x];
      EXPECT_EQ(wrong, 0);
    }
}

// A 12-bit grey JPEG (extended sequential, SOF1) of side x side flat blocks
// at sample 2064: each block codes only its DC, quantised by 1; its first
// block differs by 128 (category 8), the others by 0. Damaged, the blocks
// after the first are bytes 0xEE, which begin no DC code of the table.
Bytes FlatJpeg12(int side, bool damaged) {
  Bytes out = {0xFF, 0xD8};
  auto segment = [&](uint8_t marker, const Bytes& body) {
    out.insert(out.end(), {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)});
    out.insert(out.end(), body.begin(), body.end());
  };
  Bytes dqt(65, 1);
  dqt[0] = 0;
  segment(0xDB, dqt);
  segment(0xC1, {12, uint8_t(side >> 8), uint8_t(side), uint8_t(side >> 8), uint8_t(side), 1, 1, 0x11, 0});
  // DC: "00" category 0, "01" category 8. AC: "0" end of block.
  Bytes dc = {0x00, 0, 2}, ac = {0x10, 1};
  dc.resize(17, 0), ac.resize(17, 0);
  dc.insert(dc.end(), {0, 8});
  ac.push_back(0);
  segment(0xC4, dc);
  segment(0xC4, ac);
  segment(0xDA, {1, 1, 0x00, 0, 63, 0});
  std::string bits = "01" "10000000" "0";
  const int blocks = (side / 8) * (side / 8);
  if (!damaged)
    for (int b = 1; b < blocks; ++b) bits += "000";
  while (bits.size() % 8) bits += '1';
  for (size_t i = 0; i < bits.size(); i += 8) {
    out.push_back(uint8_t(std::stoi(bits.substr(i, 8), nullptr, 2)));
    if (out.back() == 0xFF) out.push_back(0);
  }
  if (damaged) out.insert(out.end(), size_t(blocks), 0xEE);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Damaged 12-bit JPEG data is refused, not shown with the blocks libavcodec
// would conceal (it hands out a picture of the blocks it could decode unless
// told to stop at the first fault).
TEST(DICOMReader, DamagedTwelveBitJpegIsRefusedNotConcealed) {
  auto file = [](bool damaged) {
    TDicomWriter w("1.2.840.10008.1.2.4.51");
    w.Picture(16, 16, 16, 12, "MONOCHROME2").Encapsulated({FlatJpeg12(16, damaged)});
    return w.Data();
  };
  TDicomRead good;
  qvtest::ReadDicomBytes(file(false), good);
  ASSERT_FALSE(good.abort) << good.Refusal();
  ASSERT_EQ(good.bitmap->Width(), 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(good.bitmap->GetPixelAsRGB(x, y), good.bitmap->GetPixelAsRGB(0, 0));

  TDicomRead r;
  r.bitmap->Allocate(3, 3, ie24RGB);
  r.bitmap->Fill(0x123456);
  const Bytes damaged = file(true);
  qvtest::ReadDicomBytes(damaged, r);
  EXPECT_TRUE(r.abort);
  EXPECT_EQ(r.Refusal(), "the 12-bit JPEG data could not be decoded");
  EXPECT_EQ(r.bitmap->Width(), 3);
  EXPECT_EQ(r.bitmap->GetPixelRGB(1, 1), (TRGB{0x12, 0x34, 0x56}));
  qvtest::WriteOrCheckFuzzSeeds({{"dicom_reader", "jpeg12_damaged_blocks.dcm", damaged}});
}

// A JPEG fragment kept even, as DICOM keeps its fragments: a fill byte
// before the closing EOI.
Bytes EvenFragment(Bytes jpeg) {
  if (jpeg.size() % 2) jpeg.insert(jpeg.end() - 2, 0xFF);
  return jpeg;
}

// The frame led by a frame header of side x side: the first header a walk
// over the markers meets is not the one libavcodec decodes by.
Bytes LedBySmallerFrameHeader(Bytes jpeg, int side) {
  const Bytes sof1 = {0xFF, 0xC1};
  const auto at = std::search(jpeg.begin(), jpeg.end(), sof1.begin(), sof1.end());
  // FF C1, its length, the precision, lines, samples and one component.
  Bytes header(at, at + 13);
  header[5] = header[7] = uint8_t(side >> 8);
  header[6] = header[8] = uint8_t(side);
  jpeg.insert(at, header.begin(), header.end());
  return jpeg;
}

// A JPEG frame claiming more than the data set's columns and rows is refused
// from its header, the picture it claims never had: neither the bitmap libjpeg
// would decode 8 bits into, nor the frame libavcodec would decode 12 into
// (both held in a test that lets no block past 1 MB through), also when a
// header of the data set's size comes first.
TEST(DICOMReader, AJpegFrameLargerThanTheDataSetIsRefusedBeforeItIsDecoded) {
  constexpr int kClaim = 2048;
  TIEBitmap grey(kClaim, kClaim, ie24RGB);
  grey.Fill(0x808080);
  TMemoryStream coded;
  TIOParamsVals params(nullptr);
  params.JpegColorSpace = jcsGrey;
  params.JpegProgressive = true;
  qvtest::Progress written;
  WriteJpegStream(coded, grey, params, written.rec);
  ASSERT_FALSE(written.Aborted());
  const struct {
    const char* name;
    const char* syntax;
    int bits;
    Bytes frame;
  } cases[] = {{"8 bits", "1.2.840.10008.1.2.4.50", 8, EvenFragment(qvtest::StreamBytes(coded))},
               {"12 bits", "1.2.840.10008.1.2.4.51", 16, FlatJpeg12(kClaim, false)},
               {"12 bits, led by a header of the data set's size", "1.2.840.10008.1.2.4.51", 16,
                EvenFragment(LedBySmallerFrameHeader(FlatJpeg12(kClaim, false), 16))}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDicomWriter w(c.syntax);
    w.Picture(16, 16, c.bits, c.bits == 8 ? 8 : 12, "MONOCHROME2").Encapsulated({c.frame});
    int64_t largest = 0;
    const auto saved = IEAllocationFaultHook;
    IEAllocationFaultHook = [&largest](int64_t size) {
      largest = std::max(largest, size);
      return size > (int64_t(1) << 20);
    };
    av_max_alloc(size_t(1) << 20);
    TDicomRead r;
    qvtest::ReadDicomBytes(w.Data(), r);
    av_max_alloc(INT_MAX);
    IEAllocationFaultHook = saved;
    EXPECT_TRUE(r.abort);
    EXPECT_EQ(r.Refusal(), "the JPEG picture's size differs from the data set's");
    EXPECT_LT(largest, int64_t(1) << 20);
  }
}

// libavcodec decodes 12-bit grey straight into the picture's rows, uncleared
// when a scan is expected to write every block. Data whose decode ends without
// one still gives zeros, not what the memory held (here the rows of a bright
// picture read and freed just before), in every round: a frame header with no
// scan after it, and one whose scan libavcodec never reaches because a table
// segment's length runs past its tables over an EOI (libavcodec looks for the
// next marker where its parser stopped; the lengths walk on to the scan).
// Decoding logs nothing: libavcodec warned once for every decoder opened.
TEST(DICOMReader, TwelveBitJpegWithoutADecodedScanReadsAsZerosAndNothingIsLogged) {
  static std::atomic<int> logged{0};
  av_log_set_callback([](void*, int level, const char*, va_list) {
    if (level <= AV_LOG_WARNING) ++logged;
  });
  auto file = [](const Bytes& jpeg) {
    TDicomWriter w("1.2.840.10008.1.2.4.51");
    w.Picture(64, 64, 16, 12, "MONOCHROME2").Encapsulated({jpeg});
    return w.Data();
  };
  const Bytes bright = FlatJpeg12(64, false);
  // The same frame with its scan cut away: the tables, the frame header, EOI.
  Bytes noScan(bright.begin(), bright.begin() + ptrdiff_t(JpegScanOffset(bright.data(), bright.size())));
  noScan.insert(noScan.end(), {0xFF, 0xD9});
  // The same frame with a quantisation table after its frame header whose
  // segment holds two bytes more than the table: FF D9.
  Bytes hiddenEoi = bright;
  const Bytes sof1 = {0xFF, 0xC1};
  const auto frameHeader = std::search(hiddenEoi.begin(), hiddenEoi.end(), sof1.begin(), sof1.end());
  ASSERT_NE(frameHeader, hiddenEoi.end());
  Bytes dqt = {0xFF, 0xDB, 0, 2 + 65 + 2, 0};
  dqt.insert(dqt.end(), 64, 1);
  dqt.insert(dqt.end(), {0xFF, 0xD9});
  hiddenEoi.insert(frameHeader + 2 + 11, dqt.begin(), dqt.end());
  const struct {
    const char* name;
    const char* seed;
    Bytes jpeg;
  } cases[] = {{"no scan", "jpeg12_no_scan.dcm", EvenFragment(noScan)},
               {"an EOI in a table segment's slack", "jpeg12_eoi_in_table_slack.dcm", EvenFragment(hiddenEoi)}};
  for (const auto& c : cases)
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      {
        TDicomRead r;
        r.params->DicomRange = 1;
        qvtest::ReadDicomBytes(file(bright), r);
        ASSERT_FALSE(r.abort) << r.Refusal();
        ASSERT_EQ(r.bitmap->GetPixel16(5, 5), 2064);
      }
      TDicomRead r;
      r.params->DicomRange = 1;
      qvtest::ReadDicomBytes(file(c.jpeg), r);
      ASSERT_FALSE(r.abort) << r.Refusal();
      ASSERT_EQ(r.bitmap->Width(), 64);
      int nonZero = 0;
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) nonZero += r.bitmap->GetPixel16(x, y) != 0;
      EXPECT_EQ(nonZero, 0);
    }
  av_log_set_callback(av_log_default_callback);
  EXPECT_EQ(logged.load(), 0);
  for (const auto& c : cases) qvtest::WriteOrCheckFuzzSeeds({{"dicom_reader", c.seed, file(c.jpeg)}});
}

// Extended and progressive frames whose precision is not 12 (11, 13 to 15
// bits): libavcodec decodes them without error but its IDCT for them writes
// only part of each block's words, and shifts the rest in place. Read after a
// bright picture they read as after a dark one, not with the bright
// picture's samples (or the unwritten mark) between the written ones; also
// when the odd frame header is one a walk of the lengths does not see.
TEST(DICOMReader, JpegOfAnOddPrecisionShowsNothingTheMemoryHeld) {
  auto file = [](const Bytes& jpeg) {
    TDicomWriter w("1.2.840.10008.1.2.4.51");
    w.Picture(64, 64, 16, 12, "MONOCHROME2").Encapsulated({jpeg});
    return w.Data();
  };
  auto read = [](const Bytes& data) {
    TDicomRead r;
    r.params->DicomRange = 1;
    qvtest::ReadDicomBytes(data, r);
    std::vector<int> samples;
    if (r.abort) return samples;
    for (int y = 0; y < r.bitmap->Height(); ++y)
      for (int x = 0; x < r.bitmap->Width(); ++x) samples.push_back(r.bitmap->GetPixel16(x, y));
    return samples;
  };
  const Bytes bright = FlatJpeg12(64, false);
  const Bytes dark = file(EvenFragment(qvtest::WriteLosslessJpeg(std::vector<uint16_t>(64 * 64, 0), {64, 64, 1, 12})));
  ASSERT_EQ(read(dark), std::vector<int>(64 * 64, 0));
  const Bytes sof1 = {0xFF, 0xC1};
  for (bool hidden : {false, true})
    for (uint8_t sof : {0xC1, 0xC2})
      for (uint8_t precision : {11, 13, 14, 15}) {
        SCOPED_TRACE("SOF " + std::to_string(sof & 15) + ", " + std::to_string(precision) + " bits" +
                     (hidden ? ", hidden behind a 12-bit one" : ""));
        Bytes jpeg = bright;
        const auto frameHeader = std::search(jpeg.begin(), jpeg.end(), sof1.begin(), sof1.end());
        ASSERT_NE(frameHeader, jpeg.end());
        if (hidden) {
          // A quantisation table whose slack holds the odd frame header and a
          // comment running over the 12-bit one: libavcodec, which looks for
          // each next marker where its parser stopped, sees the odd one only.
          Bytes dqt = {0xFF, 0xDB, 0, 2 + 65 + 13 + 4, 0};
          dqt.insert(dqt.end(), 64, 1);
          dqt.insert(dqt.end(), {0xFF, sof, 0, 11, precision, 0, 64, 0, 64, 1, 1, 0x11, 0});
          dqt.insert(dqt.end(), {0xFF, 0xFE, 0, 2 + 13});
          jpeg.insert(frameHeader, dqt.begin(), dqt.end());
        } else {
          frameHeader[1] = sof;
          frameHeader[4] = precision;
        }
        const Bytes data = file(EvenFragment(jpeg));
        ASSERT_EQ(read(file(bright)).at(0), 2064);
        const std::vector<int> afterBright = read(data);
        ASSERT_EQ(afterBright.size(), size_t(64 * 64));
        read(dark);
        EXPECT_EQ(afterBright, read(data));
        if (hidden && sof == 0xC1 && precision == 13)
          qvtest::WriteOrCheckFuzzSeeds({{"dicom_reader", "jpeg12_hidden_13bit_frame.dcm", data}});
      }
}

TEST(DICOMReader, HostileFilesAreRefusedAndLeaveTheBitmap) {
  auto base = [](const char* ts = kExplicitLE) {
    TDicomWriter w(ts);
    w.Picture(4, 4, 16, 16, "MONOCHROME2");
    return w;
  };
  struct TCase {
    const char* name;
    Bytes file;
  };
  std::vector<TCase> cases;
  {
    TDicomWriter w = base();
    w.Element(0x7FE0, 0x0010, "OW", Bytes(32, 1));
    Bytes f = w.Data();
    f.resize(f.size() - 5);
    cases.push_back({"pixel data cut short", f});
  }
  {
    TDicomWriter w = base();
    w.Raw({0x10, 0, 0x10, 0, 'O', 'B', 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 2, 3});
    cases.push_back({"length 0xFFFFFFFE", w.Data()});
  }
  {
    TDicomWriter w = base();
    w.Text(0x28, 0x0008, "IS", "2147483648").Encapsulated({Bytes(40, 0)});
    cases.push_back({"2^31 frames of a native syntax", w.Data()});
  }
  {
    TDicomWriter w = base(kLossless);
    w.Text(0x28, 0x0008, "IS", "2147483647").Encapsulated({Bytes(40, 0)});
    cases.push_back({"2^31 frames, one bad fragment", w.Data()});
  }
  {
    TDicomWriter w = base();
    for (int i = 0; i < 1000; ++i) w.Undefined(0x0040, 0x0275, "SQ").Item();
    cases.push_back({"sequences 1,000 deep and no pixel data", w.Data()});
  }
  {
    TDicomWriter w = base(kLossless);
    w.Undefined(0x7FE0, 0x0010, "OB").Item(400).Raw({1, 2, 3, 4});
    cases.push_back({"offset table past the end", w.Data()});
  }
  {
    TDicomWriter w = base("1.2.840.10008.1.2.4.90");
    Bytes j2k = {0xFF, 0x4F, 0xFF, 0x51, 0, 41, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0,
                 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 15, 1, 1};
    j2k.resize(100, 0);
    w.Encapsulated({j2k});
    cases.push_back({"J2K claiming 65535 x 65535 in 100 bytes", w.Data()});
  }
  {
    TDicomWriter w = base(kLossless);
    Bytes noScan = qvtest::WriteLosslessJpeg(std::vector<uint16_t>(16, 5), {4, 4, 1, 16, 1, 0, 0, false});
    noScan.resize(60);
    w.Encapsulated({noScan});
    cases.push_back({"lossless JPEG without a scan", w.Data()});
  }
  {
    TDicomWriter w(kExplicitLE);
    w.Picture(8, 3, 1, 1, "MONOCHROME2").Element(0x7FE0, 0x0010, "OB", {0xAA, 0});
    cases.push_back({"1-bit frame past the end", w.Data()});
  }
  for (const char* ts : {"1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81", "1.2.840.10008.1.2.4.100"}) {
    TDicomWriter w = base(ts);
    w.Encapsulated({Bytes(40, 0)});
    cases.push_back({ts, w.Data()});
  }
  {
    TDicomWriter w("1.2.840.10008.1.2.1.99");
    w.Raw({0x78, 0x9C, 1, 2, 3, 4, 5, 6, 7, 8});
    cases.push_back({"deflated data set", w.Data()});
  }
  {
    TDicomWriter w = base("1.2.840.10008.1.2.4.51");
    Bytes sof12 = {0xFF, 0xD8, 0xFF, 0xC1, 0, 11, 12, 0, 4, 0, 4, 1, 1, 0x11, 0};
    sof12.resize(40, 0);
    w.Encapsulated({sof12});
    cases.push_back({"12-bit JPEG", w.Data()});
  }
  for (const TCase& c : cases) {
    TDicomRead r;
    r.bitmap->Allocate(3, 3, ie24RGB);
    r.bitmap->Fill(0x123456);
    qvtest::ReadDicomBytes(c.file, r);
    EXPECT_TRUE(r.abort) << c.name;
    EXPECT_FALSE(r.Refusal().empty()) << c.name;
    EXPECT_EQ(r.bitmap->Width(), 3) << c.name;
    EXPECT_EQ(r.bitmap->GetPixelRGB(1, 1), (TRGB{0x12, 0x34, 0x56})) << c.name;
  }
}

}  // namespace

namespace {

// A grey JPEG 2000 code stream of w x h 8-bit samples, from our writer.
Bytes J2kGrey(int w, int h) {
  TIEBitmap b(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixelRGB(x, y, TRGB{uint8_t(x * 9 + y), uint8_t(x * 9 + y), uint8_t(x * 9 + y)});
  TIOParamsVals params(nullptr);
  params.J2000ColorSpace = 0;
  qvtest::Progress progress;
  TMemoryStream s;
  WriteJ2000Stream(s, b, params, 1, progress.rec);
  Bytes out = qvtest::StreamBytes(s);
  if (out.size() % 2) out.push_back(0);
  return out;
}

// A grey JPEG-LS frame of w x h samples of the given depth, through CharLS.
Bytes JpegLSGrey(int w, int h, int bits) {
  const int bytes = bits > 8 ? 2 : 1;
  Bytes samples(size_t(w) * h * bytes);
  for (size_t i = 0; i < samples.size(); i += size_t(bytes)) {
    const uint16_t v = uint16_t((i * 7) & ((1u << bits) - 1));
    std::memcpy(&samples[i], &v, size_t(bytes));
  }
  Bytes out = charls::jpegls_encoder::encode(samples, charls::frame_info{uint32_t(w), uint32_t(h), bits, 1});
  if (out.size() % 2) out.push_back(0);
  return out;
}

}  // namespace

// A JPEG 2000 code stream claiming more than the data set's columns or rows
// is refused once its header is read, before OpenJPEG decodes the samples it
// claims (a flat 1024 x 1024 picture codes in a few hundred bytes, and the
// budgets let 2^27 samples through in 4 KB), grey and colour alike; one of
// the data set's size reads.
TEST(DICOMReader, AJpeg2000PictureLargerThanTheDataSetIsRefusedFromItsHeader) {
  const auto colour = [](int w, int h) {
    TIEBitmap b(w, h, ie24RGB);
    b.Fill(0x204080);
    TIOParamsVals params(nullptr);
    params.J2000ColorSpace = 1;
    qvtest::Progress progress;
    TMemoryStream s;
    WriteJ2000Stream(s, b, params, 1, progress.rec);
    Bytes out = qvtest::StreamBytes(s);
    if (out.size() % 2) out.push_back(0);
    return out;
  };
  const struct {
    const char* name;
    int samples;
    Bytes frame;
    bool reads;
  } cases[] = {{"grey, 1024 x 1024", 1, J2kGrey(1024, 1024), false},
               {"colour, 1024 x 1024", 3, colour(1024, 1024), false},
               {"grey, a column more", 1, J2kGrey(17, 16), false},
               {"colour, a row more", 3, colour(16, 17), false},
               {"grey, the data set's size", 1, J2kGrey(16, 16), true},
               {"colour, the data set's size", 3, colour(16, 16), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDicomWriter w("1.2.840.10008.1.2.4.90");
    w.Picture(16, 16, 8, 8, c.samples == 1 ? "MONOCHROME2" : "RGB", c.samples).Encapsulated({c.frame});
    TDicomRead r;
    qvtest::ReadDicomBytes(w.Data(), r);
    if (c.reads) {
      EXPECT_FALSE(r.abort) << r.Refusal();
      EXPECT_EQ(r.bitmap->Width(), 16);
      continue;
    }
    EXPECT_TRUE(r.abort);
    EXPECT_EQ(r.Refusal(), "a JPEG 2000 picture larger than the data set");
  }
}

// Every layout reports its rows' progress, from 0 to 100, each value once and
// rising; the most common files, 16-bit grey, among them.
TEST(DICOMReader, EveryLayoutReportsProgressFromZeroToHundred) {
  constexpr int w = 16, h = 128;  // more rows than percentages: the first row reports 0
  const size_t pixels = size_t(w) * h;
  auto ramp = [&](size_t n, int mask) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i & size_t(mask));
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, const TDicomWriter& writer) { cases.push_back({name, writer.Data()}); };
  {
    TDicomWriter wr(kExplicitLE);
    wr.Picture(w, h, 8, 8, "MONOCHROME2").Element(0x7FE0, 0x0010, "OB", ramp(pixels, 255));
    add("native 8", wr);
  }
  for (const char* ts : {kExplicitLE, kExplicitBE}) {
    TDicomWriter wr(ts);
    wr.Picture(w, h, 16, 12, "MONOCHROME2").Element(0x7FE0, 0x0010, "OW", ramp(pixels * 2, 15));
    add("native 16", wr);
  }
  {
    TDicomWriter wr(kExplicitLE);
    wr.Picture(w, h, 12, 12, "MONOCHROME2").Element(0x7FE0, 0x0010, "OB", ramp(pixels * 3 / 2, 255));
    add("packed 12", wr);
  }
  {
    TDicomWriter wr(kExplicitLE);
    wr.Picture(w, h, 8, 8, "RGB", 3).US(0x28, 0x0006, 1).Element(0x7FE0, 0x0010, "OB", ramp(pixels * 3, 255));
    add("planar colour", wr);
  }
  {
    TDicomWriter wr(kRLE);
    wr.Picture(w, h, 8, 8, "MONOCHROME2").Encapsulated({qvtest::RleFrame({ramp(pixels, 63)})});
    add("RLE 8", wr);
  }
  {
    TDicomWriter wr(kRLE);
    wr.Picture(w, h, 16, 16, "MONOCHROME2").Encapsulated({qvtest::RleFrame({ramp(pixels, 3), ramp(pixels, 255)})});
    add("RLE 16", wr);
  }
  {
    TDicomWriter wr(kRLE);
    wr.Picture(w, h, 8, 8, "RGB", 3)
        .Encapsulated({qvtest::RleFrame({ramp(pixels, 255), ramp(pixels, 127), ramp(pixels, 63)})});
    add("RLE colour planes", wr);
  }
  for (int stored : {8, 12}) {
    TDicomWriter wr("1.2.840.10008.1.2.4.90");
    wr.Picture(w, h, stored > 8 ? 16 : 8, stored, "MONOCHROME2").Encapsulated({J2kGrey(w, h)});
    add(stored > 8 ? "J2K grey 16" : "J2K grey 8", wr);
  }
  for (int bits : {8, 12}) {
    TDicomWriter wr(kJpegLS);
    wr.Picture(w, h, bits > 8 ? 16 : 8, bits, "MONOCHROME2").Encapsulated({JpegLSGrey(w, h, bits)});
    add(bits > 8 ? "JPEG-LS grey 16" : "JPEG-LS grey 8", wr);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDicomRead r;
    std::vector<int> seen;
    r.progress.ProgressEvent = [&](TObject*, int percent) { seen.push_back(percent); };
    qvtest::ReadDicomBytes(c.file, r);
    EXPECT_FALSE(r.abort) << r.Refusal();
    EXPECT_EQ(r.bitmap->Height(), h);
    if (seen.empty()) {
      ADD_FAILURE() << "no progress reported";
      continue;
    }
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) && std::adjacent_find(seen.begin(), seen.end()) == seen.end())
        << ::testing::PrintToString(seen);
  }
}
