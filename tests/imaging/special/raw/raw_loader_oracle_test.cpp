// Every loader against LibRaw on the same bytes: a test-side encoder writes a
// small file of the camera family, raw-identify names the camera and sizes,
// and a small program over LibRaw (libraw_probe) gives the unpacked samples,
// the white sample and the curve, or the picture as LibRaw places the samples
// (the Fuji diagonal sensors). Ours, with the loader's scaling taken off,
// must equal LibRaw's at every compared photosite.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "tests/imaging/special/raw/raw_encoders.h"
#include "tests/imaging/special/raw/raw_test_util.h"
#include "tests/support/test_support.h"

using namespace rawtest;

namespace {

// What libraw_probe says about a file.
struct TProbe {
  bool Ok = false;
  std::string Camera;
  int RawWidth = 0, RawHeight = 0, Width = 0, Height = 0, Top = 0, Left = 0;
  uint32_t Filters = 0;
  int Colors = 0, Flip = 0;
  int ImageHeight = 0, ImageWidth = 0;  // of the placed picture (-image)
  std::vector<int> White, Curve;
  // Per photosite, or four per cell without a pattern or of the placed picture.
  std::vector<uint16_t> Samples;
  int At(int r, int c) const { return Samples[size_t(r) * size_t(Width) + size_t(c)]; }
};

TProbe RunProbe(const qvtest::TempDir& dir, const std::string& file, bool curve = false, bool image = false) {
  TProbe p;
#ifdef QV_LIBRAW_PROBE
  std::string out;
  const std::string samples = dir.File("samples.bin");
  if (qvtest::RunCommand(std::string("'") + QV_LIBRAW_PROBE + "' '" + file + "' '" + samples + "'" +
                             (curve ? " -curve" : "") + (image ? " -image" : ""),
                         &out) != 0) {
    ADD_FAILURE() << "LibRaw refused the file: " << out;
    return p;
  }
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string key;
    l >> key;
    if (key == "camera") {
      std::getline(l >> std::ws, p.Camera);
    } else if (key == "sizes") {
      l >> p.RawWidth >> p.RawHeight >> p.Width >> p.Height >> p.Top >> p.Left;
    } else if (key == "filters") {
      l >> std::hex >> p.Filters;
    } else if (key == "colors") {
      l >> p.Colors;
    } else if (key == "flip") {
      l >> p.Flip;
    } else if (key == "image") {
      l >> p.ImageHeight >> p.ImageWidth;
    } else if (key == "white" || key == "curve") {
      std::vector<int>& v = key == "white" ? p.White : p.Curve;
      for (int x; l >> x;) v.push_back(x);
    }
  }
  const auto bytes = qvtest::ReadFileBytes(samples);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) p.Samples.push_back(uint16_t(bytes[i] | bytes[i + 1] << 8));
  p.Ok = true;
#else
  (void)dir, (void)file, (void)curve, (void)image;
#endif
  return p;
}

bool HaveProbe() {
#ifdef QV_LIBRAW_PROBE
  return qvtest::HaveProgram("raw-identify");
#else
  return false;
#endif
}

struct TLoaderCase {
  const char* Name;
  const char* Loader;  // RawLoaderName of the loader that must run
  std::function<std::vector<uint8_t>()> Build;
  const char* Camera;  // as raw-identify names it
  int Shift;           // ours = LibRaw's << Shift
  // Columns at the picture's left and right edge that LibRaw fills another way
  // (said in the case's comment); they are left out of the comparison.
  int EdgeColumns = 0;
  // Where the pictures lie apart beyond their margins (said in the case's
  // comment): ours at (r, c) is LibRaw's at (r + Rows, c + Cols).
  int Rows = 0, Cols = 0;
  // Compared with LibRaw's picture as it places the samples and turns them
  // for showing, not with the stored samples: the diagonal Fuji sensors.
  bool Placed = false;
  // LibRaw gives the camera a size of its own: the overlap is compared.
  bool OwnSizes = false;
  // Our make and model, where LibRaw names the camera its own way.
  const char* OurCamera = nullptr;
};

void PrintTo(const TLoaderCase& c, std::ostream* os) { *os << c.Name << " (" << c.Loader << ")"; }

// Random samples after a head: any bytes are samples to these loaders.
std::vector<uint8_t> Headed(std::vector<uint8_t> head, size_t size, uint64_t seed) {
  std::vector<uint8_t> b = RandomBytes(size, seed);
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

std::vector<uint8_t> TiffCamera(const char* make, const char* model, size_t size, uint64_t seed) {
  TBytes f;
  PutTiffHeader(f, 0, 8);
  PutDirectory(f, 0, 8, {Ascii(271, make), Ascii(272, model)}, 0, 200);
  f.Fit(512);
  return Headed(f.B, size, seed);
}

// Random bytes that pass the E2100's test of its first 1024 groups of 12.
std::vector<uint8_t> E2100() {
  std::vector<uint8_t> b = Headed({0x11, 0x11}, 2940928, 35);
  for (size_t g = 0; g < 1024 * 12; g += 12) {
    for (size_t k : {2, 4, 7, 9}) b[g + k] |= 0x30;
    for (size_t k : {1, 6, 8, 11}) b[g + k] |= 0x03;
  }
  return b;
}

// A Minolta MRW file of random 12-bit samples.
std::vector<uint8_t> Mrw() {
  TRandom r(36);
  return MrwFile(640, 480, [&](int, int) { return int(r.Next() & 0xFFF); });
}

// Kodak DCR data of random 12-bit samples.
std::vector<uint8_t> DcrData(int w, int h) {
  TRandom rnd(39);
  return KodakCfaData(w, h, [&](int, int) { return int(rnd.Next() & 0xFFF); });
}

// A Fuji RAF file: the header with the places of the JPEG preview (whose
// EXIF block names the camera), of the sensor directory and of the samples,
// from 4096. The sensor directory gives LibRaw the stored size, the picture
// size and the layout (`layout`: the stored rows run along the picture's
// rows, else along its columns). The samples are random 12-bit words, as
// the loaders read them: big-endian in the second layout (the S2Pro's),
// little-endian in the first; the EXIF block has the same byte order, by
// which LibRaw reads them. `secondary` names a second frame, which doubles
// LibRaw's stored row.
std::vector<uint8_t> FujiRaf(const char* model, int rawHeight, int rawWidth, int height, int width, bool layout,
                             size_t rows, uint64_t seed, bool secondary = false) {
  const bool bigEndian = !layout;
  const size_t preview = 512, sensor = 2048, data = 4096;
  const size_t rowWords = size_t(rawWidth) * (secondary ? 2 : 1);
  TBytes f;
  f.Big = true;
  f.PutText(0, "FUJIFILMCCD-RAW 0201FF383501", false);
  f.PutText(0x1c, model);
  f.PutText(0x3c, "0100", false);
  TBytes exif;
  exif.Big = bigEndian;
  PutTiffHeader(exif, 0, 8);
  PutDirectory(exif, 0, 8, {Ascii(271, "FUJIFILM"), Ascii(272, model)}, 0, 200);
  f.PutText(preview, "\xff\xd8\xff\xe1", false);
  f.Put16(preview + 4, uint32_t(exif.B.size() + 8));
  f.PutText(preview + 6, std::string("Exif\0\0", 6), false);
  f.PutBytes(preview + 12, exif.B);
  f.Put32(84, uint32_t(preview)), f.Put32(88, uint32_t(exif.B.size() + 12));
  f.Put32(92, uint32_t(sensor)), f.Put32(96, 64);
  f.Put32(100, uint32_t(data)), f.Put32(104, uint32_t(rows * rowWords * 2));
  if (secondary) f.Put32(120, uint32_t(data));
  f.Put32(sensor, 3);
  f.Put16(sensor + 4, 0x100), f.Put16(sensor + 6, 4), f.Put16(sensor + 8, uint32_t(rawHeight)),
      f.Put16(sensor + 10, uint32_t(rawWidth));
  f.Put16(sensor + 12, 0x121), f.Put16(sensor + 14, 4), f.Put16(sensor + 16, uint32_t(height)),
      f.Put16(sensor + 18, uint32_t(width));
  f.Put16(sensor + 20, 0x130), f.Put16(sensor + 22, 2), f.Put8(sensor + 24, layout ? 0x80 : 0), f.Put8(sensor + 25, 0);
  TRandom rnd(seed);
  f.Big = bigEndian;
  for (size_t i = 0; i < rows * rowWords; ++i) f.Put16(data + 2 * i, rnd.Next() & 0xFFF);
  return f.B;
}

const TLoaderCase kCases[] = {
    {"CoolpixE2100", "coolpix_e2100_load_raw", E2100, "Nikon E2100", 2},
    {"MinoltaMrw", "unpacked_be_shl2_load_raw", Mrw, "Minolta DiMAGE 7", 2},

    {"CoolpixE950", "coolpix_e950_load_raw", [] { return Headed({0x11, 0x11}, 2465792, 31); }, "Nikon E950", 4},
    {"KodakDC120", "dc120_load_raw", [] { return TiffCamera("Kodak", "DC120", 1024 + 976 * 848, 33); },
     "Kodak DC120", 6},

    {"CrwTable0WithoutLowBits", "canon_compressed_load_raw", [] { return CrwFile({0, false, 0, 11}); },
     "Canon PowerShot S30", 4},
    {"CrwTable1WithLowBits", "canon_compressed_load_raw", [] { return CrwFile({1, true, 0, 12}); },
     "Canon PowerShot S30", 2},
    {"CrwTable2WithWhiteSample", "canon_compressed_load_raw", [] { return CrwFile({2, false, 10, 13}); },
     "Canon PowerShot S30", 4},
    // LibRaw takes the two neighbours of a chroma cell on the picture's edge
    // from the same row; ours takes them in storage order, across the rows.
    {"Dc40", "dc40_dc50_load_raw", [] { return Dc40File(21); }, "Kodak DC40", 0, 1},
    {"Dc50", "dc40_dc50_load_raw", [] { return RadcFile(22, true); }, "Kodak DC50", 0, 1},
    // LibRaw stores the DC20 and DC25 with a margin of two and shows a row
    // and a column fewer; our data offset starts a row and a column into its
    // rows.
    {"Dc20", "kodak_easy_load_raw", [] { return Headed({0x11, 0x11}, 62464, 46); }, "Kodak DC20", 2, 0, 1, 1, false,
     true},
    {"Dc25", "kodak_easy_load_raw", [] { return TiffCamera("Kodak", "DC25", 140400, 37); }, "Kodak DC25", 2, 0, 1,
     1, false, true},
    {"KodakYuv", "kodak_dcr_yuv_load_raw", [] { return KodakYuvFile(300, 32, 38); }, "Kodak DC4800", 2},
    {"KodakDcrCompressed", "kodak_dcr_compressed_load_raw",
     [] { return KodakDcrFile("DC4800", 300, 32, 32803, DcrData(300, 32)); }, "Kodak DC4800", 2},
    // LibRaw's picture of the S5000 is four rows and columns smaller, and it
    // places the stored rows but the last eight (its top margin twice).
    {"FinePixS5000", "finepix_s5000_load_raw",
     [] { return FujiRaf("FinePix S5000", 2152, 1472, 1072, 2848, true, 2160, 41); }, "Fujifilm S5000", 2, 0, 0, 0,
     true, true, "FUJIFILM FinePix S5000"},
    {"FinePixS7000", "finepix_s7000_load_raw",
     [] { return FujiRaf("FinePix S7000", 3080, 2048, 1540, 4096, true, 3080, 42); }, "Fujifilm S7000", 2, 0, 0, 0,
     true, false, "FUJIFILM FinePix S7000"},
    // LibRaw shows the S2Pro turned a quarter; undone by its flip.
    {"FinePixS2Pro", "finepix_s2pro_load_raw",
     [] { return FujiRaf("FinePixS2Pro", 2192, 2944, 1072, 2848, false, 2240, 43); }, "Fujifilm S2Pro", 2, 0, 0, 0,
     true, false, "FUJIFILM FinePixS2Pro"},
    // LibRaw takes an F700 row's samples from 16 words in, where the loader
    // takes the row's first 1440: LibRaw's picture lies 16 cells down the
    // diagonal from ours.
    {"FinePixF700", "finepix_f700_load_raw",
     [] { return FujiRaf("FinePix F700", 2168, 1472, 1084, 2880, true, 2168, 44, true); }, "Fujifilm F700", 0, 0, 16,
     -16, true, false, "FUJIFILM FinePix F700"},
};

// LibRaw's picture in ours' orientation: the index of a photosite's sample,
// or of a cell's four values (no pattern, or the placed picture).
struct TTheirView {
  const TProbe& P;
  bool Placed;
  // LibRaw's flip 6 shows the picture turned a quarter clockwise.
  bool Turned() const { return Placed && P.Flip == 6; }
  int Height() const { return !Placed ? P.Height : Turned() ? P.ImageWidth : P.ImageHeight; }
  int Width() const { return !Placed ? P.Width : Turned() ? P.ImageHeight : P.ImageWidth; }
  size_t Index(int64_t r, int64_t c) const {
    if (!Placed) return size_t(r) * size_t(P.Width) + size_t(c);
    if (Turned()) return size_t(P.ImageHeight - 1 - c) * size_t(P.ImageWidth) + size_t(r);
    return size_t(r) * size_t(P.ImageWidth) + size_t(c);
  }
};

class RawLoaderOracle : public ::testing::TestWithParam<TLoaderCase> {};

TEST_P(RawLoaderOracle, SamplesEqualLibRaws) {
  if (!HaveProbe()) GTEST_SKIP() << "LibRaw (libraw-bin, libraw-dev) is not installed";
  const TLoaderCase& c = GetParam();
  const std::vector<uint8_t> bytes = c.Build();
  qvtest::TempDir dir;
  const std::string file = dir.File("camera.raw");
  qvtest::WriteFileBytes(file, bytes);

  TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
  const char* reason = nullptr;
  auto st = Load(s, &reason);
  ASSERT_NE(st, nullptr) << reason;
  EXPECT_STREQ(RawLoaderName(st->Loader), c.Loader);

  std::string info;
  ASSERT_EQ(qvtest::RunCommand("raw-identify -v '" + file + "'", &info), 0);
  EXPECT_EQ(Field(info, "Camera: (.*) ID:"), c.Camera);
  // The make's case is the table's ("NIKON"), LibRaw writes its own ("Nikon").
  EXPECT_TRUE(RawSameNoCase((std::string(st->Make) + " " + st->Model).c_str(), c.OurCamera ? c.OurCamera : c.Camera))
      << st->Make << " " << st->Model;
  const TProbe p = RunProbe(dir, file, false, c.Placed);
  ASSERT_TRUE(p.Ok);
  if (c.Placed) {
    ASSERT_TRUE(p.Flip == 0 || p.Flip == 6) << "LibRaw's flip " << p.Flip << " is not undone here";
    ASSERT_EQ(p.Samples.size(), size_t(p.ImageWidth) * size_t(p.ImageHeight) * 4);
  } else {
    ASSERT_EQ(p.Samples.size(), size_t(p.Width) * size_t(p.Height) * (p.Filters == 0 ? 4 : 1));
  }
  const TTheirView view{p, c.Placed};
  if (!c.OwnSizes) {
    EXPECT_EQ(view.Width(), st->Width);
    EXPECT_EQ(view.Height(), st->Height);
  }

  // Compared where the sensor position is the same for both: LibRaw's
  // margins may differ from the camera table's. Colours may have other
  // numbers in LibRaw (four-colour patterns), but the pattern must be the
  // same: one LibRaw colour for each of ours.
  const int64_t rowsApart = c.Rows + (c.Placed ? 0 : st->TopMargin - p.Top);
  const int64_t colsApart = c.Cols + (c.Placed ? 0 : st->LeftMargin - p.Left);
  std::map<int, int> colours;  // ours to LibRaw's
  int64_t compared = 0, stored = 0, theirsOnly = 0, wrong = 0;
  auto compare = [&](int64_t r, int64_t col, int ours, int theirs) {
    ++compared;
    if (ours != theirs << c.Shift && wrong++ < 5)
      ADD_FAILURE() << "at " << r << "," << col << ": ours " << ours << ", LibRaw's " << (theirs << c.Shift);
  };
  for (int64_t r = 0; r < st->Height; ++r) {
    const int64_t pr = r + rowsApart;
    if (pr < 0 || pr >= view.Height()) continue;
    for (int64_t col = c.EdgeColumns; col < st->Width - c.EdgeColumns; ++col) {
      const int64_t pc = col + colsApart;
      if (pc < 0 || pc >= view.Width()) continue;
      const size_t at = view.Index(pr, pc);
      if (st->Filters == 0) {
        for (int k = 0; k < 3; ++k) compare(r, col, st->Cell(r, col)[k], p.Samples[4 * at + size_t(k)]);
        continue;
      }
      const int ours = st->Cell(r, col)[st->FC(r, col)];
      int theirs = 0, colour = -1;
      if (!c.Placed) {
        theirs = p.Samples[at];
        colour = int(p.Filters >> ((((pr << 1) & 14) + (pc & 1)) << 1) & 3);
      } else {
        // The placed picture holds a sample in one channel of a cell, or none
        // where the diagonal sensor has no photosite.
        stored += ours != 0;
        for (int k = 0; k < 4; ++k)
          if (p.Samples[4 * at + size_t(k)] != 0) colour = k, theirs = p.Samples[4 * at + size_t(k)];
        if (colour < 0) continue;
        if (ours == 0) {
          ++theirsOnly;
          continue;
        }
      }
      // LibRaw marks a three-colour pattern's second green as colour 3.
      if (p.Colors == 3 && colour == 3) colour = 1;
      const auto named = colours.emplace(st->FC(r, col), colour).first;
      if (named->second != colour && wrong++ < 5) ADD_FAILURE() << "at " << r << "," << col << ": another colour";
      compare(r, col, ours, theirs);
    }
  }
  std::map<int, int> back;
  for (const auto& [ours, theirs] : colours) {
    EXPECT_TRUE(back.emplace(theirs, ours).second) << "two colours of ours are LibRaw's " << theirs;
    if (p.Colors == 3) {
      EXPECT_EQ(ours, theirs);
    }
  }
  // A diagonal sensor fills about half the placed picture's cells.
  EXPECT_GT(compared, int64_t(st->Width) * st->Height / (c.Placed ? 4 : 2));
  // Cells where one places a sample and the other none: few.
  EXPECT_GE(compared * 100, stored * 97);
  EXPECT_GE(compared * 100, (compared + theirsOnly) * 97);
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Families, RawLoaderOracle, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.Name); });

// The CRW's white sample is LibRaw's, placed at the top of 14 bits.
TEST(RawLoaderOracleExtra, CrwWhiteSampleIsLibRaws) {
  if (!HaveProbe()) GTEST_SKIP() << "LibRaw is not installed";
  for (int bits : {10, 12}) {
    SCOPED_TRACE(bits);
    const auto bytes = CrwFile({0, false, bits, 5});
    qvtest::TempDir dir;
    const std::string file = dir.File("white.crw");
    qvtest::WriteFileBytes(file, bytes);
    const TProbe p = RunProbe(dir, file);
    ASSERT_EQ(p.White.size(), 64u);
    TIdentified id(bytes);
    ASSERT_EQ(id.Result, 0);
    int nonzero = 0;
    for (int r = 0; r < 8; ++r)
      for (int col = 0; col < 8; ++col) {
        EXPECT_EQ(id.S->WhiteSample[r][col], p.White[size_t(r * 8 + col)] << (14 - bits)) << r << "," << col;
        nonzero += id.S->WhiteSample[r][col] != 0;
      }
    EXPECT_GT(nonzero, 32);
  }
}

// The RADC tone curve is LibRaw's over the range the coding gives.
TEST(RawLoaderOracleExtra, RadcCurveIsLibRaws) {
  if (!HaveProbe()) GTEST_SKIP() << "LibRaw is not installed";
  const auto bytes = Dc40File(3);
  qvtest::TempDir dir;
  const std::string file = dir.File("dc40.raw");
  qvtest::WriteFileBytes(file, bytes);
  const TProbe p = RunProbe(dir, file, true);
  ASSERT_EQ(p.Curve.size(), 65536u);
  const uint16_t* ours = RadcToneCurve();
  int wrong = 0;
  for (int v = 0; v <= 4095; ++v)
    if (ours[v] != p.Curve[size_t(v)] && wrong++ < 5) ADD_FAILURE() << v << ": " << ours[v] << " " << p.Curve[size_t(v)];
  EXPECT_EQ(wrong, 0);
}

}  // namespace
