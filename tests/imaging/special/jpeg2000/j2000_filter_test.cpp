// The JPEG 2000 filter against OpenJPEG's own tools: files written by
// opj_compress read to opj_decompress's samples reduced to 8 bits, and what
// the filter writes decodes in opj_decompress to the bitmap's samples.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include "imaging/core/ie_bitmap.h"
#include "imaging/io/io_params.h"
#include "imaging/io/io_types.h"
#include "imaging/special/jpeg2000/j2000_filter.h"
#include "platform/rtl/streams.h"
#include "test_support.h"
#include "tests/pictures/jpeg2000/jpeg2000_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both tools are required together, so any test that calls this skips when either one is absent
// from the path.
bool HaveTools() { return qvtest::HaveProgram("opj_compress") && qvtest::HaveProgram("opj_decompress"); }

// A binary PGM or PPM: samples row after row, channel after channel.
struct TPnm {
  // A maxval above 255 means two bytes per sample, high byte first, in both WritePnm and ReadPnm;
  // channels is 1 for P5 and 3 for P6.
  int width = 0, height = 0, channels = 0, maxval = 0;
  std::vector<int> samples;
  // Interleaved index: with width 37 and 3 channels, sample (2,1,c) is at (1*37+2)*3+c = 117+c.
  int At(int x, int y, int c) const { return samples[(size_t(y) * width + x) * channels + c]; }
};

// Writes P5 only for one channel and P6 for any other count, then appends each sample as one byte,
// or as high byte then low byte when maxval exceeds 255.
Bytes WritePnm(const TPnm& p) {
  std::ostringstream head;
  // Each header field ends in a newline, so the single whitespace byte that ReadPnm skips before
  // the samples is the newline after maxval.
  head << (p.channels == 1 ? "P5" : "P6") << "\n" << p.width << " " << p.height << "\n" << p.maxval << "\n";
  const std::string h = head.str();
  Bytes out(h.begin(), h.end());
  for (int v : p.samples) {
    if (p.maxval > 255) out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  }
  return out;
}

// Parses magic, width, height and maxval, skipping '#' comment lines between them. Returns false
// on a magic other than P5/P6, on a number that fails to parse, or when the bytes are too short
// for the samples.
bool ReadPnm(const Bytes& bytes, TPnm& p) {
  std::string text(bytes.begin(), bytes.end());
  std::istringstream in(text);
  std::string magic;
  in >> magic;
  // opj_decompress puts a comment line after the magic number.
  auto number = [&in](int& v) {
    in >> std::ws;
    // More than one comment line in a row is skipped, with whitespace dropped before each check.
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    in >> v;
  };
  number(p.width);
  number(p.height);
  number(p.maxval);
  // The stream's fail state covers all three numbers at once, since a failed extraction makes
  // every later one fail too.
  if (!in || (magic != "P5" && magic != "P6")) return false;
  // Exactly one whitespace byte separates maxval from binary data; skipping more could swallow a
  // sample whose value looks like whitespace.
  in.get();
  p.channels = magic == "P5" ? 1 : 3;
  // After get(), tellg is the offset of the first sample byte within the original buffer, because
  // the istringstream holds the same bytes.
  size_t at = static_cast<size_t>(in.tellg());
  const size_t count = size_t(p.width) * p.height * p.channels, size = p.maxval > 255 ? 2 : 1;
  // Length is checked before resizing. For a 37x29 12-bit grey image this is 37*29*1 samples of 2
  // bytes, 2146 bytes after the header.
  if (bytes.size() < at + count * size) return false;
  p.samples.resize(count);
  for (size_t i = 0; i < count; ++i, at += size)
    p.samples[i] = size == 2 ? bytes[at] << 8 | bytes[at + 1] : bytes[at];
  return true;
}

// Deterministic for a given seed, so every tool run and filter read in a test sees the same
// source.
TPnm RandomPnm(int width, int height, int channels, int maxval, unsigned seed) {
  TPnm p{width, height, channels, maxval, {}};
  std::mt19937 random(seed);
  // The ramp's intermediate product fits in int: at most (36*7+28*3+100)*65535 for 37x29 at 16
  // bits, about 28.6 million.
  p.samples.resize(size_t(width) * height * channels);
  // Smooth ramps with noise, so lossy coding has something to keep.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        p.samples[(size_t(y) * width + x) * channels + c] =
            std::clamp<int>((x * 7 + y * 3 + c * 50) * maxval / (width * 7 + height * 3 + 100) +
                                int(random() % 9) - 4, 0, maxval);
  // Noise ranges over -4..4, and clamping keeps dark corners at 0 and bright ones at maxval; the
  // denominator is width*7+height*3+100, 446 for 37x29.
  return p;
}

// The 8-bit value the filter keeps of a sample of that precision.
int Reduce(int v, int precision) { return int((uint32_t(v) << ((32 - precision) % 32)) >> 24); }

// Holds one read's outputs: the decoded bitmap, the parsed parameters, and the abort flag that
// tells a test whether the reader refused.
struct TRead {
  std::unique_ptr<TIEBitmap> bitmap = std::make_unique<TIEBitmap>();
  std::unique_ptr<TIOParamsVals> params = std::make_unique<TIOParamsVals>(nullptr);
  std::atomic<bool> abort{false};
  TProgressRecord progress;
  // The progress record points at this object's own atomic. Since std::atomic cannot be copied or
  // moved, TRead cannot be either, so that pointer cannot outlive or stray from its target.
  TRead() { progress.AbortFlag = &abort; }
};

// Copies the bytes into a memory stream and rewinds it, so the reader starts at the first byte.
// With paramsOnly set, only the header fields are filled in.
void ReadBytes(const Bytes& file, TRead& r, bool paramsOnly = false) {
  TMemoryStream stream;
  stream.WriteBuffer(file.data(), int64_t(file.size()));
  stream.SetPosition(0);
  ReadJ2000Stream(stream, r.bitmap.get(), *r.params, paramsOnly, r.progress);
}

// Writes the bitmap as a JP2 file (format 0) or a code stream (1); aborted
// tells whether the writer refused.
Bytes WrittenBytes(TIEBitmap& bitmap, TIOParamsVals& params, int format, bool& aborted) {
  // Each write has its own abort flag, and the flag's value after the write becomes the caller's
  // aborted.
  std::atomic<bool> abort{false};
  TProgressRecord progress;
  progress.AbortFlag = &abort;
  TMemoryStream stream;
  WriteJ2000Stream(stream, bitmap, params, format, progress);
  aborted = abort.load();
  // Copies the whole stream, not just the bytes after its position, so the result is the complete
  // file however the writer left the position.
  return Bytes(static_cast<const uint8_t*>(stream.Memory()),
               static_cast<const uint8_t*>(stream.Memory()) + stream.Size());
}

// Expects a 24-bit bitmap whose bytes run B, G, R within each pixel. A grey oracle's single
// channel is compared against all three bytes.
void ExpectBitmapMatches(TIEBitmap& bitmap, const TPnm& oracle, int precision) {
  ASSERT_EQ(bitmap.Width(), oracle.width);
  ASSERT_EQ(bitmap.Height(), oracle.height);
  ASSERT_EQ(bitmap.PixelFormat(), ie24RGB);
  int shown = 0;
  for (int y = 0; y < oracle.height; ++y)
    for (int x = 0; x < oracle.width; ++x) {
      // Byte 2-c holds channel c, so red (c=0) is the third byte of the pixel and blue the first.
      const uint8_t* px = bitmap.ScanLine(y) + 3 * x;
      for (int c = 0; c < 3; ++c) {
        const int expected = Reduce(oracle.At(x, y, oracle.channels == 1 ? 0 : c), precision);
        // Only the first five mismatches are reported, which keeps output short; any one of them
        // fails the test.
        if (px[2 - c] != expected && shown++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << int(px[2 - c]) << " vs "
                        << expected;
      }
    }
}

struct TOpjCase {
  const char* name;
  // channels and maxval shape the source PNM; precision is the bit depth the reader must report in
  // BitsPerSample.
  int channels, maxval, precision;
  const char* suffix;     // jp2 or j2k
  const char* arguments;  // for opj_compress
};

// gtest uses this to print a case in failure messages, instead of dumping its raw bytes.
void PrintTo(const TOpjCase& c, std::ostream* os) { *os << c.name << " (" << c.suffix << " " << c.arguments << ")"; }

class J2000FilterOracle : public testing::TestWithParam<TOpjCase> {};

// Source PNM, then opj_compress with the case's arguments, then opj_decompress's PNM as the
// oracle. The filter then reads the same coded file, and its 8-bit pixels must equal the oracle
// reduced to 8 bits.
TEST_P(J2000FilterOracle, ReadsOpjCompressFilesAsOpjDecompressDoes) {
  if (!HaveTools()) GTEST_SKIP() << "opj_compress/opj_decompress missing";
  const TOpjCase c = GetParam();
  qvtest::TempDir dir;
  const std::string in = dir.File(c.channels == 1 ? "in.pgm" : "in.ppm");
  // 37 by 29 are odd sizes, so they fit no code-block or tile grid evenly.
  qvtest::WriteFileBytes(in, WritePnm(RandomPnm(37, 29, c.channels, c.maxval, 5)));
  const std::string coded = dir.File(std::string("coded.") + c.suffix);
  // Tool output is discarded; only the exit status is checked, so a failing tool stops the case
  // here, before any comparison.
  ASSERT_EQ(qvtest::RunCommand("opj_compress -i " + in + " -o " + coded + " " + c.arguments + " >/dev/null 2>&1"), 0);
  const std::string decoded = dir.File(c.channels == 1 ? "out.pgm" : "out.ppm");
  ASSERT_EQ(qvtest::RunCommand("opj_decompress -i " + coded + " -o " + decoded + " >/dev/null 2>&1"), 0);
  TPnm oracle;
  ASSERT_TRUE(ReadPnm(qvtest::ReadFileBytes(decoded), oracle));

  TRead r;
  ReadBytes(qvtest::ReadFileBytes(coded), r);
  // On a refusal, the reader's message is shown next to the failure.
  ASSERT_FALSE(r.abort.load()) << (r.progress.Refusal ? r.progress.Refusal : "");
  EXPECT_EQ(r.params->BitsPerSample, c.precision);
  EXPECT_EQ(r.params->SamplesPerPixel, c.channels);
  ExpectBitmapMatches(*r.bitmap, oracle, c.precision);
}

// The name lambda makes each case's name its test suffix, so the names must stay unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Files, J2000FilterOracle,
    testing::Values(TOpjCase{"GreyJp2", 1, 255, 8, "jp2", "-n 4"}, TOpjCase{"RgbJp2", 3, 255, 8, "jp2", "-n 4"},
                    TOpjCase{"RgbJ2kLossy", 3, 255, 8, "j2k", "-n 4 -r 20"},
                    TOpjCase{"Grey12BitJ2k", 1, 4095, 12, "j2k", "-n 4"},
                    TOpjCase{"Grey16BitJp2", 1, 65535, 16, "jp2", "-n 4"},
                    TOpjCase{"RgbTilesRlcp", 3, 255, 8, "jp2", "-n 3 -t 16,16 -p RLCP"},
                    TOpjCase{"OffsetImage", 3, 255, 8, "j2k", "-n 4 -d 5,3"}),
    [](const testing::TestParamInfo<TOpjCase>& p) { return std::string(p.param.name); });

TEST(J2000FilterOracle, WrittenFilesDecodeInOpjDecompress) {
  if (!HaveTools()) GTEST_SKIP() << "opj_compress/opj_decompress missing";
  // 0 writes a JP2 file and 1 a bare code stream, as in WrittenBytes.
  for (int codeStream : {0, 1}) {
    const TPnm source = RandomPnm(21, 13, 3, 255, 9);
    TIEBitmap bitmap(source.width, source.height, ie24RGB);
    for (int y = 0; y < source.height; ++y)
      for (int x = 0; x < source.width; ++x)
        for (int c = 0; c < 3; ++c) bitmap.ScanLine(y)[3 * x + 2 - c] = uint8_t(source.At(x, y, c));
    TIOParamsVals params(nullptr);
    params.J2000Rate = 1;  // lossless
    // Progression 1 is what the opj_dump check below expects to see reported as prg=0x1.
    params.J2000Progression = 1;
    bool aborted = true;
    const Bytes file = WrittenBytes(bitmap, params, codeStream, aborted);
    ASSERT_FALSE(aborted);
    TMemoryStream probe;
    probe.WriteBuffer(file.data(), int64_t(file.size()));
    probe.SetPosition(0);
    // The two probes must tell the formats apart: each written file is recognised by exactly one
    // of them.
    EXPECT_EQ(IsJP2Stream(probe), codeStream == 0);
    EXPECT_EQ(IsJ2KStream(probe), codeStream == 1);

    qvtest::TempDir dir;
    const std::string coded = dir.File(codeStream ? "ours.j2k" : "ours.jp2");
    qvtest::WriteFileBytes(coded, file);
    std::string dump;
    // The exit status is ignored; stderr is merged into dump, so the dump's text is shown if the
    // progression check fails.
    qvtest::RunCommand("opj_dump -i " + coded + " 2>&1", &dump);
    EXPECT_NE(dump.find("prg=0x1"), std::string::npos) << dump;  // RLCP
    ASSERT_EQ(qvtest::RunCommand("opj_decompress -i " + coded + " -o " + dir.File("out.ppm") + " >/dev/null 2>&1"), 0);
    TPnm oracle;
    ASSERT_TRUE(ReadPnm(qvtest::ReadFileBytes(dir.File("out.ppm")), oracle));
    // Exact equality holds only because the rate is lossless and opj_decompress's PPM stores R, G,
    // B in the same interleaved order as the source.
    EXPECT_EQ(oracle.samples, source.samples);
  }
}

// Every write path decodes in opj_decompress (raw planes, 8 bits a sample) to
// the samples it should hold: grey by the weights 21/71/8 in hundredths, a
// 1-bit bitmap as one 1-bit component, colour with a partial alpha as a
// fourth (opacity) component, and a lossy rate within a PSNR floor and near
// its share of the raw size.
TEST(J2000FilterOracle, EveryWritePathDecodesInOpjDecompress) {
  if (!HaveTools()) GTEST_SKIP() << "opj_compress/opj_decompress missing";
  const int width = 40, height = 30;
  const TPnm source = RandomPnm(width, height, 3, 255, 21);
  enum TPath { pGrey, pOneBit, pAlpha, pLossy };
  for (TPath path : {pGrey, pOneBit, pAlpha, pLossy})
    for (int codeStream : {0, 1}) {
      SCOPED_TRACE(std::to_string(int(path)) + (codeStream ? " j2k" : " jp2"));
      // Only the one-bit path uses a 1-bit bitmap; the others carry the RGB source.
      TIEBitmap bitmap(width, height, path == pOneBit ? ie1g : ie24RGB);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          if (path == pOneBit) {
            // Bits are packed most significant first: x=10 sets byte 1 with mask 0x20. At (0,0),
            // 0%7 < 3, so that pixel is set.
            if ((x * 3 + y * 5) % 7 < 3) bitmap.ScanLine(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
            else bitmap.ScanLine(y)[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
          } else {
            for (int c = 0; c < 3; ++c) bitmap.ScanLine(y)[3 * x + 2 - c] = uint8_t(source.At(x, y, c));
          }
        }
      if (path == pAlpha)
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) bitmap.AlphaChannel()->ScanLine(y)[x] = uint8_t((x * 6 + y) % 256);
      TIOParamsVals params(nullptr);
      params.BitsPerSample = 8;
      // Colour space 0 makes the writer emit one grey component from the RGB bitmap; 1 keeps
      // colour.
      params.J2000ColorSpace = path == pGrey ? 0 : 1;
      // 0.1 asks for about a tenth of the raw size; 1 is lossless.
      params.J2000Rate = path == pLossy ? 0.1 : 1;
      std::atomic<bool> abort{false};
      TProgressRecord progress;
      progress.AbortFlag = &abort;
      TMemoryStream stream;
      WriteJ2000Stream(stream, bitmap, params, codeStream, progress);
      ASSERT_FALSE(abort.load()) << (progress.Refusal ? progress.Refusal : "");
      const Bytes file(stream.Memory(), stream.Memory() + stream.Size());
      qvtest::TempDir dir;
      const std::string coded = dir.File(codeStream ? "ours.j2k" : "ours.jp2");
      qvtest::WriteFileBytes(coded, file);
      // A .raw output makes opj_decompress write each component as a full plane, one after
      // another, which is why samples are read at k*plane+i.
      ASSERT_EQ(qvtest::RunCommand("opj_decompress -i " + coded + " -o " + dir.File("out.raw") + " >/dev/null 2>&1"), 0);
      const Bytes raw = qvtest::ReadFileBytes(dir.File("out.raw"));
      const size_t plane = size_t(width) * height;
      const size_t planes = path == pGrey || path == pOneBit ? 1 : path == pAlpha ? 4 : 3;
      // 40*30 gives 1200 bytes a plane, so 1200 bytes for grey or one-bit, 4800 with alpha, and
      // 3600 otherwise.
      ASSERT_EQ(raw.size(), plane * planes);
      int bad = 0;
      double squared = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const size_t i = size_t(y) * width + x;
          std::vector<int> want;
          if (path == pOneBit) {
            // A set bit decodes to the component value 1 and a clear bit to 0.
            want = {(x * 3 + y * 5) % 7 < 3 ? 1 : 0};
          } else if (path == pGrey) {
            // Integer division truncates: R=100, G=200, B=50 gives (2100+14200+400)/100 = 167.
            want = {(source.At(x, y, 0) * 21 + source.At(x, y, 1) * 71 + source.At(x, y, 2) * 8) / 100};
          } else {
            want = {source.At(x, y, 0), source.At(x, y, 1), source.At(x, y, 2)};
            if (path == pAlpha) want.push_back((x * 6 + y) % 256);
          }
          for (size_t k = 0; k < want.size(); ++k) {
            const int got = raw[k * plane + i];
            // The lossy path adds up squared error instead of requiring exact samples.
            if (path == pLossy) squared += double(got - want[k]) * (got - want[k]);
            else if (got != want[k] && bad++ < 5)
              ADD_FAILURE() << x << "," << y << " component " << k << ": " << got << " vs " << want[k];
          }
        }
      if (path == pLossy) {
        // This averages over all 3600 samples. 30 dB means a mean squared error of at most
        // 65025/1000, about 65.
        const double psnr = 10 * std::log10(255.0 * 255.0 / (squared / double(plane * 3)));
        EXPECT_GE(psnr, 30.0);
        // A tenth of the raw samples, with room for the headers.
        EXPECT_LE(file.size(), plane * 3 / 10 + 400);
      }
    }
}

// sYCC files made through OpenJPEG (8 and 12 bits, full and 4:2:0 chroma)
// read as opj_decompress's RGB, 12 bits cut to their top 8.
TEST(J2000FilterOracle, SyccReadsAsOpjDecompressRgb) {
  // The skip message names only opj_decompress, but HaveTools also requires opj_compress.
  if (!HaveTools()) GTEST_SKIP() << "opj_decompress missing";
  const uint32_t width = 30, height = 21;
  for (uint32_t precision : {8u, 12u})
    for (uint32_t step : {1u, 2u}) {
      SCOPED_TRACE(std::to_string(precision) + " bits, chroma step " + std::to_string(step));
      jp2test::TJp2Spec spec;
      spec.width = width;
      spec.height = height;
      spec.colorSpace = 3;  // OPJ_CLRSPC_SYCC
      // For 8 bits, top is 255 and half 128; for 12 bits, 4095 and 2048. Half centres the chroma
      // samples.
      const int top = (1 << precision) - 1, half = 1 << (precision - 1);
      for (int k = 0; k < 3; ++k) {
        jp2test::TComp c;
        // Luma is at full resolution; step 2 halves both chroma axes, giving 4:2:0.
        c.dx = c.dy = k == 0 ? 1 : step;
        c.prec = precision;
        // w and h are each component's own sample counts, so the pushed samples fill its
        // subsampled grid.
        const uint32_t w = jp2test::CompSide(0, width, c.dx), h = jp2test::CompSide(0, height, c.dy);
        for (uint32_t y = 0; y < h; ++y)
          for (uint32_t x = 0; x < w; ++x)
            c.samples.push_back(k == 0 ? int32_t((x * 9 + y * 5) * top / 400)
                                       : std::clamp<int32_t>(half + int32_t(x * 7 + k * 11) * top / 400 - int32_t(y * 3) * top / 255, 0, top));
        spec.comps.push_back(c);
      }
      const Bytes file = jp2test::MakeJp2(spec);
      ASSERT_FALSE(file.empty());
      // The oracle's planes are indexed y*width+x at full size, so they are already upsampled and
      // converted, in R, G, B order.
      const jp2test::TOpjPlanes oracle = jp2test::DecodeWithOpj(file);
      ASSERT_TRUE(oracle.ok) << oracle.log;
      ASSERT_EQ(oracle.planes.size(), 3u);
      TRead r;
      ReadBytes(file, r);
      ASSERT_FALSE(r.abort.load()) << (r.progress.Refusal ? r.progress.Refusal : "");
      ASSERT_EQ(r.bitmap->Width(), int(width));
      int shown = 0;
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
          for (int k = 0; k < 3; ++k) {
            // The oracle is reduced to 8 bits by the same rule the filter uses, then compared with
            // bitmap byte 2-k.
            const int want = Reduce(oracle.planes[size_t(k)][size_t(y) * width + x], int(precision));
            const int got = r.bitmap->ScanLine(int(y))[3 * x + 2 - k];
            // 12-bit Y, Cb and Cr convert at full precision and only then
            // lose their low bits, as opj_decompress's output does here.
            if (std::abs(got - want) > 1 && shown++ < 5)
              ADD_FAILURE() << x << "," << y << " channel " << k << ": " << got << " vs " << want;
          }
    }
}

// Raw planar samples for opj_compress -F: big-endian words above 8 bits,
// each component at its own subsampled size.
struct TRawCase {
  const char* name;
  int width, height, components, precision;
  bool isSigned;
  int dx;  // subsampling of components 1 and 2 (1: none)
};

void PrintTo(const TRawCase& c, std::ostream* os) {
  *os << c.name << " (" << c.width << "x" << c.height << ", " << c.components << " components of "
      << c.precision << (c.isSigned ? " signed" : "") << " bits, subsampling " << c.dx << ")";
}

class J2000FilterRawOracle : public testing::TestWithParam<TRawCase> {};

// RGBA keeps its first three components, signed samples are lifted by half
// their range before the 8-bit reduction. Three components with subsampled
// second and third are Y, Cb and Cr: they read as opj_decompress's RGB.
TEST_P(J2000FilterRawOracle, RawInputsReadToTheirSamples) {
  // Raw inputs for opj_compress -F: a fixed seed of 11 plus the index-based formula make the
  // planes reproducible.
  if (!HaveTools()) GTEST_SKIP() << "opj_compress missing";
  const TRawCase c = GetParam();
  std::mt19937 random(11);
  std::vector<std::vector<int>> planes(size_t(c.components));
  Bytes raw;
  for (int k = 0; k < c.components; ++k) {
    // Components 0 and 3 (alpha) are full resolution; only components 1 and 2 are subsampled by
    // dx.
    const int d = k == 0 || k == 3 ? 1 : c.dx;
    // Rounds up: for 300x201 with dx 2, a chroma plane is 150x101.
    const int w = (c.width + d - 1) / d, h = (c.height + d - 1) / d;
    // For 12-bit signed samples, lo is -2048 and span 4096, so each value lies in -2048..2047.
    const int lo = c.isSigned ? -(1 << (c.precision - 1)) : 0, span = 1 << c.precision;
    for (int i = 0; i < w * h; ++i) {
      const int v = lo + int((uint32_t(i) * 97u + uint32_t(k) * 61u + random() % 5) % uint32_t(span));
      planes[size_t(k)].push_back(v);
      // A negative value cast to uint32 keeps its two's complement low bits, so -1 at 12 or 16
      // bits is written as 0xFF 0xFF.
      if (c.precision > 8) raw.push_back(uint8_t(uint32_t(v) >> 8));
      raw.push_back(uint8_t(v));
    }
  }
  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("in.raw"), raw);
  // For example "23,17,1,12,s" for SignedGrey12.
  std::string format = std::to_string(c.width) + "," + std::to_string(c.height) + "," + std::to_string(c.components) +
                       "," + std::to_string(c.precision) + (c.isSigned ? ",s" : ",u");
  // With dx 2 this appends "@1x1:2x2:2x2", giving each component its subsampling.
  if (c.dx > 1) format += "@1x1:" + std::to_string(c.dx) + "x" + std::to_string(c.dx) + ":" + std::to_string(c.dx) + "x" +
                          std::to_string(c.dx);
  ASSERT_EQ(qvtest::RunCommand("opj_compress -i " + dir.File("in.raw") + " -o " + dir.File("out.j2k") + " -n 3 -F " +
                               format + " >/dev/null 2>&1"),
            0);
  TRead r;
  ReadBytes(qvtest::ReadFileBytes(dir.File("out.j2k")), r);
  ASSERT_FALSE(r.abort.load()) << (r.progress.Refusal ? r.progress.Refusal : "");
  ASSERT_EQ(r.bitmap->Width(), c.width);
  ASSERT_EQ(r.bitmap->Height(), c.height);
  // Signed samples are lifted by half their range: at 12 bits, -2048 becomes 0 (reduced to 0) and
  // 2047 becomes 4095 (reduced to 255).
  const int lift = c.isSigned ? 1 << (c.precision - 1) : 0;
  int shown = 0;
  // Subsampled cases compare against opj_decompress's RGB within 1 and return here, so the exact
  // per-plane check below runs only for dx 1.
  if (c.dx > 1) {
    ASSERT_EQ(qvtest::RunCommand("opj_decompress -i " + dir.File("out.j2k") + " -o " + dir.File("out.ppm") +
                                 " >/dev/null 2>&1"),
              0);
    TPnm oracle;
    ASSERT_TRUE(ReadPnm(qvtest::ReadFileBytes(dir.File("out.ppm")), oracle));
    ASSERT_EQ(oracle.channels, 3);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        for (int k = 0; k < 3; ++k) {
          const int want = oracle.At(x, y, k), got = r.bitmap->ScanLine(y)[3 * x + 2 - k];
          if (std::abs(got - want) > 1 && shown++ < 5)
            ADD_FAILURE() << x << "," << y << " channel " << k << ": " << got << " vs " << want;
        }
    return;
  }
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      for (int k = 0; k < 3; ++k) {
        // A single component is replicated into all three channels. With four components only the
        // first three are compared, so alpha goes unchecked.
        const int comp = c.components == 1 ? 0 : k;
        const int d = comp == 0 ? 1 : c.dx, w = (c.width + d - 1) / d;
        // Only dx 1 reaches this loop, so d is always 1 and the index reduces to y*width+x.
        const int want = Reduce(planes[size_t(comp)][size_t((y / d) * w + x / d)] + lift, c.precision);
        const int got = r.bitmap->ScanLine(y)[3 * x + 2 - k];
        if (got != want && shown++ < 5) ADD_FAILURE() << x << "," << y << " channel " << k << ": " << got << " vs " << want;
      }
}

INSTANTIATE_TEST_SUITE_P(Files, J2000FilterRawOracle,
                         testing::Values(TRawCase{"Rgba", 23, 17, 4, 8, false, 1},
                                         TRawCase{"SignedGrey12", 23, 17, 1, 12, true, 1},
                                         TRawCase{"SignedRgb8", 23, 17, 3, 8, true, 1},
                                         TRawCase{"Rgb16", 37, 5, 3, 16, false, 1},
                                         TRawCase{"SignedRgb12", 37, 5, 3, 12, true, 1},
                                         TRawCase{"Subsampled420", 24, 18, 3, 8, false, 2},
                                         TRawCase{"Subsampled420OddSize", 300, 201, 3, 8, false, 2}),
                         [](const testing::TestParamInfo<TRawCase>& p) { return std::string(p.param.name); });

// libavcodec's own JPEG 2000 decoder reads what the filter writes to its
// source (lossless), and reads OpenJPEG's files as the filter does.
TEST(J2000FilterOracle, FfmpegsDecoderAgrees) {
  if (!HaveTools() || !qvtest::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg or OpenJPEG's tools missing";
  qvtest::TempDir dir;
  // The old output is deleted first, so a failed ffmpeg run cannot return the previous call's
  // file; ffmpeg's exit status is not checked, only what it wrote.
  auto ffmpegRgb = [&dir](const std::string& coded) {
    const std::string out = dir.File("ffmpeg.rgb");
    std::remove(out.c_str());
    qvtest::RunCommand("ffmpeg -v error -y -c:v jpeg2000 -i " + coded + " -f rawvideo -pix_fmt rgb24 " + out);
    return qvtest::ReadFileBytes(out);
  };
  const TPnm source = RandomPnm(21, 13, 3, 255, 9);
  // Samples are 0..255 ints narrowed to bytes, in interleaved R, G, B order, the same layout as
  // ffmpeg's rgb24 output.
  Bytes sourceRgb(source.samples.begin(), source.samples.end());
  TIEBitmap bitmap(source.width, source.height, ie24RGB);
  for (int y = 0; y < source.height; ++y)
    for (int x = 0; x < source.width; ++x)
      for (int c = 0; c < 3; ++c) bitmap.ScanLine(y)[3 * x + 2 - c] = uint8_t(source.At(x, y, c));
  for (int codeStream : {0, 1}) {
    SCOPED_TRACE(codeStream);
    TIOParamsVals params(nullptr);
    params.J2000Rate = 1;
    std::atomic<bool> abort{false};
    TProgressRecord progress;
    progress.AbortFlag = &abort;
    TMemoryStream stream;
    WriteJ2000Stream(stream, bitmap, params, codeStream, progress);
    ASSERT_FALSE(abort.load());
    const std::string coded = dir.File(codeStream ? "ours.j2k" : "ours.jp2");
    qvtest::WriteFileBytes(coded, Bytes(stream.Memory(), stream.Memory() + stream.Size()));
    // Every written byte must equal the source, since ffmpeg's output is compared with the source
    // rather than with the filter's read.
    EXPECT_EQ(ffmpegRgb(coded), sourceRgb);
  }
  // OpenJPEG's files, lossless and lossy: our pixels against ffmpeg's.
  qvtest::WriteFileBytes(dir.File("in.ppm"), WritePnm(source));
  for (const char* args : {"-n 4", "-n 4 -r 20"}) {
    SCOPED_TRACE(args);
    const std::string coded = dir.File("opj.j2k");
    ASSERT_EQ(qvtest::RunCommand("opj_compress -i " + dir.File("in.ppm") + " -o " + coded + " " + args +
                                 " >/dev/null 2>&1"),
              0);
    const Bytes theirs = ffmpegRgb(coded);
    // 21*13*3 = 819 bytes of rgb24.
    ASSERT_EQ(theirs.size(), size_t(source.width) * source.height * 3);
    TRead r;
    ReadBytes(qvtest::ReadFileBytes(coded), r);
    ASSERT_FALSE(r.abort.load());
    // The lossy check below floors the mean squared error at 1e-9, so identical outputs give a
    // finite PSNR rather than a division by zero.
    double squares = 0;
    for (int y = 0; y < source.height; ++y)
      for (int x = 0; x < source.width; ++x)
        for (int c = 0; c < 3; ++c) {
          // The filter's pixel is stored B, G, R (byte 2-c) while ffmpeg's is R, G, B (index c).
          const double d = double(r.bitmap->ScanLine(y)[3 * x + 2 - c]) - theirs[(size_t(y) * source.width + x) * 3 + c];
          squares += d * d;
        }
    // Lossless: the same pixels; lossy: the two decoders' rounding only.
    if (std::string(args) == "-n 4")
      EXPECT_EQ(squares, 0);
    else
      EXPECT_GT(10 * std::log10(255.0 * 255.0 / std::max(squares / double(theirs.size()), 1e-9)), 40.0);
  }
}

// A one-component 1-bit image reads into a 1-bit bitmap, a set sample a set
// bit; a parameters-only read gives its size and depth and leaves the bitmap.
TEST(J2000Filter, OneBitImagesAndParametersOnlyReads) {
  // A width of 11 is not a multiple of 8, so the second byte of each row is only partly used.
  TIEBitmap bitmap(11, 3, ie1g);
  // Clearing first lets the loop below only set bits, leaving the unset pixels and padding bits at
  // zero.
  bitmap.Fill(0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 11; ++x)
      if ((x * 3 + y) % 4 == 0) bitmap.ScanLine(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
  for (int format : {0, 1}) {
    SCOPED_TRACE(format == 0 ? "JP2" : "code stream");
    TIOParamsVals params(nullptr);
    bool aborted = true;
    const Bytes file = WrittenBytes(bitmap, params, format, aborted);
    ASSERT_FALSE(aborted);
    TRead r;
    ReadBytes(file, r);
    ASSERT_FALSE(r.abort.load());
    ASSERT_EQ(r.bitmap->PixelFormat(), ie1g);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 11; ++x)
        EXPECT_EQ(r.bitmap->GetPixelAsRGB(x, y).r, bitmap.GetPixelAsRGB(x, y).r) << x << "," << y;
    TRead p;
    // A 2x2 bitmap allocated beforehand shows whether the parameters-only read left it untouched.
    p.bitmap->Allocate(2, 2, ie24RGB);
    ReadBytes(file, p, true);
    ASSERT_FALSE(p.abort.load());
    EXPECT_EQ(p.params->Width, 11);
    EXPECT_EQ(p.params->Height, 3);
    EXPECT_EQ(p.params->BitsPerSample, 1);
    EXPECT_EQ(p.params->SamplesPerPixel, 1);
    EXPECT_EQ(p.bitmap->Width(), 2);
  }
}

// A colour space outside 0..2 writes nothing and says so.
TEST(J2000Filter, UnknownColourSpaceAbortsAndWritesNothing) {
  TIEBitmap bitmap(4, 4, ie24RGB);
  bitmap.Fill(0);
  TIOParamsVals params(nullptr);
  params.J2000ColorSpace = 5;
  std::atomic<bool> abort{false};
  TProgressRecord progress;
  progress.AbortFlag = &abort;
  TMemoryStream stream;
  // Format 0 asks for a JP2 file, so the abort must come before even the file's first bytes are
  // written.
  WriteJ2000Stream(stream, bitmap, params, 0, progress);
  EXPECT_TRUE(abort.load());
  EXPECT_EQ(stream.Size(), 0);
}

// Hostile headers are refused before any large allocation, the bitmap left
// as it was.
TEST(J2000Filter, HostileStreamsAreRefused) {
  // SOC, SIZ claiming 65535 x 65535, one 8-bit component, then nothing.
  Bytes huge = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF,
                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF,
                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x01};
  // Padding to 100 bytes gives the reader data past the header, so a refusal cannot come from a
  // short read alone.
  huge.resize(100, 0);
  // Four inputs: the padded header, its first 20 bytes, a 12-byte start with nothing after it, and
  // three bytes.
  const Bytes cases[] = {huge, Bytes(huge.begin(), huge.begin() + 20), {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A},
                         {1, 2, 3}};
  for (const Bytes& file : cases) {
    TRead r;
    // A 3x2 bitmap allocated before the read must keep its size, showing the refusal came before
    // the reader resized it.
    r.bitmap->Allocate(3, 2, ie24RGB);
    ReadBytes(file, r);
    EXPECT_TRUE(r.abort.load());
    // A refusal must set abort and also leave a message in the progress record.
    EXPECT_NE(r.progress.Refusal, nullptr);
    EXPECT_EQ(r.bitmap->Width(), 3);
    EXPECT_EQ(r.bitmap->Height(), 2);
  }
}

}  // namespace
