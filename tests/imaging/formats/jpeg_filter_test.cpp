// The JPEG reader's EXIF paths over blocks of our own writer: the thumbnail
// read in place of the picture, the DPI taken from EXIF when the JFIF density
// says nothing, and the upright turn.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "imaging/core/ie_icc.h"
#include "imaging/formats/jpeg_filter.h"
#include "imaging/formats/tiff/exif_io.h"
#include "imaging/io/ie_filters.h"
#include "imaging/io/jpeg_markers.h"
#include "tests/imaging/formats/filter_test_streams.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/imaging/formats/jpeg_codec_memory.h"
#include "fuzz_seeds.h"
#include "tests/imaging/io/io_test_support.h"

namespace {

// What the EXIF block of a test JPEG holds.
struct TExifStandIn {
  double x = 0, y = 0;
  int unit = 2;
  int orientation = 1;
  int thumbWidth = 0;  // 0: no thumbnail
};

TExifStandIn gExif;

// The "Exif" marker of gExif, built by the block writer. Resolutions are held
// in dots per inch (a block in centimetres reads as such).
std::vector<uint8_t> ExifMarker() {
  const TExifStandIn& e = gExif;
  TIOParamsVals params(nullptr);
  params.HasExifData = true;
  params.ExifXResolution = e.unit == 3 ? e.x * 2.54 : e.x;
  params.ExifYResolution = e.unit == 3 ? e.y * 2.54 : e.y;
  params.SetEXIFOrientation(e.orientation);
  if (e.thumbWidth > 0) {
    params.ExifThumbnail = std::make_unique<TIEBitmap>(e.thumbWidth, 4, ie24RGB);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < e.thumbWidth; ++x) params.ExifThumbnail->SetPixelRGB(x, y, MakeRGB(10, 200, 30));
  }
  return BuildEXIFBlock(params, true);
}

void InstallExifStandIn(const TExifStandIn& e) { gExif = e; }

// A 32 x 16 JPEG whose JFIF header has the given density, with an "Exif" APP1
// marker when exif is set.
std::vector<uint8_t> MakeJpeg(int unit, int xDensity, int yDensity, bool exif) {
  auto src = qvtest::Gradient(32, 16);
  TIOParamsVals params(nullptr);
  params.JpegMarkers = std::make_unique<TIEMarkerList>();
  if (exif) {
    const std::vector<uint8_t> block = ExifMarker();
    EXPECT_FALSE(block.empty());
    params.JpegMarkers->AddMarker(0xE1, block.data(), int64_t(block.size()));
  }
  TMemoryStream out;
  qvtest::Progress p;
  WriteJpegStream(out, *src, params, p.rec);
  EXPECT_FALSE(p.Aborted());
  std::vector<uint8_t> bytes = qvtest::StreamBytes(out);
  // SOI, then APP0: FF E0, length, "JFIF\0", version, unit, X and Y density.
  EXPECT_EQ(std::memcmp(bytes.data() + 6, "JFIF", 4), 0);
  bytes[13] = uint8_t(unit);
  bytes[14] = uint8_t(xDensity >> 8), bytes[15] = uint8_t(xDensity);
  bytes[16] = uint8_t(yDensity >> 8), bytes[17] = uint8_t(yDensity);
  return bytes;
}

struct TRead {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  qvtest::Progress progress;
  int rows = 0;
};

void Read(TRead& r, TStream& s) {
  r.rows = ReadJpegStream(s, nullptr, &r.bitmap, TJpegReadOptions{}, r.progress.rec, r.params);
}

TEST(JpegExif, ResolutionFromExifWhenTheDensitySaysNothing) {
  qvtest::FilterSlotsScope slots;
  struct Case {
    const char* name;
    int unit, xd, yd;
    bool exif;
    TExifStandIn e;
    int dpiX, dpiY;
  };
  const Case cases[] = {
      {"aspect 1:1, EXIF 72 per inch", 0, 1, 1, true, {72, 72, 2}, 72, 72},
      {"aspect 1:1, EXIF 118.11 per cm", 0, 1, 1, true, {118.11, 118.11, 3}, 299, 299},
      {"1 dpi by 1, EXIF 300 by 150", 1, 1, 1, true, {300, 150, 2}, 300, 150},
      {"JFIF 150 dpi wins over EXIF", 1, 150, 150, true, {72, 72, 2}, 150, 150},
      {"JFIF 100 per cm", 2, 100, 100, true, {72, 72, 2}, 254, 254},
      {"no EXIF marker", 0, 1, 1, false, {72, 72, 2}, 1, 1},
      {"EXIF without a resolution", 0, 1, 1, true, {0, 0, 2}, 1, 1},
  };
  for (const Case& c : cases) {
    InstallExifStandIn(c.e);
    const auto bytes = MakeJpeg(c.unit, c.xd, c.yd, c.exif);
    TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TRead r;
    Read(r, s);
    ASSERT_FALSE(r.progress.Aborted()) << c.name;
    EXPECT_EQ(r.params.DpiX, c.dpiX) << c.name;
    EXPECT_EQ(r.params.DpiY, c.dpiY) << c.name;
  }
}

TEST(JpegExif, OrientationTurnsTheDecodedPictureUpright) {
  qvtest::FilterSlotsScope slots;
  TExifStandIn e{72, 72, 2, 6};
  InstallExifStandIn(e);
  const auto bytes = MakeJpeg(1, 96, 96, true);
  for (bool apply : {false, true}) {
    TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TRead r;
    r.params.JpegApplyOrientation = apply;
    Read(r, s);
    ASSERT_FALSE(r.progress.Aborted());
    EXPECT_EQ(r.bitmap.Width(), apply ? 16 : 32);
    EXPECT_EQ(r.bitmap.Height(), apply ? 32 : 16);
    EXPECT_EQ(r.params.ExifOrientation, apply ? 1 : 6);
    EXPECT_EQ(r.params.Width, r.bitmap.Width());
  }
}

TEST(JpegExif, ThumbnailReadInPlaceAndTheStreamGoesBackToWhereTheReadBegan) {
  qvtest::FilterSlotsScope slots;
  // The JPEG stands 200 bytes into the stream, past the start search's reach
  // from the stream's beginning.
  for (int thumbWidth : {6, 0}) {
    TExifStandIn e{72, 72, 2, 1, thumbWidth};
    InstallExifStandIn(e);
    const auto jpeg = MakeJpeg(1, 96, 96, true);
    std::vector<uint8_t> bytes(200 + jpeg.size(), 0x55);
    std::copy(jpeg.begin(), jpeg.end(), bytes.begin() + 200);
    TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(200);
    TRead r;
    r.params.SetUseEXIFThumbnail(true);
    r.params.Width = 8;  // the asked size goes back when there is no thumbnail
    r.params.Height = 8;
    r.params.JpegScale = jscAuto;
    Read(r, s);
    ASSERT_FALSE(r.progress.Aborted()) << thumbWidth;
    EXPECT_TRUE(r.params.JpegUseExifThumbnail);
    if (thumbWidth > 0) {
      EXPECT_EQ(r.rows, 0);
      EXPECT_EQ(r.bitmap.Width(), 6);
      EXPECT_EQ(r.bitmap.Height(), 4);
      EXPECT_EQ(r.bitmap.GetPixelRGB(5, 3).g, 200);
      EXPECT_EQ(s.Position(), 200);
    } else {
      // The whole picture, scaled from the asked 8 x 8: 32 x 16 at 1/2.
      EXPECT_EQ(r.params.JpegScaleUsed, 2);
      EXPECT_EQ(r.bitmap.Width(), 16);
      EXPECT_EQ(r.bitmap.Height(), 8);
      EXPECT_EQ(r.rows, 8);
      EXPECT_EQ(s.Position(), int64_t(bytes.size()));
    }
  }
}

// A stream over bytes that counts how often each byte is read.
class TCountingStream : public TStream {
public:
  explicit TCountingStream(const std::vector<uint8_t>& bytes) : FBytes(bytes), FReads(bytes.size(), 0) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(FBytes.size()) - FPos));
    if (n > 0) std::memcpy(buffer, FBytes.data() + FPos, size_t(n));
    for (int64_t i = 0; i < n; ++i) ++FReads[size_t(FPos + i)];
    FPos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPos = origin == soBeginning ? offset : origin == soCurrent ? FPos + offset : int64_t(FBytes.size()) + offset;
    return FPos;
  }
  int64_t Size() override { return int64_t(FBytes.size()); }
  // The most times any byte from `from` on was read.
  int MostReads(size_t from) const { return *std::max_element(FReads.begin() + long(from), FReads.end()); }

private:
  const std::vector<uint8_t>& FBytes;
  std::vector<int> FReads;
  int64_t FPos = 0;
};

std::vector<uint8_t> IccSegment(int seq, int count, const std::vector<uint8_t>& body) {
  const uint8_t head[14] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(seq), uint8_t(count)};
  const size_t length = sizeof head + body.size() + 2;
  std::vector<uint8_t> v(2 + length);
  v[0] = 0xFF, v[1] = 0xE2, v[2] = uint8_t(length >> 8), v[3] = uint8_t(length);
  std::memcpy(v.data() + 4, head, sizeof head);
  std::memcpy(v.data() + 4 + sizeof head, body.data(), body.size());
  return v;
}

// The file is read in one pass: the colour profile comes from the markers the
// codec keeps while it reads the header, and the EXIF thumbnail is looked for
// in the same header, so no byte past the three of the start test is read
// twice, whether the thumbnail is the picture, asked for and missing, or not
// asked for. The profile's three chunks come in the order 3, 1, 2.
TEST(JpegRead, OnePassOverTheFileForTheProfileAndTheThumbnail) {
  qvtest::FilterSlotsScope slots;
  std::vector<uint8_t> profile(150000);
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t((i * 7) ^ (i >> 9));
  const std::vector<uint8_t> part1(profile.begin(), profile.begin() + 60000),
      part2(profile.begin() + 60000, profile.begin() + 120000), part3(profile.begin() + 120000, profile.end());
  for (int thumbWidth : {6, 0}) {
    InstallExifStandIn(TExifStandIn{72, 72, 2, 1, thumbWidth});
    std::vector<uint8_t> bytes = MakeJpeg(1, 96, 96, true);
    std::vector<uint8_t> icc;
    for (const auto& seg : {IccSegment(3, 3, part3), IccSegment(1, 3, part1), IccSegment(2, 3, part2)})
      icc.insert(icc.end(), seg.begin(), seg.end());
    bytes.insert(bytes.begin() + 2, icc.begin(), icc.end());
    for (bool askThumbnail : {true, false}) {
      const std::string name = std::string(askThumbnail ? "thumbnail asked" : "plain load") +
                               (thumbWidth > 0 ? ", file has one" : ", file has none");
      TCountingStream s(bytes);
      TRead r;
      r.params.SetUseEXIFThumbnail(askThumbnail);
      Read(r, s);
      ASSERT_FALSE(r.progress.Aborted()) << name;
      EXPECT_LE(s.MostReads(3), 1) << name;
      const bool thumbnail = askThumbnail && thumbWidth > 0;
      EXPECT_EQ(r.bitmap.Width(), thumbnail ? 6 : 32) << name;
      EXPECT_EQ(r.rows, thumbnail ? 0 : 16) << name;
      EXPECT_EQ(s.Position(), thumbnail ? 0 : int64_t(bytes.size())) << name;
      // The thumbnail stands in for the picture before any profile is taken.
      TIEICC* taken = r.params.InputICC.get();
      if (thumbnail) {
        EXPECT_TRUE(taken == nullptr || taken->Raw().empty()) << name;
      } else {
        ASSERT_NE(taken, nullptr) << name;
        EXPECT_TRUE(taken->Raw() == profile) << name;
      }
      EXPECT_GE(r.params.JpegMarkers->IndexOfType(0xE1), 0) << name;
    }
  }
}

// Two pictures back to back, then other data: each read leaves the stream
// right after the picture it decoded, whether the codec had the stream's
// memory whole or read it through its buffer, also from a memory stream that
// claims more bytes than it holds (read through the buffer, never past them).
TEST(JpegRead, BackToBackPicturesEachLeaveTheStreamAfterThemselves) {
  qvtest::FilterSlotsScope slots;
  const std::vector<uint8_t> first = MakeJpeg(1, 72, 72, false);
  std::vector<uint8_t> second = MakeJpeg(1, 72, 72, false);
  second[13] = 1, second[14] = 0, second[15] = 150, second[16] = 0, second[17] = 150;  // 150 dpi
  std::vector<uint8_t> bytes = first;
  bytes.insert(bytes.end(), second.begin(), second.end());
  bytes.insert(bytes.end(), {'t', 'a', 'i', 'l'});
  TCustomMemoryStream memory(bytes.data(), int64_t(bytes.size()));
  TCountingStream counted(bytes);
  qvtest::TShrunkStream claiming(bytes, int64_t(bytes.size()) + 4096);
  for (TStream* s : {static_cast<TStream*>(&memory), static_cast<TStream*>(&counted),
                     static_cast<TStream*>(&claiming)}) {
    const char* name = s == &memory ? "memory" : s == &counted ? "read through" : "claims more";
    TRead a, b;
    Read(a, *s);
    EXPECT_FALSE(a.progress.Aborted()) << name;
    EXPECT_EQ(s->Position(), int64_t(first.size())) << name;
    Read(b, *s);
    EXPECT_FALSE(b.progress.Aborted()) << name;
    EXPECT_EQ(s->Position(), int64_t(first.size() + second.size())) << name;
    EXPECT_EQ(a.params.DpiX, 72) << name;
    EXPECT_EQ(b.params.DpiX, 150) << name;
    EXPECT_EQ(b.rows, 16) << name;
  }
}

// The writer raises nothing: the codec's refusal comes back as a reason, with
// libjpeg's message code and text beside it.
TEST(JpegWrite, CodecRefusalsComeBackWithTheCodecsMessageAfterFreeing) {
  struct Case {
    const char* name;
    int width;
    int code;  // libjpeg's message code
    const char* text;
  };
  const Case cases[] = {
      {"wider than the codec takes", 70000, JERR_IMAGE_TOO_BIG, "Maximum supported image dimension is 65500 pixels"},
  };
  for (const Case& c : cases) {
    TIEBitmap bitmap(c.width, 2, ie24RGB);
    TIOParamsVals params(nullptr);
    params.JpegMarkers = std::make_unique<TIEMarkerList>();
    TMemoryStream out;
    qvtest::Progress p;
    EXPECT_NO_THROW(WriteJpegStream(out, bitmap, params, p.rec)) << c.name;
    EXPECT_TRUE(p.Aborted()) << c.name;
    EXPECT_STREQ(p.rec.Refusal, "the codec refused the picture or its settings") << c.name;
    EXPECT_STREQ(p.rec.Codec.Library, "libjpeg") << c.name;
    EXPECT_EQ(p.rec.Codec.Code, c.code) << c.name;
    EXPECT_EQ(p.rec.Codec.Text, c.text) << c.name;
  }
}

// A marker no segment can hold (over 65,533 bytes) stays out of the file; the
// picture and the other markers are written.
TEST(JpegWrite, AMarkerLongerThanASegmentIsLeftOutAndTheRestWritten) {
  TIEBitmap bitmap(8, 2, ie24RGB);
  TIOParamsVals params(nullptr);
  params.JpegMarkers = std::make_unique<TIEMarkerList>();
  const std::vector<uint8_t> big(70000, 'x'), most(65533, 'y');
  params.JpegMarkers->AddMarker(0xFE, big.data(), int64_t(big.size()));
  params.JpegMarkers->AddMarker(0xE3, most.data(), int64_t(most.size()));
  params.JpegMarkers->AddMarker(0xFE, "kept", 4);
  TMemoryStream out;
  qvtest::Progress p;
  WriteJpegStream(out, bitmap, params, p.rec);
  ASSERT_FALSE(p.Aborted());
  out.SetPosition(0);
  TRead d;
  Read(d, out);
  ASSERT_FALSE(d.progress.Aborted());
  EXPECT_EQ(d.bitmap.Width(), 8);
  std::vector<int64_t> lengths;
  for (int i = 0; i < d.params.JpegMarkers->Count(); ++i)
    if (d.params.JpegMarkers->MarkerType(i) != 0xE0) lengths.push_back(d.params.JpegMarkers->MarkerLength(i));
  EXPECT_EQ(lengths, (std::vector<int64_t>{65533, 4}));
}

// libjpeg's stops map to a few reasons, each with the codec's message code.
TEST(JpegRead, CodecStopsMapToReasonsWithTheMessageCode) {
  const std::vector<uint8_t> good = MakeJpeg(1, 72, 72, false);
  auto at = [&](uint8_t marker) {
    for (size_t i = 2; i + 1 < good.size(); ++i)
      if (good[i] == 0xFF && good[i + 1] == marker) return i;
    ADD_FAILURE() << "no marker " << int(marker);
    return size_t(0);
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* reason;
    int code;
  };
  const Case cases[] = {
      {"a frame header one byte longer than its components", [&](std::vector<uint8_t>& b) { ++b[at(0xC0) + 3]; },
       "a marker's length does not fit its data", JERR_BAD_LENGTH},
      {"Huffman code counts past 256", [&](std::vector<uint8_t>& b) { b[at(0xC4) + 5 + 8] = 0xFF; },
       "a Huffman or quantisation table missing or damaged", JERR_BAD_HUFF_TABLE},
      {"a frame of width 0", [&](std::vector<uint8_t>& b) { b[at(0xC0) + 7] = 0, b[at(0xC0) + 8] = 0; },
       "a frame header no picture has", JERR_EMPTY_IMAGE},
      {"a lossless frame", [&](std::vector<uint8_t>& b) { b[at(0xC0) + 1] = 0xC3; },
       "a coding process the codec does not take", JERR_SOF_UNSUPPORTED},
      // A kind of JPEG the 8-bit codec does not decode is named as such; a
      // precision no lossy JPEG has is a damaged frame header.
      {"a 12-bit extended frame", [&](std::vector<uint8_t>& b) { b[at(0xC0) + 1] = 0xC1, b[at(0xC0) + 4] = 12; },
       "a 12-bit JPEG, which is not read", JERR_BAD_PRECISION},
      {"a 12-bit progressive frame", [&](std::vector<uint8_t>& b) { b[at(0xC0) + 1] = 0xC2, b[at(0xC0) + 4] = 12; },
       "a 12-bit JPEG, which is not read", JERR_BAD_PRECISION},
      {"a 16-bit extended frame", [&](std::vector<uint8_t>& b) { b[at(0xC0) + 1] = 0xC1, b[at(0xC0) + 4] = 16; },
       "a frame header no picture has", JERR_BAD_PRECISION},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TRead r;
    Read(r, s);
    EXPECT_TRUE(r.progress.Aborted()) << c.name;
    EXPECT_STREQ(r.progress.rec.Refusal, c.reason) << c.name << ": " << r.progress.rec.Codec.Text;
    EXPECT_STREQ(r.progress.rec.Codec.Library, "libjpeg") << c.name;
    EXPECT_EQ(r.progress.rec.Codec.Code, c.code) << c.name << ": " << r.progress.rec.Codec.Text;
  }
}

TEST(JpegRead, HostileStreamsSayWhyAndAllocateNothingHuge) {
  const std::vector<uint8_t> good = MakeJpeg(1, 72, 72, false);
  auto sofAt = [](const std::vector<uint8_t>& b) {
    for (size_t i = 2; i + 9 < b.size(); ++i)
      if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) return i;
    return size_t(0);
  };
  // 1,400 bytes claiming 64,250 x 64,250 pixels (gdk-pixbuf's issue205.jpg):
  // a JPEG codes at least a bit per 8 x 8 block, so at most 512 pixels a byte.
  std::vector<uint8_t> bomb = good;
  const size_t sof = sofAt(bomb);
  ASSERT_GT(sof, 0u);
  bomb[sof + 5] = 0xFA, bomb[sof + 6] = 0xFA, bomb[sof + 7] = 0xFA, bomb[sof + 8] = 0xFA;
  // Cut inside the scan: no refusal, every row as the codec makes it after
  // the EOI put in at the cut, and the warning counted.
  std::vector<uint8_t> cut(good.begin(), good.end() - 12);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;  // null: read whole
  } cases[] = {
      {"claim beyond the data", bomb, "the data cannot fill the rows"},
      {"no start of image", {1, 2, 3, 4}, "no start of image"},
      {"garbage after the start", {0xFF, 0xD8, 0xFF, 0x01, 0x02, 0x03}, "a marker missing, repeated or out of place"},
      {"whole", good, nullptr},
      {"cut inside the scan", cut, nullptr},
  };
  for (const Case& c : cases) {
    TCustomMemoryStream s(c.bytes.data(), int64_t(c.bytes.size()));
    TIEBitmap bitmap;
    TIOParamsVals params(nullptr);
    qvtest::Progress p;
    TJpegReadOptions options;
    options.ReadICC = options.ApplyICC = options.ReadMetadata = false;
    options.InvertCMYK = true;
    const int rows = ReadJpegStream(s, nullptr, &bitmap, options, p.rec, params);
    EXPECT_EQ(p.Aborted(), c.reason != nullptr) << c.name;
    EXPECT_LE(int64_t(bitmap.Width()) * bitmap.Height(), 32 * 16) << c.name;
    if (c.reason) {
      EXPECT_STREQ(p.rec.Refusal, c.reason) << c.name;
      continue;
    }
    EXPECT_EQ(rows, 16) << c.name;
    EXPECT_EQ(params.JpegWarningCount > 0, c.bytes.size() < good.size()) << c.name;
  }
}

// An Adobe APP14 marker right after the SOI, as libjpeg writes CMYK, whose FF
// byte is lost: the SOI is there, and the read goes on as libjpeg (and djpeg)
// goes on, passing over the bytes that are no marker with a warning. The
// picture is the undamaged one's. Without an SOI at the start the reason
// stays "no start of image".
TEST(JpegRead, AnAPP14WhoseMarkerByteIsLostReadsWithAWarning) {
  const std::vector<uint8_t> good = MakeJpeg(1, 72, 72, false);
  const std::vector<uint8_t> adobe = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0, 0, 0, 0, 1};
  std::vector<uint8_t> marked = good;
  marked.insert(marked.begin() + 2, adobe.begin(), adobe.end());
  std::vector<uint8_t> damaged = marked;
  damaged[2] = 0x00;
  TRead whole, r;
  TCustomMemoryStream w(marked.data(), int64_t(marked.size()));
  Read(whole, w);
  ASSERT_FALSE(whole.progress.Aborted()) << whole.progress.rec.Refusal;
  TCustomMemoryStream s(damaged.data(), int64_t(damaged.size()));
  Read(r, s);
  ASSERT_FALSE(r.progress.Aborted()) << r.progress.rec.Refusal;
  EXPECT_EQ(r.rows, 16);
  EXPECT_GT(r.params.JpegWarningCount, 0);
  EXPECT_EQ(r.params.JpegLastWarning, JWRN_EXTRANEOUS_DATA);
  EXPECT_EQ(r.params.JpegFirstWarning, JWRN_EXTRANEOUS_DATA);
  // In words, as djpeg prints it but for the values the code does not keep.
  EXPECT_EQ(JpegWarningText(r.params.JpegFirstWarning), "Corrupt JPEG data");
  EXPECT_EQ(s.Position(), int64_t(damaged.size()));
  ASSERT_EQ(r.bitmap.Width(), whole.bitmap.Width());
  for (int y = 0; y < r.bitmap.Height(); ++y)
    for (int x = 0; x < r.bitmap.Width(); ++x) ASSERT_EQ(r.bitmap.GetPixelRGB(x, y), whole.bitmap.GetPixelRGB(x, y));
  // Another byte at the start is no SOI.
  std::vector<uint8_t> noSoi = damaged;
  noSoi[1] = 0xD9;
  TCustomMemoryStream n(noSoi.data(), int64_t(noSoi.size()));
  TRead refused;
  Read(refused, n);
  EXPECT_TRUE(refused.progress.Aborted());
  EXPECT_STREQ(refused.progress.rec.Refusal, "no start of image");
  qvtest::WriteOrCheckFuzzSeeds({{"imaging_jpeg_filter", "app14_marker_byte_lost.jpg", damaged}});
}

// Creating a codec takes memory, and so does every step after: whichever
// allocation runs out, a read or write refuses with that reason, raises
// nothing and leaves no block of the codec behind. (The first allocations
// fail inside jpeg_create_decompress and jpeg_create_compress, whose error
// exit once jumped to a place not yet set.)
TEST(JpegCodec, RunningOutOfMemoryAtAnyStepRefusesAndFreesTheCodec) {
  auto picture = qvtest::Gradient(40, 24);
  TIOParamsVals writeParams(nullptr);
  writeParams.JpegProgressive = true;
  TMemoryStream jpeg;
  qvtest::Progress made;
  WriteJpegStream(jpeg, *picture, writeParams, made.rec);
  ASSERT_FALSE(made.Aborted());
  const std::vector<uint8_t> bytes = qvtest::StreamBytes(jpeg);
  const std::function<void(TProgressRecord&)> runs[] = {
      [&](TProgressRecord& rec) {
        TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
        TIEBitmap b;
        TIOParamsVals params(nullptr);
        ReadJpegStream(s, nullptr, &b, TJpegReadOptions{}, rec, params);
      },
      [&](TProgressRecord& rec) {
        TMemoryStream out;
        TIOParamsVals params(nullptr);
        params.JpegProgressive = true;
        WriteJpegStream(out, *picture, params, rec);
      },
  };
  for (int run = 0; run < 2; ++run)
    for (int n = 1;; ++n) {
      SCOPED_TRACE((run == 0 ? "read, allocation " : "write, allocation ") + std::to_string(n));
      const int blocks = qvtest::LiveJpegCodecBlocks();
      qvtest::Progress p;
      qvtest::FailJpegCodecAllocation(n);
      EXPECT_NO_THROW(runs[run](p.rec));
      const bool failed = qvtest::JpegCodecAllocationFailed();
      qvtest::FailJpegCodecAllocation(0);
      EXPECT_EQ(qvtest::LiveJpegCodecBlocks(), blocks);
      if (!failed) {
        EXPECT_FALSE(p.Aborted()) << p.rec.Refusal;
        EXPECT_GT(n, 2);  // creating the codec alone takes two
        break;
      }
      EXPECT_TRUE(p.Aborted());
      EXPECT_STREQ(p.rec.Refusal, "no memory for the picture");
    }
}

}  // namespace

// A picture led by a million tiny segments (empty comments, and APPn segments
// of a byte each) is read, every segment kept in the order it came, the EXIF
// block among them still taken. The codec's own keeping appended each segment
// by walking its list from the head: 100,000 took 13 s, a million past the
// twenty minutes their square comes to (bench/jpeg_png_filters.cpp keeps the
// cost beside djpeg's on the same file).
TEST(JpegRead, AMillionTinySegmentsAreReadAndKeptInOrder) {
  qvtest::FilterSlotsScope slots;
  InstallExifStandIn(TExifStandIn{300, 300, 2, 1, 0});
  const std::vector<uint8_t> picture = MakeJpeg(1, 1, 1, true);
  constexpr int kSegments = 1000000;
  std::vector<uint8_t> bytes(picture.begin(), picture.begin() + 2);
  bytes.reserve(picture.size() + 5 * size_t(kSegments));
  for (int i = 0; i < kSegments; ++i) {
    // Every tenth an APP3 of one byte, its value the count so far.
    if (i % 10 == 9) bytes.insert(bytes.end(), {0xFF, 0xE3, 0x00, 0x03, uint8_t(i / 10)});
    else bytes.insert(bytes.end(), {0xFF, 0xFE, 0x00, 0x02});
  }
  bytes.insert(bytes.end(), picture.begin() + 2, picture.end());
  TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
  TRead r;
  Read(r, s);
  ASSERT_FALSE(r.progress.Aborted());
  EXPECT_EQ(r.bitmap.Width(), 32);
  EXPECT_EQ(r.params.DpiX, 300);  // from the EXIF block behind them
  const TIEMarkerList& kept = *r.params.JpegMarkers;
  // The segments, then the EXIF block; the picture's JFIF header is the
  // writer's own to write again, and is not kept.
  ASSERT_EQ(kept.Count(), kSegments + 1);
  int wrong = 0;
  for (int i = 0; i < kSegments; ++i) {
    const bool app3 = i % 10 == 9;
    wrong += kept.MarkerType(i) != (app3 ? 0xE3 : 0xFE) || kept.MarkerLength(i) != (app3 ? 1 : 0) ||
             (app3 && kept.MarkerData(i)[0] != uint8_t(i / 10));
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(kept.MarkerType(kSegments), 0xE1);
}
