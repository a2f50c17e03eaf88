// TIFF files other projects ship with their tests: read as Pillow reads them
// (pixels, alpha, resolution, pages); their damaged ones refuse or load.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "imaging/core/ie_mask.h"
#include "imaging/formats/tiff/tiff_lzw.h"
#include "imaging/formats/tiff/tiff_reader.h"
#include "tests/imaging/formats/format_test_util.h"
#include "tests/support/test_support.h"

namespace {

// Checks our TIFF reader against Pillow on TIFF files that other packages install, and checks that
// the damaged TIFF images in gdk-pixbuf's tests either load or refuse with a reason. PillowRead
// runs the oracle script's dump command, which prints the page's size, resolution and page count
// and writes its RGBA to a file. Ours reads the same bytes through ReadTIFFStream, and the tests
// compare the two. In the Pillow test, files that are not installed do not stop the run: they are
// named in one skip after every installed file has been checked.
std::string Script() { return std::string(QV_SOURCE_DIR) + "/tests/imaging/formats/tiff/tiff_oracle.py"; }

// Pillow's view of one page: rgba holds four bytes per pixel, row after row.
struct TPillow {
  int width = 0, height = 0, dpiX = 0, dpiY = 0, pages = 0;
  std::vector<uint8_t> rgba;
};

// Returns false only when the script exits nonzero; fields missing from its output stay zero, and
// p.rgba in the shared directory is overwritten on every call.
bool PillowRead(const std::string& file, int index, const qvtest::TempDir& dir, TPillow& out) {
  std::string text;
  if (qvtest::RunCommand("/usr/bin/python3 " + Script() + " dump " + file + " " + std::to_string(index) + " " +
                             dir.File("p.rgba"),
                         &text) != 0)
    return false;
  std::istringstream in(text);
  in >> out.width >> out.height >> out.dpiX >> out.dpiY >> out.pages;
  out.rgba = qvtest::ReadFileBytes(dir.File("p.rgba"));
  return true;
}

// Keeps everything ReadTIFFStream writes into together, so the mask, params and progress can still
// be checked after the read.
struct TOurs {
  TIEBitmap bitmap;
  TIOParamsVals params{nullptr};
  TIEMaskOut mask;
  qvtest::Progress progress;
  int pages = 0;
};

// TiffImageIndex picks the page; a failed read shows only in the returned progress, never as a
// null result.
std::unique_ptr<TOurs> Ours(const std::vector<uint8_t>& bytes, int index) {
  auto o = std::make_unique<TOurs>();
  o->params.TiffImageIndex = index;
  o->params.TiffLZWDecoder = TIFFLZWDecompress;
  TCustomMemoryStream s(bytes.data(), int64_t(bytes.size()));
  ReadTIFFStream(&o->bitmap, s, o->pages, o->params, o->progress.rec, false, o->mask, false, false, false, false,
                 nullptr);
  return o;
}

}  // namespace

TEST(TiffPublicFilesOracle, ReadAsPillowReadsThem) {
  if (!qvtest::HavePython("PIL")) GTEST_SKIP() << qvtest::kToolMissing << "Pillow";
  struct Case {
    std::string file;
    const char* package;
    int pages;
    bool checkDpi;
  };
  const std::vector<Case> cases = {
      {"/usr/libexec/installed-tests/gdk-pixbuf/dpi.tiff", "gdk-pixbuf-tests", 1, true},
      {"/usr/lib/python3/dist-packages/skimage/data/chessboard_GRAY_U16B.tif", "python3-skimage", 1, false},
      {"/usr/lib/python3/dist-packages/skimage/data/multipage.tif", "python3-skimage", 2, false},
      {"/usr/libexec/installed-tests/SDL2_image/sample.tif", "libsdl2-image-tests", 1, true},
  };
  // One directory serves every dump, since each dump rewrites the same p.rgba.
  qvtest::TempDir dir;
  // The files that are not installed are named in a skip once the others are read.
  std::string missing;
  for (const Case& c : cases) {
    // A missing file is only recorded here; the skip comes after the loop, so the installed files
    // are still checked.
    if (!qvtest::HaveInstalled(c.file, c.package)) {
      missing += " " + c.file;
      continue;
    }
    const auto bytes = qvtest::ReadFileBytes(c.file);
    for (int page = 0; page < c.pages; ++page) {
      SCOPED_TRACE(c.file + " page " + std::to_string(page));
      TPillow p;
      ASSERT_TRUE(PillowRead(c.file, page, dir, p));
      auto o = Ours(bytes, page);
      // Refusal may be null, so an empty string is printed in its place.
      ASSERT_FALSE(o->progress.Aborted()) << (o->progress.rec.Refusal ? o->progress.rec.Refusal : "");
      EXPECT_EQ(o->pages, p.pages);
      ASSERT_EQ(o->bitmap.Width(), p.width);
      ASSERT_EQ(o->bitmap.Height(), p.height);
      if (c.checkDpi) {
        EXPECT_EQ(o->params.DpiX, p.dpiX);
        EXPECT_EQ(o->params.DpiY, p.dpiY);
      }
      // Largest difference over red, green, blue and alpha. Our alpha is 255 when there is no
      // mask, so a file without alpha passes only if Pillow gives 255 at every pixel.
      int worst = 0;
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
          const TRGB c3 = o->bitmap.GetPixelAsRGB(x, y);
          const uint8_t* q = p.rgba.data() + 4 * (size_t(y) * size_t(p.width) + size_t(x));
          const int a = o->mask ? o->mask->GetPixel(x, y) : 255;
          worst = std::max({worst, std::abs(c3.r - q[0]), std::abs(c3.g - q[1]), std::abs(c3.b - q[2]),
                            std::abs(a - q[3])});
        }
      EXPECT_EQ(worst, 0);
    }
  }
  // SDL_image's sample.tif is its sample.bmp.
  const std::string bmp = "/usr/libexec/installed-tests/SDL2_image/sample.bmp", tif = cases.back().file;
  // The bitmap is compared on colour alone; if the TIFF is absent, it was already named in the
  // loop.
  if (!qvtest::HaveInstalled(bmp, "libsdl2-image-tests")) {
    missing += " " + bmp;
  } else if (std::filesystem::exists(tif)) {
    TPillow p;
    ASSERT_TRUE(PillowRead(bmp, 0, dir, p));
    auto o = Ours(qvtest::ReadFileBytes(tif), 0);
    ASSERT_EQ(o->bitmap.Width(), p.width);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const TRGB c3 = o->bitmap.GetPixelAsRGB(x, y);
        const uint8_t* q = p.rgba.data() + 4 * (size_t(y) * size_t(p.width) + size_t(x));
        ASSERT_EQ(std::vector<int>({c3.r, c3.g, c3.b}), std::vector<int>({q[0], q[1], q[2]})) << x << "," << y;
      }
  }
  // substr(1) drops the leading space each missing name adds.
  if (!missing.empty()) GTEST_SKIP() << qvtest::kFileMissing << missing.substr(1);
}

TEST(TiffPublicFiles, DamagedFilesRefuseOrLoad) {
  const std::string root = "/usr/libexec/installed-tests/gdk-pixbuf/test-images";
  if (!qvtest::HaveInstalled(root, "gdk-pixbuf-tests")) GTEST_SKIP() << qvtest::kFileMissing << root;
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = e.path().string();
    // This matches any path containing ".tif", so ".tiff" names are read too.
    if (name.find(".tif") == std::string::npos) continue;
    ++files;
    auto o = Ours(qvtest::ReadFileBytes(name), 0);
    // An aborted read must carry refusal text, and a read that did not abort must give a bitmap
    // wider than zero.
    if (o->progress.Aborted()) EXPECT_NE(o->progress.rec.Refusal, nullptr) << name;
    else EXPECT_GT(o->bitmap.Width(), 0) << name;
  }
  // Without this, a directory with no TIFF files in it would pass.
  EXPECT_GT(files, 0);
}
