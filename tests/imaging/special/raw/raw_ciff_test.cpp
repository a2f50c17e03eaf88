// A Canon CIFF file (PowerShot A5): its heap with texts, sensor size, a
// maker-note record and three JPEG previews; the 10-bit samples at the
// header's end. exiftool reads the same file as the oracle of the metadata.
#include <gtest/gtest.h>

#include <regex>

#include "imaging/io/exif_block.h"
#include "imaging/io/image_lib_io.h"
#include "tests/imaging/io/io_test_support.h"
#include "tests/imaging/special/raw/raw_fixtures.h"
#include "tests/imaging/special/raw/raw_test_util.h"
#include "tests/support/test_support.h"

using namespace rawtest;

namespace {

constexpr int kRows = 776, kRawWidth = 992, kWidth = 960;

// Gives each site a 10-bit test value that differs between neighbouring columns and rows; for
// example, row 1, column 2 gives 37 + 22 + 5 = 64. The loaded cell holds this value shifted left
// by 4.
uint32_t Mark(int r, int c) { return uint32_t((r * 37 + c * 11 + 5) & 0x3FF); }

// Encodes a solid-colour w by h 24-bit bitmap to JPEG bytes, so each preview can be told apart by
// its size and colour. The image I/O must be set up before the first encode.
std::vector<uint8_t> Jpeg(int w, int h, uint32_t colour) {
  qvtest::EnsureImageIO();
  TIEBitmap b;
  b.Allocate(w, h, ie24RGB);
  b.Fill(colour);
  TMemoryStream s;
  TImageLibIO::CreateForBitmap(&b)->SaveJPEGStream(s);
  std::vector<uint8_t> out(size_t(s.Size()));
  s.SetPosition(0);
  s.ReadBuffer(out.data(), int64_t(out.size()));
  return out;
}

// Ten bytes for eight 10-bit values, as the A5 stores them.
void PackA5(const uint32_t p[8], uint8_t* b) {
  // The ten bytes are the eight values as one big-endian 80-bit stream, with the two bytes of each
  // pair swapped. For example, with p0 = 5 and p1 = 16, b[1] is 5 >> 2 = 1 and b[0] is (5 & 3) <<
  // 6 | 16 >> 4 = 0x41.
  b[0] = uint8_t((p[0] & 3) << 6 | p[1] >> 4);
  b[1] = uint8_t(p[0] >> 2);
  b[2] = uint8_t((p[2] & 63) << 2 | p[3] >> 8);
  b[3] = uint8_t((p[1] & 15) << 4 | p[2] >> 6);
  b[4] = uint8_t(p[4] >> 2);
  b[5] = uint8_t(p[3] & 255);
  b[6] = uint8_t((p[5] & 15) << 4 | p[6] >> 6);
  b[7] = uint8_t((p[4] & 3) << 6 | p[5] >> 4);
  b[8] = uint8_t(p[7] & 255);
  b[9] = uint8_t((p[6] & 63) << 2 | p[7] >> 8);
}

// Bytes is the whole file. The three previews and the note are kept so tests can compare against
// what was stored.
struct TCiffFile {
  std::vector<uint8_t> Bytes;
  std::vector<uint8_t> Small, Medium, Large;
  std::vector<uint8_t> Note;
};

TCiffFile PowerShotA5() {
  TCiffFile c;
  c.Large = Jpeg(64, 48, 0x2060A0);
  c.Small = Jpeg(16, 12, 0x40C020);
  c.Medium = Jpeg(32, 24, 0xA02060);
  // The raw samples: the heap's first record.
  std::vector<uint8_t> raw(size_t(kRows) * kRawWidth * 10 / 8);
  for (int r = 0; r < kRows; ++r)
    for (int g = 0; g < kRawWidth / 8; ++g) {
      uint32_t p[8];
      for (int k = 0; k < 8; ++k) p[k] = Mark(r, g * 8 + k);
      PackA5(p, &raw[size_t(r) * kRawWidth * 10 / 8 + size_t(g) * 10]);
    }
  // Make and model as two NUL-terminated strings. The loader reports the model without the make,
  // while Exif keeps the whole string.
  const std::string mm = std::string("Canon") + '\0' + "Canon PowerShot A5" + '\0';
  // Holds a 12-byte sensor record, with little-endian 16-bit raw width at offset 2 and height at
  // offset 4; every other byte is zero.
  std::vector<uint8_t> sensor(12, 0);
  sensor[2] = uint8_t(kRawWidth & 255), sensor[3] = uint8_t(kRawWidth >> 8);
  sensor[4] = uint8_t(kRows & 255), sensor[5] = uint8_t(kRows >> 8);
  // Four little-endian 16-bit values: 1, 2, 3, 4.
  c.Note = {1, 0, 2, 0, 3, 0, 4, 0};
  const std::vector<uint8_t> props = HeapBytes({{0x080a, {mm.begin(), mm.end()}}, {0x1031, sensor}});
  TBytes f;
  // Header: the "II" byte order, the header length 26, the "HEAPCCDR" signature and the version.
  // The heap runs from offset 26 to the end, so the raw record starts at 26.
  f.PutText(0, "II", false);
  f.Put32(2, 26);
  f.PutText(6, "HEAPCCDR", false);
  f.Put32(14, 0x00010002);
  // Two 0x2007 records and one 0x2008 record; the tests expect the 16 by 12 image from 0x2008 as
  // the thumbnail.
  PutHeap(f, 26, {{0x2005, raw}, {0x2007, c.Large}, {0x2008, c.Small}, {0x300a, props}, {0x2007, c.Medium},
                  {0x102a, c.Note}});
  c.Bytes = f.B;
  return c;
}

TEST(RawCiff, IdentifiesThePowerShotA5AndLoadsItsRows) {
  TCiffFile c = PowerShotA5();
  TCustomMemoryStream s(c.Bytes.data(), int64_t(c.Bytes.size()));
  const char* why = nullptr;
  auto st = RawIdentifyAndLoad(s, {}, &why);
  ASSERT_NE(st, nullptr) << why;
  EXPECT_STREQ(st->Make, "Canon");
  EXPECT_STREQ(st->Model, "PowerShot A5");
  EXPECT_EQ(st->Width, kWidth);
  EXPECT_EQ(st->Height, kRows);
  EXPECT_EQ(st->DataOffset, 26);
  // Checks corners, an interior row and the last visible column, 959. Visible columns read the
  // same raw columns, scaled by 16.
  EXPECT_EQ(st->Filters, 0x1e4e1e4eu);
  for (int r : {0, 1, 100, 775})
    for (int col : {0, 1, 8, 959}) EXPECT_EQ(st->Cell(r, col)[st->FC(r, col)], Mark(r, col) << 4) << r << "," << col;
}

TEST(RawCiff, MetadataAndTheSmallestPreview) {
  TCiffFile c = PowerShotA5();
  TDecoded d;
  Decode(c.Bytes, d, true);
  ASSERT_EQ(d.Refusal(), nullptr);
  EXPECT_EQ(d.Params.ExifMake, "Canon");
  EXPECT_EQ(d.Params.ExifModel, "Canon PowerShot A5");
  ASSERT_TRUE(d.Params.ExifThumbnail);
  EXPECT_EQ(d.Params.ExifThumbnail->Width(), 16);
  EXPECT_EQ(d.Params.ExifThumbnail->Height(), 12);
  // The maker note keeps record 0x102a as tag 4, four SHORT values.
  ASSERT_TRUE(d.Params.ExifMakerNote);
  const auto& note = d.Params.ExifMakerNote->NormalizedNote();
  // A 2-byte entry count, one 12-byte little-endian IFD entry, then its 8 value bytes. note[2] is
  // the tag's low byte and note[6] the count's low byte.
  ASSERT_EQ(note.size(), 2u + 12 + 8);
  EXPECT_EQ(note[0], 1);
  EXPECT_EQ(note[2], 4);
  EXPECT_EQ(note[6], 4);  // count: 8 bytes / 2

  TDecoded preview;
  preview.Params.SetRAWUseThumbnail(true);
  Decode(c.Bytes, preview);
  EXPECT_EQ(preview.Bitmap.Width(), 16);
  EXPECT_EQ(preview.Bitmap.Height(), 12);
  EXPECT_TRUE(preview.Params.RawUseEmbeddedPreview);

  TDecoded full;
  Decode(c.Bytes, full);
  ASSERT_EQ(full.Refusal(), nullptr);
  // The developed image is two smaller in each direction than the loaded sensor size.
  EXPECT_EQ(full.Bitmap.Width(), kWidth - 2);
  EXPECT_EQ(full.Bitmap.Height(), kRows - 2);
}

TEST(RawCiffOracle, ExiftoolReadsTheSameTextsAndPreview) {
  if (!qvtest::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  TCiffFile c = PowerShotA5();
  qvtest::TempDir dir;
  const std::string file = dir.File("a5.crw");
  qvtest::WriteFileBytes(file, c.Bytes);
  std::string out;
  // With -s, exiftool prints tag names padded to a fixed column, which the searched strings match
  // exactly.
  ASSERT_EQ(qvtest::RunCommand("exiftool -s -Make -Model '" + file + "'", &out), 0);
  EXPECT_NE(out.find("Make                            : Canon"), std::string::npos) << out;
  EXPECT_NE(out.find("Model                           : Canon PowerShot A5"), std::string::npos) << out;
  // The preview the reader shows is the bytes exiftool extracts as the thumbnail.
  ASSERT_EQ(qvtest::RunCommand("exiftool -b -ThumbnailImage '" + file + "' > '" + dir.File("thumb.jpg") + "'"), 0);
  const auto thumb = qvtest::ReadFileBytes(dir.File("thumb.jpg"));
  ASSERT_FALSE(thumb.empty());
  TIEBitmap fromExiftool;
  TCustomMemoryStream s(thumb.data(), int64_t(thumb.size()));
  TImageLibIO::CreateForBitmap(&fromExiftool)->LoadJPEGStream(s);
  TDecoded preview;
  preview.Params.SetRAWUseThumbnail(true);
  Decode(c.Bytes, preview);
  ASSERT_EQ(fromExiftool.Width(), preview.Bitmap.Width());
  ASSERT_EQ(fromExiftool.Height(), preview.Bitmap.Height());
  // Compares pixels byte for byte at 3 bytes each.
  for (int y = 0; y < fromExiftool.Height(); ++y)
    EXPECT_EQ(std::memcmp(fromExiftool.ScanLine(y), preview.Bitmap.ScanLine(y), size_t(fromExiftool.Width()) * 3), 0);
}

TEST(RawCiffOracle, LibRawAgreesOnCameraAndSamples) {
  if (!qvtest::HaveProgram("raw-identify") || !qvtest::HaveProgram("unprocessed_raw"))
    GTEST_SKIP() << "libraw-bin is not installed";
  TCiffFile c = PowerShotA5();
  qvtest::TempDir dir;
  const std::string file = dir.File("a5.crw");
  qvtest::WriteFileBytes(file, c.Bytes);
  std::string info;
  ASSERT_EQ(qvtest::RunCommand("raw-identify -v '" + file + "'", &info), 0);
  EXPECT_EQ(Field(info, "Camera: (.*) ID:"), "Canon PowerShot A5");
  EXPECT_EQ(Field(info, "Full size: +([0-9]+ x [0-9]+)"), "992 x 776");
  // LibRaw shows 773 rows where the camera table says 776; the width agrees.
  EXPECT_EQ(Field(info, "Image size: +([0-9]+) x"), "960");
  // unprocessed_raw writes the file name plus ".pgm" beside the input, hence the change of
  // directory.
  ASSERT_EQ(qvtest::RunCommand("cd '" + dir.Path().string() + "' && unprocessed_raw a5.crw", &info), 0);
  const TPgm pgm = ReadPgm(file + ".pgm");
  ASSERT_EQ(pgm.Width, kRawWidth);
  TCustomMemoryStream s(c.Bytes.data(), int64_t(c.Bytes.size()));
  auto st = RawIdentifyAndLoad(s, {});
  ASSERT_NE(st, nullptr);
  int wrong = 0;
  // Samples every third row and seventh column. The >> 4 undoes the loader's scaling so the values
  // compare with LibRaw's 10-bit ones.
  for (int r = 0; r < kRows; r += 3)
    for (int col = 0; col < kWidth; col += 7)
      if ((st->Cell(r, col)[st->FC(r, col)] >> 4) != pgm.At(r, col)) ++wrong;
  EXPECT_EQ(wrong, 0);
}

}  // namespace
