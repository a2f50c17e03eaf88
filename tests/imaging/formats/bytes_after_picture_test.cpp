// A picture's verdict rests on its own bytes. The held read of a picture of
// each kind another program pastes (BMP, PNG, JPEG, GIF, TIFF) gives the same
// whether the picture stands alone or other bytes follow it (zeros, or random
// bytes), read with the same pixels or refused for the same reason: a paste,
// which reads what the sender sent when it was told it may stop, gives what
// the file gives. Only a picture whose own structure runs past its bytes (a
// cut one) takes what follows as its own, as every reader of its kind does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/core/ie_bitmap.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/io/io_params.h"
#include "tests/imaging/formats/bytes_after_picture_util.h"
#include "tests/support/fuzz_seeds.h"
#include "tests/support/test_paths.h"
#include "tests/support/tool_missing.h"

namespace {

using qvtest::TPictureBytes;
using qvtest::TPictureVerdict;
namespace fs = std::filesystem;

struct TAfter {
  const char* Name;
  size_t Size;
  bool Random;
};
constexpr TAfter kEveryAfter[] = {{"4 KB of zeros", 4096, false},
                                  {"64 KB of zeros", 65536, false},
                                  {"4 KB of random bytes", 4096, true},
                                  {"64 KB of random bytes", 65536, true}};
// For the many public files: one of each kind and size.
constexpr TAfter kSomeAfter[] = {{"4 KB of random bytes", 4096, true}, {"64 KB of zeros", 65536, false}};

// Where the picture followed by other bytes reads otherwise than alone, said
// for each; empty when every one reads as alone.
template <size_t N>
std::string ReadsOtherwise(TImageFileType type, const TPictureBytes& picture, const TAfter (&afters)[N],
                           qvtest::TPictureHolding holding, TPictureVerdict* aloneOut = nullptr) {
  const TPictureVerdict alone = qvtest::HeldPictureRead(type, picture, holding);
  if (aloneOut) *aloneOut = alone;
  std::string said;
  for (const TAfter& after : afters) {
    const TPictureVerdict followed =
        qvtest::HeldPictureRead(type, qvtest::FollowedBy(picture, after.Size, after.Random), holding);
    if (followed == alone) continue;
    said += "\n  alone " + alone.Text() + ", followed by " + after.Name + " " + followed.Text() +
            (followed.Read && alone.Read ? " (pixels differ)" : "");
  }
  return said;
}

TPictureBytes FileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return TPictureBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The paste's kind of a file, by its name; ioUnknown for other kinds.
TImageFileType KindOf(const fs::path& p) {
  std::string e = p.extension().string();
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (e == ".bmp") return ioBMP;
  if (e == ".png") return ioPNG;
  if (e == ".jpg" || e == ".jpeg") return ioJPEG;
  if (e == ".gif") return ioGIF;
  if (e == ".tif" || e == ".tiff") return ioTIFF;
  return ioUnknown;
}

// Every file of the five kinds below the folders, whole, with its copies
// damaged inside: what reads otherwise with bytes after it, said.
template <size_t N>
std::string FilesReadOtherwise(const std::vector<fs::path>& folders, const TAfter (&afters)[N], int& asked,
                               int& cut) {
  std::string said;
  for (const fs::path& folder : folders) {
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const TImageFileType type = KindOf(entry.path());
      if (type == ioUnknown || !entry.is_regular_file()) continue;
      const TPictureBytes bytes = FileBytes(entry.path());
      if (qvtest::PictureEnd(type, bytes) < 0) {
        ++cut;
        continue;
      }
      std::vector<TPictureBytes> pictures = qvtest::DamagedInside(type, bytes);
      pictures.insert(pictures.begin(), bytes);
      for (size_t k = 0; k < pictures.size(); ++k) {
        ++asked;
        const std::string differs = ReadsOtherwise(type, pictures[k], afters, qvtest::phMemory);
        if (!differs.empty())
          said += "\n" + entry.path().string() + (k == 0 ? "" : ", damaged copy " + std::to_string(k)) + differs;
      }
    }
  }
  return said;
}

}  // namespace

// The crafted pictures of the faults, each claiming more than its data fills:
// a JPEG frame claiming 4000 x 3000 over 2 KB was refused alone and with 4 KB
// after it but read with 64 KB after it; a 4000 x 4000 JPEG whose scan was
// cut after 600 bytes (then its EOI), a 36-byte GIF whose 4000 x 4000 frame
// holds a few codes, a PNG whose data holds ten of its 4000 rows and an
// old-style JPEG TIFF page over a small JPEG were refused alone and read, or
// refused for another reason, with bytes after them, as the bounds counted
// the stream's bytes to its end. Each is refused as unfilled, alone or not,
// held in memory or read a thousand bytes at a time.
TEST(BytesAfterPicture, PicturesClaimingMoreThanTheirDataAreRefusedWhateverFollows) {
  for (const auto& crafted : qvtest::PicturesClaimingMore()) {
    for (const auto holding : {qvtest::phMemory, qvtest::phPieces}) {
      SCOPED_TRACE(crafted.Name + (holding == qvtest::phMemory ? ", in memory" : ", in pieces"));
      TPictureVerdict alone;
      EXPECT_EQ(ReadsOtherwise(crafted.Type, crafted.Bytes, kEveryAfter, holding, &alone), "");
      EXPECT_EQ(alone.Text(), "refused: the data cannot fill the rows");
    }
  }
}

// Pictures of every kind as the library writes them, and the project's own
// fixtures, whole and damaged inside their data (coded bytes changed, a header
// claiming four times the sides): alone or followed by bytes, the same.
TEST(BytesAfterPicture, WrittenPicturesAndFixturesReadTheSameWhateverFollows) {
  const fs::path scratch = fs::temp_directory_path() / ("qv_bytes_after_" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  qvtest::EnsurePictureFormats();
  {
    auto picture = std::make_unique<TIEBitmap>(61, 43, ie24RGB);
    for (int y = 0; y < 43; ++y)
      for (int x = 0; x < 61; ++x) picture->SetPixelRGB(x, y, MakeRGB(uint8_t(x * 4), uint8_t(y * 5), uint8_t(x ^ y)));
    struct TWritten {
      const char* Name;
      TImageFileType Type;
      bool Progressive;
    };
    for (const TWritten w : {TWritten{"plain.bmp", ioBMP, false}, TWritten{"plain.png", ioPNG, false},
                             TWritten{"plain.jpg", ioJPEG, false}, TWritten{"progressive.jpg", ioJPEG, true},
                             TWritten{"plain.gif", ioGIF, false}, TWritten{"plain.tif", ioTIFF, false}}) {
      auto io = TImageLibIO::CreateForBitmap(picture.get());
      io->Params().JpegProgressive = w.Progressive;
      io->SaveFile((scratch / w.Name).string(), w.Type);
      ASSERT_FALSE(io->Aborting()) << w.Name;
    }
  }
  int asked = 0, cut = 0;
  const std::string said = FilesReadOtherwise({scratch, fs::path(QV_FIXTURES_DIR)}, kEveryAfter, asked, cut);
  fs::remove_all(scratch);
  EXPECT_EQ(said, "");
  EXPECT_GE(asked, 12);
}

// The public pictures of the five kinds that Debian's packages install
// (gdk-pixbuf's and SDL2_image's tests), whole and damaged inside.
TEST(BytesAfterPicture, PublicPicturesReadTheSameWhateverFollows) {
  const std::string pixbuf = "/usr/libexec/installed-tests/gdk-pixbuf", sdl = "/usr/libexec/installed-tests/SDL2_image";
  if (!qvtest::HaveInstalled(pixbuf, "gdk-pixbuf-tests")) GTEST_SKIP() << qvtest::kFileMissing << pixbuf;
  if (!qvtest::HaveInstalled(sdl, "libsdl2-image-tests")) GTEST_SKIP() << qvtest::kFileMissing << sdl;
  int asked = 0, cut = 0;
  const std::string said = FilesReadOtherwise({pixbuf, sdl}, kSomeAfter, asked, cut);
  EXPECT_EQ(said, "");
  // Two hundred files and more of the five kinds, most of them whole.
  EXPECT_GE(asked, 200) << cut << " cut";
}

// The seeds of the fuzz target that asks the same of any input: the crafted
// pictures and a small picture of each kind as the library writes it, each
// led by the byte that picks its kind (and how it is held and followed).
TEST(FuzzSeeds, PicturesAndTheBytesAfterThem) {
  qvtest::EnsurePictureFormats();
  const auto kindByte = [](TImageFileType type, int how) {
    const TImageFileType kinds[] = {ioBMP, ioPNG, ioJPEG, ioGIF, ioTIFF};
    int k = 0;
    while (kinds[k] != type) ++k;
    return uint8_t(k + 5 * how);
  };
  std::vector<qvtest::TFuzzSeed> seeds;
  int how = 0;
  for (const auto& crafted : qvtest::PicturesClaimingMore()) {
    qvtest::TPictureBytes seed = {kindByte(crafted.Type, how++ % 8)};
    seed.insert(seed.end(), crafted.Bytes.begin(), crafted.Bytes.end());
    std::string name = "claims_" + std::to_string(seeds.size());
    seeds.push_back({"picture_bytes_after", name, seed});
  }
  TIEBitmap picture(16, 12, ie24RGB);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) picture.SetPixelRGB(x, y, MakeRGB(uint8_t(x * 16), uint8_t(y * 20), 99));
  const std::pair<TImageFileType, const char*> kinds[] = {
      {ioBMP, "bmp"}, {ioPNG, "png"}, {ioJPEG, "jpg"}, {ioGIF, "gif"}, {ioTIFF, "tif"}};
  for (const auto& [type, suffix] : kinds) {
    auto io = TImageLibIO::CreateForBitmap(&picture);
    TMemoryStream out;
    io->SaveStream(out, type);
    ASSERT_FALSE(io->Aborting()) << suffix;
    qvtest::TPictureBytes seed = {kindByte(type, how++ % 8)};
    const auto* p = static_cast<const uint8_t*>(out.Memory());
    seed.insert(seed.end(), p, p + out.Size());
    seeds.push_back({"picture_bytes_after", std::string("written.") + suffix, seed});
  }
  qvtest::WriteOrCheckFuzzSeeds(seeds);
}
