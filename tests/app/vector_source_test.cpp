// A metafile as the icon maker's source: an icon image larger than the
// picture (or its marked part) is drawn from the metafile at that size, as
// sharp as the metafile drawn there directly, not enlarged from the picture's
// pixels; once the picture is changed in the window, its pixels are what counts.
// A metafile cut short is refused as damaged, and the picture before it stays.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/picture_transfer.h"
#include "app/vector_source.h"
#include "app_test_util.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/io/image_lib_io.h"
#include "imaging/views/image_view.h"
#include "main_window_fixture.h"
#include "platform/graphics/graphics_metafile.h"
#include "platform/rtl/streams.h"
#include "platform/ui/std_ctrls.h"
#include "test_support.h"

using namespace apptest;

namespace {

void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = uint8_t(x);
  v[at + 1] = uint8_t(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// A placeable Windows metafile of width x height pixels (96 units an inch)
// that fills a red ellipse in the box given (left, top, right, bottom) and
// draws a black line from the top-left corner of the picture to its bottom-right.
std::vector<uint8_t> EllipseWmf(int width, int height, int left, int top, int right, int bottom) {
  std::vector<uint8_t> v(22 + 18, 0);
  Put32(v, 0, 0x9AC6CDD7);
  Put16(v, 10, uint32_t(width));
  Put16(v, 12, uint32_t(height));
  Put16(v, 14, 96);
  Put16(v, 22, 1);
  Put16(v, 24, 9);
  Put16(v, 26, 0x300);
  Put16(v, 32, 1);  // one object
  uint32_t largest = 0;
  auto rec = [&](uint16_t fn, std::vector<uint16_t> words) {
    const size_t at = v.size();
    v.resize(at + 6 + 2 * words.size());
    Put32(v, at, uint32_t(3 + words.size()));
    Put16(v, at + 4, fn);
    for (size_t i = 0; i < words.size(); ++i) Put16(v, at + 6 + 2 * i, words[i]);
    largest = std::max(largest, uint32_t(3 + words.size()));
  };
  rec(0x020B, {0, 0});                                      // window origin (y, x)
  rec(0x020C, {uint16_t(height), uint16_t(width)});         // window extent
  rec(0x02FC, {0 /* solid */, 0x00FF, 0x0000, 0});          // a red brush
  rec(0x012D, {0});                                         // selected
  rec(0x0418, {uint16_t(bottom), uint16_t(right), uint16_t(top), uint16_t(left)});
  rec(0x0214, {0, 0});                                      // move to (0, 0)
  rec(0x0213, {uint16_t(height), uint16_t(width)});         // line to the far corner
  rec(0x0000, {});
  Put32(v, 22 + 6, uint32_t((v.size() - 22) / 2));
  Put32(v, 22 + 12, largest);
  return v;
}

// The same drawing as an enhanced metafile, saved by the framework's metafile.
std::vector<uint8_t> AsEnhanced(const std::vector<uint8_t>& wmf) {
  TMemoryStream in;
  in.WriteBuffer(wmf.data(), int64_t(wmf.size()));
  in.SetPosition(0);
  TMetafile metafile;
  metafile.LoadFromStream(in);
  metafile.SetEnhanced(true);
  TMemoryStream out;
  metafile.SaveToStream(out);
  return std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size());
}

// The metafile drawn straight at width x height, over white, alpha where it
// drew, as the window's pictures come to the converter.
std::unique_ptr<TBitmap> DrawnAt(const std::string& file, int width, int height) {
  TIEBitmap drawn;
  auto io = TImageLibIO::CreateForBitmap(&drawn);
  io->SetBackground(0xFFFFFF);
  io->LoadMetafileFile(file, width, true, height);
  EXPECT_FALSE(io->Aborting());
  auto out = std::make_unique<TBitmap>();
  IEBitmapToBitmap32(drawn, *out);
  return out;
}

// How many pixels of the image differ from the bitmap's part at (x0, y0),
// transparent outside the bitmap: alpha, or colour where opaque.
int Differences(const Image& image, TBitmap& expected, int x0 = 0, int y0 = 0) {
  int n = 0;
  for (int y = 0; y < image.h; ++y)
    for (int x = 0; x < image.w; ++x) {
      const int ex = x0 + x, ey = y0 + y;
      const bool inside = ex >= 0 && ey >= 0 && ex < expected.Width() && ey < expected.Height();
      const uint32_t want = inside ? Pixel32(expected, ex, ey) : 0, got = image.at(x, y);
      const bool same = (want >> 24) == (got >> 24) && ((want >> 24) == 0 || (want & 0xFFFFFF) == (got & 0xFFFFFF));
      n += same ? 0 : 1;
    }
  return n;
}

// Pixels neither transparent nor opaque: the soft edges of an enlargement.
int HalfAlpha(const Image& image) {
  int n = 0;
  for (uint32_t p : image.px) n += (p >> 24) != 0 && (p >> 24) != 255;
  return n;
}

class VectorSource : public MainWindowFixture {
protected:
  // The whole picture or the selection, zoomed to fit the icon sizes.
  void Rebuild() {
    fmMain->cbIconszZoom->SetChecked(true);
    fmMain->RebuildBaseIcon();
    ASSERT_NE(fmMain->BaseIcon->FindImage(48, 48, 32), nullptr);
  }
  Image Image48() { return Read(*fmMain->BaseIcon->FindImage(48, 48, 32)); }
};

// A wide one keeps its proportions: drawn at the image's width and half its
// height, in the middle.
TEST_F(VectorSource, ASmallMetafileBecomesIconImagesAsSharpAsItsDrawingAtTheirSize) {
  const std::vector<uint8_t> wmf = EllipseWmf(16, 16, 2, 3, 14, 13);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int width, height;
  } cases[] = {{"small.wmf", wmf, 16, 16},
               {"small.emf", AsEnhanced(wmf), 16, 16},
               {"wide.wmf", EllipseWmf(16, 8, 1, 1, 15, 7), 16, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(c.name);
    qvtest::WriteFileBytes(file, c.bytes);
    ASSERT_TRUE(fmMain->LoadSourceImage(file));
    ASSERT_EQ(fmMain->img->GetIEBitmap()->Width(), c.width);
    ASSERT_EQ(fmMain->img->GetIEBitmap()->Height(), c.height);
    Rebuild();
    for (int side : {48, 32}) {
      SCOPED_TRACE(side);
      const Image image = Read(*fmMain->BaseIcon->FindImage(side, side, 32));
      const int drawnHeight = side * c.height / c.width;
      auto direct = DrawnAt(file, side, drawnHeight);
      EXPECT_EQ(Differences(image, *direct, 0, -(side - drawnHeight) / 2), 0);
      EXPECT_EQ(HalfAlpha(image), 0);
    }
    // The 16-pixel image is the picture itself.
    const Image small = Read(*fmMain->BaseIcon->FindImage(16, 16, 32));
    EXPECT_EQ(Differences(small, *DrawnAt(file, c.width, c.height), 0, -(16 - c.height) / 2), 0);
  }
}

// A marked part of a larger metafile is drawn at the image's size as that
// part of the metafile drawn larger. After the picture is flipped, the icon is
// made from the flipped pixels (the part is the middle of the picture, which a
// flip keeps in place), not drawn from the metafile as it was.
TEST_F(VectorSource, AMarkedPartIsDrawnLargerAndAChangedPictureIsEnlargedFromItsPixels) {
  const std::string file = dir.File("large.wmf");
  qvtest::WriteFileBytes(file, EllipseWmf(64, 64, 18, 26, 36, 38));
  ASSERT_TRUE(fmMain->LoadSourceImage(file));
  TImageLibView* view = fmMain->img;
  view->SetSelectionBase(iesbBitmap);
  view->Select(24, 24, 40, 40);
  view->SetSelectionBase(iesbClientArea);
  const TIEMask* mask = view->SelectionMask();
  ASSERT_NE(mask, nullptr);
  const int x0 = mask->X1(), y0 = mask->Y1(), side = mask->X2() - mask->X1() + 1;
  ASSERT_EQ(mask->Y2() - mask->Y1() + 1, side);
  ASSERT_LT(side, 48);
  Rebuild();
  // The part of the whole metafile drawn at 48 / side times its size.
  const int scale = 48 / side;
  ASSERT_EQ(scale * side, 48) << "a part whose side divides 48";
  auto large = DrawnAt(file, 64 * scale, 64 * scale);
  EXPECT_EQ(Differences(Image48(), *large, x0 * scale, y0 * scale), 0);
  EXPECT_EQ(HalfAlpha(Image48()), 0);

  fmMain->aFlipHExecute(nullptr);
  ASSERT_TRUE(view->Selected());
  Rebuild();
  const Image flipped = Image48();
  EXPECT_GT(Differences(flipped, *large, x0 * scale, y0 * scale), 48 * 48 / 4);
  EXPECT_GT(HalfAlpha(flipped), 0);
}

// The metafile is read from the file again after the load: a file rewritten
// in between holds another drawing, which must not stand for the picture
// loaded; the file as it was loaded is drawn at the larger size.
TEST(VectorSourceKept, OnlyAMetafileThatDrawsTheLoadedPictureIsDrawnForIt) {
  qvtest::TempDir dir;
  const std::string loaded = dir.File("loaded.wmf"), other = dir.File("other.wmf");
  qvtest::WriteFileBytes(loaded, EllipseWmf(16, 16, 2, 3, 14, 13));
  qvtest::WriteFileBytes(other, EllipseWmf(16, 16, 0, 0, 8, 8));
  const struct {
    const char* name;
    std::string reread;
    bool drawn;
  } cases[] = {{"the same file", loaded, true}, {"a file rewritten after the load", other, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap picture;
    auto io = TImageLibIO::CreateForBitmap(&picture);
    io->SetBackground(0xFFFFFF);
    io->LoadMetafileFile(loaded, -1, true, -1);
    ASSERT_EQ(picture.Width(), 16);
    picture.SetPixelFormat(ie24RGB);
    TVectorSource source;
    source.Take(c.reread, true, picture);
    TSourceRedraw redraw = source.Redraw(picture, nullptr, 0xFFFFFF);
    TBitmap out;
    ASSERT_TRUE(redraw);
    EXPECT_EQ(redraw(48, 48, out), c.drawn);
    EXPECT_EQ(source.Held(), c.drawn);
    if (!c.drawn) continue;
    auto direct = DrawnAt(loaded, 48, 48);
    ASSERT_EQ(out.Width(), 48);
    ASSERT_EQ(out.Height(), 48);
    int differing = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) differing += Pixel32(out, x, y) != Pixel32(*direct, x, y);
    EXPECT_EQ(differing, 0);
  }
}

// Each rebuild (every click on an option) asks for the same images; a
// metafile of many records tiny at its own size costs far more drawn at the
// icon's sizes, so what was drawn is handed out again rather than drawn anew.
TEST(VectorSourceKept, RebuildsAfterTheFirstDrawNothingAgain) {
  qvtest::TempDir dir;
  const std::string file = dir.File("small.wmf");
  qvtest::WriteFileBytes(file, EllipseWmf(16, 16, 2, 3, 14, 13));
  TIEBitmap picture;
  auto io = TImageLibIO::CreateForBitmap(&picture);
  io->SetBackground(0xFFFFFF);
  io->LoadMetafileFile(file, -1, true, -1);
  picture.SetPixelFormat(ie24RGB);
  TVectorSource source;
  source.Take(file, true, picture);
  std::vector<uint32_t> first;
  for (int rebuild = 0; rebuild < 3; ++rebuild) {
    SCOPED_TRACE(rebuild);
    TSourceRedraw redraw = source.Redraw(picture, nullptr, 0xFFFFFF);
    ASSERT_TRUE(redraw);
    std::vector<uint32_t> pixels;
    for (int side : {48, 32}) {
      TBitmap out;
      ASSERT_TRUE(redraw(side, side, out));
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) pixels.push_back(Pixel32(out, x, y));
    }
    if (rebuild == 0) first = pixels;
    EXPECT_EQ(pixels, first);
    EXPECT_EQ(source.Drawn(), 2);
  }
}

TEST_F(VectorSource, ACutMetafileIsCalledDamagedAndThePictureBeforeItStays) {
  const std::vector<uint8_t> wmf = EllipseWmf(16, 16, 2, 3, 14, 13), emf = AsEnhanced(wmf);
  const std::string whole = dir.File("whole.wmf");
  qvtest::WriteFileBytes(whole, wmf);
  ASSERT_TRUE(fmMain->LoadSourceImage(whole));
  Rebuild();
  const Image before = Image48();
  auto first = [](const std::vector<uint8_t>& v, size_t n) { return std::vector<uint8_t>(v.begin(), v.begin() + n); };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"placeable.wmf", first(wmf, 12), kMetafilePlaceableCut},
      {"header.wmf", first(wmf, 30), kMetafileHeaderCut},
      {"records.wmf", first(wmf, 22 + 18 + 10 + 4), kMetafileCutBeforeDrawing},
      {"cut.emf", first(emf, emf.size() - 8), kMetafileEnhancedCut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(c.name);
    qvtest::WriteFileBytes(file, c.bytes);
    EXPECT_FALSE(fmMain->LoadSourceImage(file));
    EXPECT_EQ(fmMain->SourceMessage(), std::string("Damaged metafile (") + c.reason + "): " + file);
    EXPECT_EQ(fmMain->lbSource->Caption(), whole);
    EXPECT_EQ(fmMain->img->GetIEBitmap()->Width(), 16);
    Rebuild();
    EXPECT_EQ(Image48().px, before.px);
  }
  // The window as a person sees it then: the picture before, the message in red.
  headless::ProcessMessages();
  fmMain->SaveToPng(OutputFile("main-window-damaged-metafile.png"));
}

}  // namespace
