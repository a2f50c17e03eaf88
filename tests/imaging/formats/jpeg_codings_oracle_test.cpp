// No bound on a picture's data refuses a valid JPEG: a flat picture of every
// coding cjpeg writes (the most compact data each coding has) is read, as
// djpeg reads it. A one-colour 4000 x 4000 picture coded arithmetically is
// 215 bytes: it was refused, "the data cannot fill the rows", by the bound of
// a bit for every block, which only Huffman coding keeps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/jpeg_segments.h"
#include "tests/imaging/formats/bytes_after_picture_util.h"
#include "tests/support/tool_missing.h"

namespace {

namespace fs = std::filesystem;

// A flat grey or colour picture of side x side as a PNM file.
void WriteFlatPnm(const fs::path& path, int side, bool grey) {
  std::ofstream out(path, std::ios::binary);
  out << (grey ? "P5\n" : "P6\n") << side << ' ' << side << "\n255\n";
  const std::string row(size_t(side) * (grey ? 1 : 3), char(0x6B));
  for (int y = 0; y < side; ++y) out << row;
}

qvtest::TPictureBytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return qvtest::TPictureBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(JpegCodingsOracle, AFlatPictureOfEveryCodingIsRead) {
  if (!qvtest::HaveProgram("cjpeg") || !qvtest::HaveProgram("djpeg")) GTEST_SKIP() << qvtest::kToolMissing << "cjpeg";
  const fs::path dir = fs::temp_directory_path() / ("qv_jpeg_codings_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct TCoding {
    const char* Name;
    const char* Options;
    int Side;
    bool Grey;
  };
  // The tightest a Huffman coding comes to a bit a block: a grey progressive
  // picture, whose first scan codes each block's DC in one bit.
  const TCoding codings[] = {{"arithmetic", "-arithmetic", 4000, false},
                             {"arithmetic progressive", "-arithmetic -progressive", 4000, false},
                             {"arithmetic grey", "-arithmetic -grayscale", 4000, true},
                             {"baseline", "", 2000, false},
                             {"optimized Huffman tables", "-optimize", 2000, false},
                             {"progressive", "-progressive", 2000, false},
                             {"progressive grey", "-progressive -grayscale", 2000, true},
                             {"progressive 4:4:4", "-progressive -sample 1x1", 2000, false},
                             {"restart every row", "-restart 1", 2000, false}};
  for (const TCoding& c : codings) {
    SCOPED_TRACE(c.Name);
    const fs::path pnm = dir / "flat.pnm", jpg = dir / "flat.jpg", back = dir / "back.pnm";
    WriteFlatPnm(pnm, c.Side, c.Grey);
    const std::string cjpeg = std::string("cjpeg ") + c.Options + " -outfile '" + jpg.string() + "' '" + pnm.string() + "'";
    ASSERT_EQ(std::system(cjpeg.c_str()), 0) << cjpeg;
    // The oracle reads it.
    const std::string djpeg = "djpeg -outfile '" + back.string() + "' '" + jpg.string() + "'";
    ASSERT_EQ(std::system(djpeg.c_str()), 0) << djpeg;
    const qvtest::TPictureBytes bytes = ReadBytes(jpg);
    for (const auto holding : {qvtest::phMemory, qvtest::phPieces}) {
      const qvtest::TPictureVerdict alone = qvtest::HeldPictureRead(ioJPEG, bytes, holding);
      EXPECT_EQ(alone.Text(), "a picture of " + std::to_string(c.Side) + " x " + std::to_string(c.Side))
          << bytes.size() << " bytes";
      const qvtest::TPictureVerdict followed = qvtest::HeldPictureRead(ioJPEG, qvtest::FollowedBy(bytes, 65536, false), holding);
      EXPECT_EQ(followed.Text(), alone.Text()) << "followed by 64 KB of zeros";
      EXPECT_EQ(followed.Pixels, alone.Pixels) << "followed by 64 KB of zeros";
    }
  }
  fs::remove_all(dir);
}

// A progressive picture whose scans code the luma alone is whole to libjpeg:
// djpeg reads it without a warning, the chroma flat. Its data is a bit a
// block of the luma, a third of a bit a block of the frame: the bound counted
// every component's blocks and refused it, where only those of the first scan
// are sure to be coded.
TEST(JpegCodingsOracle, AProgressivePictureOfTheLumaAloneIsRead) {
  if (!qvtest::HaveProgram("cjpeg") || !qvtest::HaveProgram("djpeg")) GTEST_SKIP() << qvtest::kToolMissing << "cjpeg";
  const fs::path dir = fs::temp_directory_path() / ("qv_jpeg_luma_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path pnm = dir / "flat.pnm", scans = dir / "scans.txt", whole = dir / "whole.jpg",
                 luma = dir / "luma.jpg", back = dir / "back.pnm";
  WriteFlatPnm(pnm, 4000, false);
  std::ofstream(scans) << "0: 0-0, 0, 0;\n1: 0-0, 0, 0;\n2: 0-0, 0, 0;\n";
  const std::string cjpeg = "cjpeg -optimize -sample 1x1 -scans '" + scans.string() + "' -outfile '" + whole.string() +
                            "' '" + pnm.string() + "'";
  ASSERT_EQ(std::system(cjpeg.c_str()), 0) << cjpeg;
  // The picture up to the segment after its first scan (the second scan's
  // tables), then its EOI.
  qvtest::TPictureBytes bytes = ReadBytes(whole);
  int64_t cut = -1;
  bool scanned = false;
  WalkJpegSegments(bytes.data(), bytes.size(), [&](const TJpegSegment& s) {
    if (scanned) return cut = s.Offset, false;
    scanned = s.Marker == jmSOS;
    return true;
  }, jsbSkip);
  ASSERT_GT(cut, 0);
  bytes.resize(size_t(cut));
  bytes.insert(bytes.end(), {0xFF, 0xD9});
  std::ofstream(luma, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // The oracle reads it, and says nothing of it.
  const std::string djpeg = "djpeg -outfile '" + back.string() + "' '" + luma.string() + "' 2>&1";
  FILE* said = ::popen(djpeg.c_str(), "r");
  ASSERT_NE(said, nullptr);
  char line[256];
  std::string warnings;
  while (std::fgets(line, sizeof line, said)) warnings += line;
  ASSERT_EQ(::pclose(said), 0) << warnings;
  EXPECT_EQ(warnings, "");
  for (const auto holding : {qvtest::phMemory, qvtest::phPieces}) {
    const qvtest::TPictureVerdict alone = qvtest::HeldPictureRead(ioJPEG, bytes, holding);
    EXPECT_EQ(alone.Text(), "a picture of 4000 x 4000") << bytes.size() << " bytes";
    EXPECT_EQ(qvtest::HeldPictureRead(ioJPEG, qvtest::FollowedBy(bytes, 65536, false), holding), alone)
        << "followed by 64 KB of zeros";
  }
  fs::remove_all(dir);
}
