// JPEG reading against djpeg on cjpeg's files (every subsampling, grey,
// optimised, restart markers, progressive twins, DCT scaling), truncated
// files, and the marker scans on hostile segments.
#include <algorithm>
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/ie_icc.h"
#include "imaging/formats/jpeg_filter.h"
#include "imaging/io/jpeg_markers.h"
#include "imaging/io/xmp_packet.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/support/test_support.h"
#include "tests/imaging/cmyk_formulas.h"

namespace {

// The tests that call this skip when any of cjpeg, djpeg or jpegtran is missing, because each one
// makes or reads files with all three.
bool HaveTools() {
  return qvtest::HaveProgram("cjpeg") && qvtest::HaveProgram("djpeg") && qvtest::HaveProgram("jpegtran");
}

// A binary PPM of a smooth and busy colour picture.
std::vector<uint8_t> Ppm(int w, int h) {
  // Red ramps across the width, blue ramps down the height, and green is x * y mod 251, which
  // gives the busy part. For example, at x = 10 and y = 30 green is 300 mod 251 = 49, and at x =
  // 66 of a 67-wide picture red is 66 * 255 / 67 = 251.
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<uint8_t> v(head.begin(), head.end());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      v.push_back(uint8_t(x * 255 / w));
      v.push_back(uint8_t((x * y) % 251));
      v.push_back(uint8_t(y * 255 / h));
    }
  return v;
}

// The pixels after a PNM header (P5 or P6).
std::vector<uint8_t> PnmPixels(const std::vector<uint8_t>& pnm, int& w, int& h, int& channels) {
  // Only the first 64 bytes are copied, and only to read the magic: a '6' as the second character
  // means three channels, and anything else, as with P5, means one.
  std::string s(pnm.begin(), pnm.begin() + std::min<size_t>(pnm.size(), 64));
  channels = s[1] == '6' ? 3 : 1;
  size_t pos = 2;
  int fields[3], n = 0;
  // Reads the three header numbers: width, height and maxval. Maxval is only stepped over.
  // Afterwards pos stands on the single whitespace byte that ends the header, so the pixels start
  // one byte later. In "P6\n67 45\n255\n", pos stops at the final newline.
  while (n < 3) {
    while (isspace(uint8_t(pnm[pos]))) ++pos;
    size_t e = pos;
    while (isdigit(pnm[e])) ++e;
    fields[n++] = std::stoi(std::string(pnm.begin() + long(pos), pnm.begin() + long(e)));
    pos = e;
  }
  w = fields[0], h = fields[1];
  return std::vector<uint8_t>(pnm.begin() + long(pos) + 1, pnm.end());
}

// Everything one decode leaves behind. The tests read the bitmap, the params the reader fills in,
// the progress record for aborts and refusals, and the row count the reader returns.
struct Decoded {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  qvtest::Progress progress;
  int rows = 0;
};

// The scale goes to the reader as TIOJpegScale(scale). The tests pair 1, 2, 3 and 4 with djpeg's
// 1/1, 1/2, 1/4 and 1/8. With native set, the reader keeps the file's own pixel format, so grey
// stays 8-bit grey and CMYK stays CMYK.
std::unique_ptr<Decoded> Decode(const std::vector<uint8_t>& bytes, int scale = 1, bool native = false) {
  auto d = std::make_unique<Decoded>();
  d->params.JpegScale = TIOJpegScale(scale);
  TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
  TJpegReadOptions options;
  options.NativeFormat = native;
  d->rows = ReadJpegStream(s, nullptr, &d->bitmap, options, d->progress.rec, d->params);
  return d;
}

// Flattens the bitmap row by row into the sample order of a PNM, so the result compares byte for
// byte with PnmPixels. A one-channel comparison takes the grey byte of an ie8g bitmap, and
// otherwise the red of each pixel.
std::vector<uint8_t> RgbRows(TIEBitmap& b, int channels) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      if (channels == 1) {
        out.push_back(b.PixelFormat() == ie8g ? b.GetPixel8(x, y) : b.GetPixelRGB(x, y).r);
      } else {
        const TRGB p = b.GetPixelRGB(x, y);
        out.insert(out.end(), {p.r, p.g, p.b});
      }
    }
  return out;
}

// Covers seven cjpeg variants, each baseline and as a jpegtran progressive twin, at four scales:
// 56 decodes, each equal byte for byte to djpeg with the integer DCT.
TEST(JpegOracle, CjpegFilesDecodeToDjpegPixels) {
  if (!HaveTools()) GTEST_SKIP() << "libjpeg-turbo-progs missing";
  qvtest::TempDir dir;
  const std::string ppm = dir.File("src.ppm");
  qvtest::WriteFileBytes(ppm, Ppm(67, 45));
  const char* variants[][2] = {{"s444", "-sample 1x1"}, {"s422", "-sample 2x1"}, {"s420", "-sample 2x2"},
                               {"grey", "-grayscale"},  {"opt", "-optimize"},     {"restart", "-restart 1"},
                               {"rgb", "-rgb"}};
  for (const auto& v : variants) {
    for (bool progressive : {false, true}) {
      std::string jpg = dir.File(std::string(v[0]) + ".jpg");
      ASSERT_EQ(qvtest::RunCommand("cjpeg -quality 85 " + std::string(v[1]) + " " + ppm + " > " + jpg), 0);
      // jpegtran rewrites the same coefficients as progressive scans, so the twin must decode to
      // exactly the baseline file's pixels.
      if (progressive) {
        const std::string p = dir.File(std::string(v[0]) + "p.jpg");
        ASSERT_EQ(qvtest::RunCommand("jpegtran -progressive " + jpg + " > " + p), 0);
        jpg = p;
      }
      const auto bytes = qvtest::ReadFileBytes(jpg);
      for (int scale : {1, 2, 3, 4}) {
        // Indexed by scale, so entry 0 is never used.
        const char* frac[] = {"", "1/1", "1/2", "1/4", "1/8"};
        const std::string ref = dir.File("ref.pnm");
        ASSERT_EQ(qvtest::RunCommand("djpeg -dct int -scale " + std::string(frac[scale]) + " " + jpg + " > " + ref), 0);
        int w, h, channels;
        const auto want = PnmPixels(qvtest::ReadFileBytes(ref), w, h, channels);
        auto d = Decode(bytes, scale, true);
        ASSERT_FALSE(d->progress.Aborted()) << jpg;
        EXPECT_EQ(d->params.JpegProgressive, progressive);
        ASSERT_EQ(d->bitmap.Width(), w) << jpg << " 1/" << (1 << (scale - 1));
        ASSERT_EQ(d->bitmap.Height(), h);
        EXPECT_EQ(d->rows, h);
        EXPECT_EQ(RgbRows(d->bitmap, channels), want) << jpg << " scale " << scale;
      }
    }
  }
}

// A 1600 x 1200 picture read with the automatic scale into a 200 x 200 box, followed by the stream
// position and the measured stream length.
TEST(JpegOracle, AutomaticScaleTruncationAndStreamPosition) {
  if (!HaveTools()) GTEST_SKIP() << "libjpeg-turbo-progs missing";
  qvtest::TempDir dir;
  const std::string ppm = dir.File("big.ppm");
  qvtest::WriteFileBytes(ppm, Ppm(1600, 1200));
  ASSERT_EQ(qvtest::RunCommand("cjpeg -quality 50 " + ppm + " > " + dir.File("big.jpg")), 0);
  auto bytes = qvtest::ReadFileBytes(dir.File("big.jpg"));

  Decoded d;
  d.params.JpegScale = jscAuto;
  d.params.Width = 200;
  d.params.Height = 200;
  TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
  TJpegReadOptions options;
  // ICC and metadata reading are off, so only the pixels and the stream position are at stake.
  options.ReadICC = options.ApplyICC = options.ReadMetadata = false;
  ReadJpegStream(s, nullptr, &d.bitmap, options, d.progress.rec, d.params);
  // JpegScaleUsed reports the divisor: 1600 / 4 = 400 and 1200 / 4 = 300, both at least the 200
  // asked for, where 1/8 would give only 150 rows.
  EXPECT_EQ(d.params.JpegScaleUsed, 4);
  EXPECT_EQ(d.bitmap.Width(), 400);
  EXPECT_EQ(d.bitmap.Height(), 300);
  // The stream stands right after the JPEG data, as GetJpegStreamLength measures it.
  EXPECT_EQ(s.Position(), int64_t(bytes.size()));
  s.SetPosition(0);
  // GetJpegStreamLength measures from the current position, hence the rewind first.
  EXPECT_EQ(GetJpegStreamLength(s), int64_t(bytes.size()));

  // A truncated file gives every row, as djpeg gives them after the EOI the
  // source puts in, with the warnings counted and no failure.
  const std::vector<uint8_t> whole = bytes;
  // Keeps two thirds of the bytes, which cuts the scan data partway.
  bytes.resize(bytes.size() * 2 / 3);
  // Scale 4 reads at 1/8, so the expected 150 rows are 1200 / 8: the full height, although the
  // data stops early.
  auto t = Decode(bytes, 4);
  EXPECT_FALSE(t->progress.Aborted());
  EXPECT_EQ(t->rows, 150);
  EXPECT_GT(t->params.JpegWarningCount, 0);
  qvtest::WriteFileBytes(dir.File("cut.jpg"), bytes);
  const std::string ref = dir.File("cut.ppm");
  // The exit status is not checked, because djpeg warns about the cut file. Its stderr is dropped
  // too.
  qvtest::RunCommand("djpeg -dct int -scale 1/8 " + dir.File("cut.jpg") + " > " + ref + " 2>/dev/null");
  int w, h, channels;
  const auto want = PnmPixels(qvtest::ReadFileBytes(ref), w, h, channels);
  ASSERT_EQ(t->bitmap.Width(), w);
  ASSERT_EQ(t->bitmap.Height(), h);
  EXPECT_EQ(RgbRows(t->bitmap, channels), want);
  // Restores the whole file for the checks that follow.
  bytes = whole;

  // Nothing at all, or a JPEG start 150 bytes in, is an error.
  EXPECT_TRUE(Decode({})->progress.Aborted());
  // With 150 zero bytes in front the read is refused. With one of them erased (149 in front), the
  // picture is found and read, at 1/8.
  std::vector<uint8_t> late(150, 0);
  late.insert(late.end(), bytes.begin(), bytes.end());
  EXPECT_TRUE(Decode(late)->progress.Aborted());
  late.erase(late.begin());
  EXPECT_FALSE(Decode(late, 4)->progress.Aborted());
}

// A progressive file cut anywhere shows what its scans hold, as djpeg shows it:
// all scans are read before the first row, so a cut is met before any row.
TEST(JpegOracle, CutProgressiveFilesEqualDjpeg) {
  if (!HaveTools()) GTEST_SKIP() << "libjpeg-turbo-progs missing";
  qvtest::TempDir dir;
  const std::string ppm = dir.File("src.ppm");
  qvtest::WriteFileBytes(ppm, Ppm(160, 120));
  const std::string jpg = dir.File("whole.jpg");
  ASSERT_EQ(qvtest::RunCommand("cjpeg -quality 80 -progressive " + ppm + " > " + jpg), 0);
  const auto whole = qvtest::ReadFileBytes(jpg);
  for (int percent : {30, 60, 90}) {
    SCOPED_TRACE(percent);
    // Each cut keeps percent / 100 of the bytes, rounded down. For a 10,000-byte file, 30 keeps
    // 3,000.
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() * size_t(percent) / 100));
    const std::string cutFile = dir.File("cut" + std::to_string(percent) + ".jpg"), ref = cutFile + ".ppm";
    qvtest::WriteFileBytes(cutFile, cut);
    // djpeg ends with status 2 for the warning the cut gives.
    qvtest::RunCommand("djpeg -dct int " + cutFile + " > " + ref + " 2>/dev/null");
    int w, h, channels;
    const auto want = PnmPixels(qvtest::ReadFileBytes(ref), w, h, channels);
    auto d = Decode(cut);
    // If the read aborts, the message shows the reader's refusal text, when it has one.
    EXPECT_FALSE(d->progress.Aborted()) << (d->progress.rec.Refusal ? d->progress.rec.Refusal : "");
    EXPECT_GT(d->params.JpegWarningCount, 0);
    // All 120 rows are produced whatever the cut, as the opening comment of this test explains.
    EXPECT_EQ(d->rows, 120);
    ASSERT_EQ(d->bitmap.Width(), w);
    ASSERT_EQ(d->bitmap.Height(), h);
    EXPECT_EQ(RgbRows(d->bitmap, channels), want);
  }
  // gdk-pixbuf's test file that ends early, where Debian installs it. It is
  // CMYK, and djpeg turns inks into RGB by the formula, not by a profile.
  const std::string premature = "/usr/libexec/installed-tests/gdk-pixbuf/premature-end.jpg";
  // Skips the rest of the test when the file or its package is absent. The cut files above have
  // already been checked by then.
  if (!qvtest::HaveInstalled(premature, "gdk-pixbuf-tests"))
    GTEST_SKIP() << qvtest::kFileMissing << premature << " (the cut files were checked)";
  {
    // For the lifetime of this block, CMYK converts to RGB by the formula djpeg uses, so its
    // output is comparable.
    const qvtest::CMYKFormulaScope formulas;
    const std::string ref = dir.File("premature.ppm");
    qvtest::RunCommand("djpeg -dct int " + premature + " > " + ref + " 2>/dev/null");
    int w, h, channels;
    const auto want = PnmPixels(qvtest::ReadFileBytes(ref), w, h, channels);
    auto d = Decode(qvtest::ReadFileBytes(premature));
    EXPECT_FALSE(d->progress.Aborted());
    ASSERT_EQ(d->bitmap.Width(), w);
    ASSERT_EQ(d->bitmap.Height(), h);
    EXPECT_EQ(RgbRows(d->bitmap, channels), want);
  }
}

// An SOI followed by the given segments (marker, payload) and an EOI.
std::vector<uint8_t> Segments(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& segs) {
  // The length field is big-endian and counts its own two bytes. A 3-byte payload, for example,
  // gets 0x00 0x05.
  std::vector<uint8_t> v = {0xFF, 0xD8};
  for (const auto& [m, payload] : segs) {
    v.insert(v.end(), {0xFF, m, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)});
    v.insert(v.end(), payload.begin(), payload.end());
  }
  v.insert(v.end(), {0xFF, 0xD9});
  return v;
}

// Builds an APP2 ICC chunk: the 12-byte "ICC_PROFILE" tag with its NUL, then a sequence number and
// a chunk count, then the body.
std::vector<uint8_t> IccChunk(int seq, int count, const std::string& body) {
  const uint8_t head[14] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(seq), uint8_t(count)};
  std::vector<uint8_t> v(sizeof head + body.size());
  std::copy(head, head + sizeof head, v.begin());
  std::copy(body.begin(), body.end(), v.begin() + sizeof head);
  return v;
}

// The length of a JPEG stream ends after its EOI, whatever stands between the
// segments and in the scan data, and whatever follows the stream.
TEST(JpegMarkers, StreamLengthEndsAfterTheEOI) {
  using Bytes = std::vector<uint8_t>;
  // An SOI, then an APP0 whose length of 4 covers the two length bytes and 'J', 'F': 8 bytes in
  // all.
  const Bytes head = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 'J', 'F'};
  // An SOS of length 8, then entropy data holding a stuffed FF 00 and a restart marker FF D2: 16
  // bytes. A scan of markers that stopped at either of these would end early.
  const Bytes scan = {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0x12, 0xFF, 0x00, 0xFF, 0xD2, 0x34};
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes v;
    for (const Bytes& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  // Each expected length counts the bytes up to and including the first EOI. The first case, for
  // example, is the 8 head bytes plus FF FF D9, which makes 11. The no-EOI case ends at the data's
  // end: 8 + 16 = 24.
  const struct {
    const char* name;
    Bytes stream;
    int64_t length;
  } cases[] = {
      {"fill bytes before the EOI", join({head, {0xFF, 0xFF, 0xD9}, {'t', 'a', 'i', 'l'}}), 11},
      {"stuffing and a restart marker in the scan", join({head, scan, {0xFF, 0xD9}, {1, 2, 3}}), 26},
      {"fill bytes before the EOI after a scan", join({head, scan, {0xFF, 0xFF, 0xD9}, {1, 2, 3}}), 27},
      {"a second picture after the first", join({head, {0xFF, 0xD9}, head, {0xFF, 0xD9}}), 10},
      {"padding between segments", join({head, {0, 0}, {0xFF, 0xD9}, {9}}), 12},
      {"no EOI", join({head, scan}), 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCustomMemoryStream s(c.stream.data(), int64_t(c.stream.size()));
    s.SetPosition(0);
    EXPECT_EQ(GetJpegStreamLength(s), c.length);
    // Measuring must leave the stream where it found it.
    EXPECT_EQ(s.Position(), 0);
  }
}

// A segment length below 2, and ICC chunks that are malformed or out of order.
TEST(JpegMarkers, HostileSegmentsEndTheScans) {
  // A segment length below 2 must not loop for ever.
  std::vector<uint8_t> bad = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0x55, 0x55};
  TCustomMemoryStream s(bad.data(), int64_t(bad.size()));
  // Only termination within the data is required here, not a particular length.
  EXPECT_LE(GetJpegStreamLength(s), int64_t(bad.size()));
  EXPECT_EQ(s.Position(), 0);
  TIOParamsVals params(nullptr);
  ReadJpegICCProfile(s, params);
  // ReadJpegICCProfile also restores the position, even when it finds no profile.
  EXPECT_EQ(s.Position(), 0);

  // Chunks numbered 0 or past their count, and too-short APP2s, are passed over.
  const auto file = Segments({{0xE2, {1, 2, 3}},
                              {0xE2, IccChunk(0, 2, "zero")},
                              {0xE2, IccChunk(3, 2, "three")},
                              {0xE2, IccChunk(2, 2, "BB")},
                              {0xE2, IccChunk(1, 2, "AA")}});
  TCustomMemoryStream f(file.data(), int64_t(file.size()));
  ReadJpegICCProfile(f, params);
  EXPECT_EQ(f.Position(), 0);
  // The ICC pass has not moved the start, and the length still ends after the EOI at the file's
  // end.
  EXPECT_EQ(GetJpegStreamLength(f), int64_t(file.size()));
  TIEICC* icc = params.GetInputICC();
  ASSERT_NE(icc, nullptr);
  EXPECT_EQ(std::string(icc->Raw().begin(), icc->Raw().end()), "AABB");
}

}  // namespace

namespace {

// Writes five colour forms, checking each in exiftool and djpeg and reading it back close to the
// source. An empty bitmap must be refused.
TEST(JpegOracle, WrittenFilesOpenInDjpegWithTheirMarkers) {
  // The codec's round trip, not the press's smaller gamut, is measured here.
  const qvtest::CMYKFormulaScope formulas;
  if (!HaveTools() || !qvtest::HaveProgram("exiftool")) GTEST_SKIP() << "libjpeg-turbo-progs or exiftool missing";
  qvtest::TempDir dir;
  // Smooth, so that subsampled chroma stays close.
  auto src = std::make_unique<TIEBitmap>(40, 24, ie24RGB);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) src->SetPixelRGB(x, y, MakeRGB(uint8_t(x * 6), uint8_t(y * 10), uint8_t((x + y) * 3)));
  struct Form {
    const char* name;
    int space;
    bool progressive;
  };
  for (const Form& f : {Form{"ycc", 2, false}, Form{"prog", 2, true}, Form{"grey", 1, false}, Form{"rgb", 0, false},
                        Form{"cmyk", 3, false}}) {
    TIOParamsVals params(nullptr);
    // The numbers 2, 1, 0 and 3 are used with the names in the list above: YCbCr, grey, RGB and
    // CMYK.
    params.JpegColorSpace = TIOJpegColorSpace(f.space);
    params.JpegQuality = 95;
    params.JpegProgressive = f.progressive;
    params.SetDpiX(150);
    params.SetDpiY(150);
    params.JpegMarkers = std::make_unique<TIEMarkerList>();
    params.JpegMarkers->AddMarker(0xFE, "made here", 9);
    params.JpegMarkers->AddMarker(0xEE, "Adobe", 5);  // never written: the codec writes its own
    TMemoryStream out;
    qvtest::Progress p;
    WriteJpegStream(out, *src, params, p.rec);
    ASSERT_FALSE(p.Aborted()) << f.name;
    const std::string path = dir.File(std::string(f.name) + ".jpg");
    qvtest::WriteFileBytes(path, qvtest::StreamBytes(out));
    std::string info;
    // exiftool must both exit cleanly and show the comment and the resolution.
    ASSERT_EQ(qvtest::RunCommand("exiftool -s -Comment -XResolution -ProgressiveDCT " + path, &info), 0);
    EXPECT_NE(info.find("made here"), std::string::npos) << f.name << info;
    // RGB and CMYK files carry no JFIF header of their own (CMYK gets one here).
    if (f.space != 0) { EXPECT_NE(info.find("150"), std::string::npos) << f.name << info; }
    // Only djpeg's acceptance of the file is checked. Its pixels are not compared.
    ASSERT_EQ(qvtest::RunCommand("djpeg -dct int " + path + " > " + dir.File("out.pnm")), 0) << f.name;
    // Read back: close to the source.
    auto d = Decode(qvtest::StreamBytes(out));
    ASSERT_FALSE(d->progress.Aborted()) << f.name;
    EXPECT_EQ(d->params.JpegProgressive, f.progressive);
    int worst = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 40; ++x) {
        const TRGB a = src->GetPixelRGB(x, y), b = d->bitmap.GetPixelRGB(x, y);
        // The grey form is skipped, so its worst difference stays 0 and the colour bound does not
        // apply to it.
        if (f.space == 1) continue;
        worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      }
    // A channel may differ by at most 11 levels after the quality-95 round trip.
    EXPECT_LT(worst, 12) << f.name;
    int adobe = 0;
    // Counts the APP14 markers read back. At most one means the list's own Adobe entry was not
    // written alongside the codec's.
    for (int i = 0; i < d->params.JpegMarkers->Count(); ++i) adobe += d->params.JpegMarkers->MarkerType(i) == 0xEE;
    EXPECT_LE(adobe, 1) << f.name;
  }
  TIEBitmap empty;
  TIOParamsVals params(nullptr);
  TMemoryStream out;
  qvtest::Progress p;
  // Writing a bitmap with no pixels aborts rather than producing a file.
  WriteJpegStream(out, empty, params, p.rec);
  EXPECT_TRUE(p.Aborted());
}

}  // namespace

namespace {

const char* kPython = "/usr/bin/python3";

// QV_SOURCE_DIR is a build-time macro that locates the helper script in the source tree.
std::string OracleScript() { return std::string(QV_SOURCE_DIR) + "/tests/imaging/formats/jpeg_oracle.py"; }

bool HavePillow() { return qvtest::HavePython("PIL"); }

// Turns each pair of hex digits into a byte: "0aff" becomes {10, 255}. An odd trailing digit is
// dropped.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> v;
  v.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) v.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return v;
}

// "w h MODE" and the hex samples the script prints.
std::vector<uint8_t> PillowSamples(const std::string& command, std::string* mode = nullptr) {
  std::string out;
  if (qvtest::RunCommand(std::string(kPython) + " " + OracleScript() + " " + command, &out) != 0) return {};
  std::istringstream in(out);
  int w = 0, h = 0;
  std::string m, hex;
  in >> w >> h >> m >> hex;
  if (mode) *mode = m;
  return FromHex(hex);
}

// Copies the raw scanline bytes, Width * bytesPerPixel per row, without any row padding, so the
// result lines up with Pillow's packed samples.
std::vector<uint8_t> BitmapBytes(TIEBitmap& b, int bytesPerPixel) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    out.insert(out.end(), row, row + size_t(b.Width()) * bytesPerPixel);
  }
  return out;
}

// Four CMYK files, from Pillow, ImageMagick and this codec (plain and YCCK), each read natively
// with and without InvertCMYK, then read as colour.
TEST(JpegOracle, CmykAndYcckFilesReadNativelyArePillowsValuesInverted) {
  if (!HaveTools() || !HavePillow() || !qvtest::HaveProgram("convert")) GTEST_SKIP() << "Pillow or ImageMagick missing";
  qvtest::TempDir dir;
  const std::string ppm = dir.File("src.ppm");
  qvtest::WriteFileBytes(ppm, Ppm(37, 21));
  std::vector<std::string> files;
  // Pillow's and ImageMagick's Adobe CMYK files.
  ASSERT_EQ(qvtest::RunCommand(std::string(kPython) + " " + OracleScript() + " make_cmyk " + ppm + " " +
                               dir.File("pillow.jpg")),
            0);
  files.push_back(dir.File("pillow.jpg"));
  ASSERT_EQ(qvtest::RunCommand("convert " + ppm + " -colorspace CMYK -quality 92 " + dir.File("magick.jpg")), 0);
  files.push_back(dir.File("magick.jpg"));
  // Our own CMYK and YCCK files: the codec turns YCCK back into CMYK.
  auto src = qvtest::Gradient(37, 21);
  // Spaces 3 and 4 are CMYK and YCCK, as named in the file names below.
  for (int space : {3, 4}) {
    TIOParamsVals params(nullptr);
    params.JpegColorSpace = TIOJpegColorSpace(space);
    params.JpegQuality = 90;
    TMemoryStream out;
    qvtest::Progress p;
    WriteJpegStream(out, *src, params, p.rec);
    ASSERT_FALSE(p.Aborted());
    files.push_back(dir.File(space == 3 ? "ours_cmyk.jpg" : "ours_ycck.jpg"));
    qvtest::WriteFileBytes(files.back(), qvtest::StreamBytes(out));
  }
  for (const std::string& file : files) {
    std::string mode;
    const std::vector<uint8_t> pillow = PillowSamples("cmyk " + file, &mode);
    ASSERT_EQ(mode, "CMYK") << file;
    const auto bytes = qvtest::ReadFileBytes(file);
    // Without InvertCMYK the native samples are Pillow's values subtracted from 255. With it, they
    // equal Pillow's values.
    for (bool invert : {false, true}) {
      Decoded d;
      TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
      TJpegReadOptions options;
      options.NativeFormat = true;
      options.InvertCMYK = invert;
      ReadJpegStream(s, nullptr, &d.bitmap, options, d.progress.rec, d.params);
      ASSERT_FALSE(d.progress.Aborted()) << file;
      ASSERT_EQ(d.bitmap.PixelFormat(), ieCMYK) << file;
      EXPECT_EQ(d.params.SamplesPerPixel, 4);
      // ImageMagick stores CMYK as YCCK (Adobe transform 2), as exiftool says.
      const bool ycck = file.find("ycck") != std::string::npos || file.find("magick") != std::string::npos;
      EXPECT_EQ(d.params.JpegColorSpace, ycck ? 4 : 3) << file;
      std::vector<uint8_t> want = pillow;
      if (!invert)
        for (uint8_t& v : want) v = uint8_t(255 - v);
      EXPECT_EQ(BitmapBytes(d.bitmap, 4), want) << file << (invert ? " inverted" : "");
    }
    // Read as colour: the last pixel of each row is converted too.
    auto d = Decode(bytes);
    ASSERT_FALSE(d->progress.Aborted()) << file;
    ASSERT_EQ(d->bitmap.PixelFormat(), ie24RGB);
    // Pixel (36, 20) is the last of a 37 x 21 picture: index 21 * 37 - 1 = 776, so byte 776 * 4 =
    // 3104.
    const size_t last = (size_t(21) * 37 - 1) * 4;
    // Pillow's values inverted are the inks the native read gives without inversion. Converting
    // them by CMYKToRGBPixel must match what the colour read produced.
    TCMYK ink{uint8_t(255 - pillow[last]), uint8_t(255 - pillow[last + 1]), uint8_t(255 - pillow[last + 2]),
              uint8_t(255 - pillow[last + 3])};
    TRGB want;
    CMYKToRGBPixel(ink, want);
    const TRGB got = d->bitmap.GetPixelRGB(36, 20);
    EXPECT_EQ(got.r, want.r) << file;
    EXPECT_EQ(got.g, want.g) << file;
    EXPECT_EQ(got.b, want.b) << file;
  }
}

// sRGB's primaries with linear curves, and a private tag of pad bytes.
std::vector<uint8_t> SaveLinearRGBProfile(int64_t pad) {
  cmsCIExyY white;
  // A 6504 K white point, the sRGB primaries, and a gamma of 1.0 shared by all three channels.
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(linear);
  // The private tag exists only to grow the profile by pad bytes. With pad 0 the profile is as
  // small as LittleCMS makes it.
  if (pad > 0) {
    std::vector<uint8_t> filler(size_t(pad), 0x5A);
    cmsWriteRawTag(h, cmsTagSignature(0x71767064), filler.data(), cmsUInt32Number(filler.size()));
  }
  cmsUInt32Number length = 0;
  // The first call, with no buffer, only reports the size. The second fills a buffer of that size.
  cmsSaveProfileToMem(h, nullptr, &length);
  std::vector<uint8_t> bytes(length);
  cmsSaveProfileToMem(h, bytes.data(), &length);
  cmsCloseProfile(h);
  return bytes;
}

// A valid RGB profile of the given size (0: as small as it comes).
std::vector<uint8_t> LinearRGBProfile(int64_t size) {
  std::vector<uint8_t> bytes = SaveLinearRGBProfile(0);
  // The first guess subtracts 12, the size of one ICC tag-table entry, for the tag that will hold
  // the pad. Each further try corrects pad by how far the last size missed: a result 2 bytes too
  // large takes 2 off the pad.
  int64_t pad = size - int64_t(bytes.size()) - 12;
  // After 8 tries it gives up and returns the last size, which is why the callers assert the size
  // they asked for.
  for (int tries = 0; size > 0 && tries < 8 && int64_t(bytes.size()) != size; ++tries) {
    bytes = SaveLinearRGBProfile(pad);
    pad += size - int64_t(bytes.size());
  }
  return bytes;
}

// Pillow splits a large profile into APP2 chunks; with the chunks put in the
// reverse order the reader joins them by their sequence numbers into the
// profile Pillow joins from the same file.
TEST(JpegOracle, ProfileChunksOutOfOrderJoinAsPillowJoinsThem) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow missing";
  qvtest::TempDir dir;
  const std::vector<uint8_t> profile = LinearRGBProfile(150000);
  // At 150,000 bytes, Pillow must split the profile across several APP2 chunks. The test later
  // requires at least 3.
  ASSERT_EQ(profile.size(), 150000u);
  qvtest::WriteFileBytes(dir.File("src.ppm"), Ppm(40, 24));
  qvtest::WriteFileBytes(dir.File("p.icc"), profile);
  const std::string script = std::string(kPython) + " " + OracleScript();
  ASSERT_EQ(qvtest::RunCommand(script + " with_icc " + dir.File("src.ppm") + " " + dir.File("pillow.jpg") + " " +
                               dir.File("p.icc")),
            0);
  // The segments up to the scan, the ICC chunks among them turned round.
  const std::vector<uint8_t> file = qvtest::ReadFileBytes(dir.File("pillow.jpg"));
  std::vector<std::vector<uint8_t>> segments, chunks;
  size_t p = 2, firstChunk = 0;
  // Walks the segments from just past the SOI up to the SOS. The length field includes its own two
  // bytes, so a segment spans p to p + 2 + length.
  while (p + 4 <= file.size() && file[p] == 0xFF && file[p + 1] != 0xDA) {
    const size_t length = size_t(file[p + 2]) << 8 | file[p + 3];
    std::vector<uint8_t> seg(file.begin() + long(p), file.begin() + long(p + 2 + length));
    // Compares 12 bytes, the tag and its NUL, starting after the marker and the length.
    const bool chunk = file[p + 1] == 0xE2 && std::memcmp(seg.data() + 4, "ICC_PROFILE", 12) == 0;
    if (chunk && chunks.empty()) firstChunk = segments.size();
    (chunk ? chunks : segments).push_back(seg);
    p += 2 + length;
  }
  ASSERT_GE(chunks.size(), 3u);
  // Puts the chunks back, reversed, where the first chunk stood, so only their order changes.
  segments.insert(segments.begin() + long(firstChunk), chunks.rbegin(), chunks.rend());
  std::vector<uint8_t> shuffled = {0xFF, 0xD8};
  for (const auto& seg : segments) shuffled.insert(shuffled.end(), seg.begin(), seg.end());
  // Copies everything from the SOS onward unchanged.
  shuffled.insert(shuffled.end(), file.begin() + long(p), file.end());
  qvtest::WriteFileBytes(dir.File("shuffled.jpg"), shuffled);
  ASSERT_EQ(qvtest::RunCommand(script + " icc " + dir.File("shuffled.jpg") + " " + dir.File("out.icc")), 0);
  const std::vector<uint8_t> pillow = qvtest::ReadFileBytes(dir.File("out.icc"));
  // Pillow joins the shuffled chunks back into the original profile, which makes its result the
  // reference for this codec.
  EXPECT_TRUE(pillow == profile);

  auto d = Decode(shuffled);
  ASSERT_FALSE(d->progress.Aborted());
  TIEICC* icc = d->params.InputICC.get();
  ASSERT_NE(icc, nullptr);
  EXPECT_TRUE(icc->Raw() == pillow);
  EXPECT_TRUE(icc->IsValid());
}

TEST(JpegOracle, WrittenMetadataReadBackByExiftool) {
  if (!HaveTools() || !qvtest::HaveProgram("exiftool")) GTEST_SKIP() << "libjpeg-turbo-progs or exiftool missing";
  qvtest::TempDir dir;
  auto src = qvtest::Gradient(48, 32);
  TIOParamsVals params(nullptr);
  params.SetDpiX(150);
  params.SetDpiY(72);
  params.JpegMarkers = std::make_unique<TIEMarkerList>();
  params.JpegMarkers->AddMarker(0xFE, "made by Quorvane", 16);
  TIEIPTCInfoList iptc;
  iptc.AddItem(2, 5, 9, "The title");
  iptc.AddItem(2, 25, 5, "sunny");
  const std::vector<uint8_t> app13 = iptc.SaveToBuffer(true);
  params.JpegMarkers->AddMarker(0xED, app13.data(), int64_t(app13.size()));
  params.XmpPacket =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>image/jpeg</dc:format>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>";
  // Builds the APP1 XMP segment from params.XmpPacket. It is then added by hand to the marker
  // list.
  const std::vector<uint8_t> xmp = BuildXMPMarker(params);
  params.JpegMarkers->AddMarker(0xE1, xmp.data(), int64_t(xmp.size()));
  const std::vector<uint8_t> profile = LinearRGBProfile(70000);
  ASSERT_EQ(profile.size(), 70000u);
  // A 70,000-byte profile makes three chunks when written, as checked below.
  ASSERT_TRUE(params.GetInputICC()->LoadFromBuffer(profile.data(), int64_t(profile.size())));
  TMemoryStream out;
  qvtest::Progress p;
  WriteJpegStream(out, *src, params, p.rec);
  ASSERT_FALSE(p.Aborted());
  const std::string path = dir.File("meta.jpg");
  qvtest::WriteFileBytes(path, qvtest::StreamBytes(out));

  std::string info;
  ASSERT_EQ(qvtest::RunCommand("exiftool -s -s -s -Comment -IPTC:ObjectName -IPTC:Keywords -XMP-dc:Format "
                               "-JFIF:XResolution -JFIF:YResolution -JFIF:ResolutionUnit " +
                                   path,
                               &info),
            0);
  // With -s -s -s, exiftool prints only the values, one per line in the order requested, so the
  // whole output can be compared at once.
  EXPECT_EQ(info, "made by Quorvane\nThe title\nsunny\nimage/jpeg\n150\n72\ninches\n");
  ASSERT_EQ(qvtest::RunCommand("exiftool -b -icc_profile " + path + " > " + dir.File("out.icc")), 0);
  EXPECT_TRUE(qvtest::ReadFileBytes(dir.File("out.icc")) == profile);

  // Three chunks of 32,000, 32,000 and 6,000 bytes, read back whole.
  auto d = Decode(qvtest::StreamBytes(out));
  ASSERT_FALSE(d->progress.Aborted());
  std::vector<int64_t> chunks;
  for (int i = 0; i < d->params.JpegMarkers->Count(); ++i)
    if (d->params.JpegMarkers->MarkerType(i) == 0xE2) {
      const uint8_t* m = d->params.JpegMarkers->MarkerData(i);
      // Byte 12 is the chunk's sequence number and byte 13 the count, as laid out in IccChunk.
      // Chunks must come back numbered 1, 2, 3, in order.
      EXPECT_EQ(m[12], chunks.size() + 1);
      EXPECT_EQ(m[13], 3);
      // The 14-byte chunk header is not counted, leaving only the profile bytes each chunk
      // carries.
      chunks.push_back(d->params.JpegMarkers->MarkerLength(i) - 14);
    }
  EXPECT_EQ(chunks, (std::vector<int64_t>{32000, 32000, 6000}));
  ASSERT_NE(d->params.InputICC, nullptr);
  EXPECT_TRUE(d->params.InputICC->Raw() == profile);
  EXPECT_EQ(d->params.DpiX, 150);
  EXPECT_EQ(d->params.DpiY, 72);
}

// EXIF that exiftool writes into a cjpeg file must survive a decode and a re-encode with the
// decoded params, so that exiftool's EXIF dump is identical before and after.
TEST(JpegOracle, ExifSurvivesALoadAndASave) {
  if (!HaveTools() || !qvtest::HaveProgram("exiftool")) GTEST_SKIP() << "libjpeg-turbo-progs or exiftool missing";
  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("src.ppm"), Ppm(40, 30));
  const std::string in = dir.File("in.jpg"), saved = dir.File("saved.jpg");
  ASSERT_EQ(qvtest::RunCommand("cjpeg -quality 90 " + dir.File("src.ppm") + " > " + in), 0);
  ASSERT_EQ(qvtest::RunCommand("exiftool -q -overwrite_original -Make=Quorvane -Model='Test camera' "
                               "-DateTimeOriginal='2024:05:06 07:08:09' -ExposureTime=1/250 -FNumber=5.6 "
                               "-ISO=200 -Orientation#=6 -XResolution=240 -YResolution=240 -ResolutionUnit=inches "
                               "-GPSLatitude=48.5 -GPSLatitudeRef=N -UserComment='kept as it was' " +
                                   in),
            0);
  const auto bytes = qvtest::ReadFileBytes(in);
  auto d = Decode(bytes);
  ASSERT_FALSE(d->progress.Aborted());
  TMemoryStream out;
  qvtest::Progress p;
  WriteJpegStream(out, d->bitmap, d->params, p.rec);
  ASSERT_FALSE(p.Aborted());
  qvtest::WriteFileBytes(saved, qvtest::StreamBytes(out));
  std::string before, after;
  ASSERT_EQ(qvtest::RunCommand("exiftool -s -EXIF:all " + in, &before), 0);
  ASSERT_EQ(qvtest::RunCommand("exiftool -s -EXIF:all " + saved, &after), 0);
  EXPECT_NE(before.find("Quorvane"), std::string::npos) << before;
  EXPECT_NE(before.find("GPSLatitude"), std::string::npos) << before;
  EXPECT_EQ(after, before);
}

// Compares a profile-managed read with Pillow's ImageCms conversion to sRGB, for a YCbCr file and
// an RGB-stored one.
TEST(JpegOracle, EmbeddedProfileAppliedLikePillowsImageCms) {
  if (!HaveTools() || !HavePillow()) GTEST_SKIP() << "Pillow missing";
  qvtest::TempDir dir;
  auto src = qvtest::Gradient(29, 17);
  TIOParamsVals params(nullptr);
  params.JpegQuality = 100;
  params.JpegChromaSubsampling = 2;
  const std::vector<uint8_t> profile = LinearRGBProfile(0);
  ASSERT_TRUE(params.GetInputICC()->LoadFromBuffer(profile.data(), int64_t(profile.size())));
  // The same params are reused, with only the colour space changed between passes.
  for (int space : {2, 0}) {  // YCbCr, and an RGB-stored file
    params.JpegColorSpace = TIOJpegColorSpace(space);
    TMemoryStream out;
    qvtest::Progress p;
    WriteJpegStream(out, *src, params, p.rec);
    ASSERT_FALSE(p.Aborted());
    const std::string path = dir.File("icc" + std::to_string(space) + ".jpg");
    const auto bytes = qvtest::StreamBytes(out);
    qvtest::WriteFileBytes(path, bytes);
    const std::vector<uint8_t> want = PillowSamples("to_srgb " + path);
    ASSERT_EQ(want.size(), size_t(29) * 17 * 3);

    auto plain = Decode(bytes);
    // ReaderProfileManagement is global. It is set for the second decode only and reset straight
    // after, so the plain decode and all later reads are unmanaged.
    ReaderProfileManagement = true;
    auto managed = Decode(bytes);
    ReaderProfileManagement = false;
    ASSERT_FALSE(managed->progress.Aborted());
    const std::vector<uint8_t> got = RgbRows(managed->bitmap, 3);
    ASSERT_EQ(got.size(), want.size());
    int worst = 0, moved = 0;
    // worst measures the managed read against Pillow and must stay within 2. moved measures the
    // unmanaged read, and must exceed 20 to show the profile mattered.
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    const std::vector<uint8_t> raw = RgbRows(plain->bitmap, 3);
    for (size_t i = 0; i < raw.size(); ++i) moved = std::max(moved, std::abs(int(raw[i]) - int(want[i])));
    EXPECT_LE(worst, 2) << space;
    EXPECT_GT(moved, 20) << space;  // the profile changes the picture visibly
    // Once applied the profile is marked so and its markers are gone.
    EXPECT_TRUE(managed->params.InputICC->Applied());
    // IndexOfType gives -1 when no APP2 marker is left in the list.
    EXPECT_EQ(managed->params.JpegMarkers->IndexOfType(0xE2), -1);
    EXPECT_FALSE(plain->params.InputICC->Applied());
    EXPECT_GE(plain->params.JpegMarkers->IndexOfType(0xE2), 0);
  }
}

}  // namespace
