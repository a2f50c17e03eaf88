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
