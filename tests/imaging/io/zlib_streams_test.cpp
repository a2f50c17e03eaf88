/*
 * Tests for the zlib compression and decompression streams over in-memory streams. They cover
 * round trips at each size and level, empty output, progress per full output buffer, stopping at
 * the end of the compressed data, seeking while decompressing, corrupt and truncated input, a
 * bound on whole-buffer inflation and a destination stream moved by another writer. Compress and
 * DecompressAll wrap the two stream classes. PythonFilter runs one Python expression over a
 * temporary file, so Python's zlib can check our output and supply input.
 */
#include "imaging/io/zlib_streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "test_support.h"

namespace {

// Blocks of 512 bytes alternate. Even blocks hold i / 97 as a byte, which gives runs of 97 equal
// values. Odd blocks hold mt19937 output, so i = 100 gives 1 and i = 600 gives noise.
std::vector<uint8_t> Sample(size_t n, uint32_t seed) {
  // Half noise, half runs: compresses, but not to nothing.
  std::mt19937 r(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (i / 512) % 2 ? static_cast<uint8_t>(r()) : static_cast<uint8_t>(i / 97);
  return v;
}

// The fixed seed 7 makes every call return the same bytes.
std::vector<uint8_t> Noise(size_t n) {
  std::mt19937 r(7);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(r());
  return v;
}

// The compression stream lives in its own scope and is finished before the copy, so every
// compressed byte is in m when it is read.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, TZCompressionLevel level = zcDefault) {
  TMemoryStream m;
  {
    TZCompressionStream z(&m, level);
    z.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    z.Finish();
  }
  return std::vector<uint8_t>(m.Memory(), m.Memory() + m.Size());
}

// Reads from source's current position in 5000-byte chunks until Read returns 0 or less; callers
// place the position first.
std::vector<uint8_t> DecompressAll(TStream& source) {
  TZDecompressionStream z(&source);
  std::vector<uint8_t> out;
  uint8_t buf[5000];
  for (int64_t n; (n = z.Read(buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  return out;
}

const char* kPython = "/usr/bin/python3";

bool HavePython() { return qvtest::HaveProgram(kPython); }

// Runs a line of Python over in.bin, producing out.bin.
std::vector<uint8_t> PythonFilter(const std::vector<uint8_t>& input, const std::string& expression) {
  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.File("in.bin"), input);
  // The file's bytes are bound to d, so expression can use d. A non-zero exit is recorded as a
  // failure, but out.bin is still read.
  const std::string cmd = std::string(kPython) + " -c \"import zlib; d=open('" + dir.File("in.bin") +
                          "','rb').read(); open('" + dir.File("out.bin") + "','wb').write(" + expression + ")\"";
  EXPECT_EQ(qvtest::RunCommand(cmd), 0) << cmd;
  return qvtest::ReadFileBytes(dir.File("out.bin"));
}

}  // namespace

class ZStreamRoundTrip : public ::testing::TestWithParam<std::tuple<size_t, TZCompressionLevel>> {};

TEST_P(ZStreamRoundTrip, DecompressesToTheSameBytes) {
  const auto [size, level] = GetParam();
  // Seeding with the size gives each size its own data.
  const auto data = Sample(size, static_cast<uint32_t>(size));
  auto packed = Compress(data, level);
  // The same compressed bytes are checked twice, through the stream here and through
  // ZDecompressBuffer below.
  TIEMemStream src(packed.data(), static_cast<int64_t>(packed.size()));
  EXPECT_EQ(DecompressAll(src), data);
  std::vector<uint8_t> whole;
  ZDecompressBuffer(packed.data(), static_cast<int64_t>(packed.size()), whole);
  EXPECT_EQ(whole, data);
}

// 0 and 1 are the edge cases, 65535 and 65536 straddle the 65536-byte output buffer, and 300001
// spans several buffers with a remainder.
INSTANTIATE_TEST_SUITE_P(Sizes, ZStreamRoundTrip,
                         ::testing::Combine(::testing::Values(0, 1, 65535, 65536, 300001),
                                            ::testing::Values(zcNone, zcFastest, zcDefault, zcMax)));

TEST(ZStreams, CompressionWithoutWritesIsAValidEmptyStream) {
  TMemoryStream m;
  { TZCompressionStream z(&m); }  // finished by the destructor
  // Even with no input, the finished stream holds header and end bytes.
  ASSERT_GT(m.Size(), 0);
  m.SetPosition(0);
  EXPECT_TRUE(DecompressAll(m).empty());
}

TEST(ZStreams, ProgressPerFullOutputBuffer) {
  const auto data = Noise(200000);  // incompressible: about 200 KB of output
  TMemoryStream m;
  int calls = 0;
  TZCompressionStream z(&m, zcDefault);
  z.OnProgress = [&](TObject*) { ++calls; };
  z.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(calls, 3);  // 3 x 65536 bytes written out, the rest still buffered
  EXPECT_EQ(m.Size(), 3 * 65536);
  // The compression stream is write-only, so Read throws.
  EXPECT_EQ(z.Seek(0, soCurrent), 200000);  // position reads as the uncompressed count
  EXPECT_THROW(z.Read(nullptr, 1), EZCompressionError);
}

// HEAD and TAIL surround the data: decompression must not consume input past the compressed bytes,
// leaving the position at 4 + packed.size().
TEST(ZStreams, ReadingStopsJustAfterTheCompressedData) {
  const auto data = Sample(100000, 1);
  const auto packed = Compress(data);
  TMemoryStream m;
  m.WriteBuffer("HEAD", 4);
  m.WriteBuffer(packed.data(), static_cast<int64_t>(packed.size()));
  m.WriteBuffer("TAIL", 4);
  m.SetPosition(4);
  EXPECT_EQ(DecompressAll(m), data);
  EXPECT_EQ(m.Position(), 4 + static_cast<int64_t>(packed.size()));
  char tail[4];
  m.ReadBuffer(tail, 4);
  EXPECT_EQ(std::string(tail, 4), "TAIL");
}

// Restarting goes back to where the compressed data starts, not to offset 0.
TEST(ZStreams, SeekEndThenRestartFromTheDataStart) {
  const auto data = Sample(70000, 2);
  const auto packed = Compress(data);
  TMemoryStream m;
  m.WriteBuffer("0123456789", 10);
  m.WriteBuffer(packed.data(), static_cast<int64_t>(packed.size()));
  m.SetPosition(10);
  TZDecompressionStream z(&m);
  // Seeking to the end decompresses everything to learn the length, 70000.
  EXPECT_EQ(z.Seek(0, soEnd), 70000);
  EXPECT_EQ(z.Seek(0, soBeginning), 0);
  std::vector<uint8_t> first(100);
  ASSERT_EQ(z.Read(first.data(), 100), 100);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), data.begin()));
  // With the position at 100, targets of 10 and 100 both throw, so only a restart at 0 or a target
  // past the current position is accepted.
  EXPECT_THROW(z.Seek(10, soBeginning), EZDecompressionError);
  EXPECT_THROW(z.Seek(100, soBeginning), EZDecompressionError);
  EXPECT_THROW(z.Seek(-1, soCurrent), EZDecompressionError);
  EXPECT_THROW(z.Seek(-5, soEnd), EZDecompressionError);
  EXPECT_EQ(z.Seek(150, soBeginning), 150);
  uint8_t b = 0;
  ASSERT_EQ(z.Read(&b, 1), 1);
  EXPECT_EQ(b, data[150]);
  EXPECT_EQ(z.Seek(0, soCurrent), 151);
  try {
    z.Write(&b, 1);
    FAIL();
  } catch (const EZDecompressionError& e) {
    EXPECT_EQ(e.Message(), "Invalid ZStream operation!");
  }
}

TEST(ZStreams, CorruptAndTruncatedData) {
  const auto data = Sample(50000, 3);
  auto packed = Compress(data);
  // Truncated: fewer bytes, no exception.
  {
    // Half the input through the stream gives a correct prefix and no exception, unlike
    // ZDecompressBuffer below.
    TIEMemStream src(packed.data(), static_cast<int64_t>(packed.size() / 2));
    const auto got = DecompressAll(src);
    EXPECT_LT(got.size(), data.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
  }
  // A broken header is a data error.
  auto bad = packed;
  // Zeroing the first byte breaks the zlib header.
  bad[0] = 0x00;
  TIEMemStream src(bad.data(), static_cast<int64_t>(bad.size()));
  TZDecompressionStream z(&src);
  uint8_t buf[100];
  try {
    z.Read(buf, 100);
    FAIL();
  } catch (const EZDecompressionError& e) {
    EXPECT_EQ(e.Message(), "data error");
  }
  std::vector<uint8_t> out;
  EXPECT_THROW(ZDecompressBuffer(bad.data(), static_cast<int64_t>(bad.size()), out), EZDecompressionError);
  EXPECT_THROW(ZDecompressBuffer(packed.data(), static_cast<int64_t>(packed.size() / 2), out), EZDecompressionError);
  // Both failed calls leave out empty.
  EXPECT_TRUE(out.empty());
  EXPECT_THROW(ZDecompressBuffer(packed.data(), 0, out), EZDecompressionError);
}

// A million zeros shrink to a few bytes: passing 0 and 4096 throws, while passing 10 alone yields
// all the zeros.
TEST(ZStreams, WholeBlockInflationIsBounded) {
  const std::vector<uint8_t> zeros(1000000, 0);
  const auto packed = Compress(zeros, zcMax);
  std::vector<uint8_t> out;
  EXPECT_THROW(ZDecompressBuffer(packed.data(), static_cast<int64_t>(packed.size()), out, 0, 4096),
               EZDecompressionError);
  ZDecompressBuffer(packed.data(), static_cast<int64_t>(packed.size()), out, 10);
  EXPECT_EQ(out, zeros);
}

// After m moves to 0, the second write must still land after the first, or "AB" would be
// overwritten.
TEST(ZStreams, CompressionFollowsAMovedStream) {
  const auto data = Sample(1000, 4);
  TMemoryStream m;
  m.WriteBuffer("AB", 2);
  TZCompressionStream z(&m);
  z.WriteBuffer(data.data(), 500);
  m.SetPosition(0);  // someone else moved the stream
  z.WriteBuffer(data.data() + 500, 500);
  z.Finish();
  m.SetPosition(0);
  char head[2];
  m.ReadBuffer(head, 2);
  EXPECT_EQ(std::string(head, 2), "AB");
  EXPECT_EQ(DecompressAll(m), data);
}

// Python must read our output at every level, and we must read Python's level-9 output. out starts
// as {1}, so the empty case also shows that ZDecompressBuffer clears it.
TEST(ZStreamsOracle, PythonReadsOursAndWeReadPythons) {
  if (!HavePython()) GTEST_SKIP() << "no " << kPython;
  const auto data = Sample(150000, 5);
  for (TZCompressionLevel level : {zcNone, zcFastest, zcDefault, zcMax})
    EXPECT_EQ(PythonFilter(Compress(data, level), "zlib.decompress(d)"), data);
  const auto theirs = PythonFilter(data, "zlib.compress(d, 9)");
  TIEMemStream src(theirs.data(), static_cast<int64_t>(theirs.size()));
  EXPECT_EQ(DecompressAll(src), data);
  const auto empty = PythonFilter({}, "zlib.compress(d)");
  std::vector<uint8_t> out{1};
  ZDecompressBuffer(empty.data(), static_cast<int64_t>(empty.size()), out);
  EXPECT_TRUE(out.empty());
}

// A stream made with a preset dictionary cannot be read without it: an error,
// never an endless wait for input.
TEST(ZStreamsOracle, PresetDictionaryIsRefused) {
  if (!HavePython()) GTEST_SKIP() << "no " << kPython;
  const auto data = Sample(1000, 6);
  // zdict makes a stream whose header asks for a preset dictionary, which the decompressor never
  // receives.
  const auto packed = PythonFilter(data, "(lambda c: c.compress(d) + c.flush())(zlib.compressobj(zdict=b'dictionary'))");
  TIEMemStream src(packed.data(), static_cast<int64_t>(packed.size()));
  TZDecompressionStream z(&src);
  uint8_t buf[64];
  try {
    z.Read(buf, sizeof buf);
    FAIL();
  } catch (const EZDecompressionError& e) {
    EXPECT_EQ(e.Message(), "need dictionary");
  }
  std::vector<uint8_t> out;
  EXPECT_THROW(ZDecompressBuffer(packed.data(), static_cast<int64_t>(packed.size()), out), EZDecompressionError);
}
