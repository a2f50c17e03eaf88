#include "app/vector_source.h"

#include <cmath>
#include <cstring>

#include "app/picture_transfer.h"
#include "imaging/core/ie_bitmap.h"
#include "imaging/core/ie_mask.h"
#include "imaging/io/image_lib_io.h"
#include "platform/graphics/graphics_metafile.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

// A side of the played frame beyond this many pixels is not asked of the
// drawing: only a one-pixel part of a very large metafile comes near it.
constexpr double kLargestFrame = double(1 << 24);

uint64_t Mix(uint64_t hash, uint64_t value) {
  hash ^= value;
  hash *= 0x9E3779B97F4A7C15ull;
  return hash ^ (hash >> 29);
}

uint64_t MixBytes(uint64_t hash, const uint8_t* p, size_t n) {
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    hash = Mix(hash, v);
  }
  uint64_t tail = 0;
  std::memcpy(&tail, p, n);
  return Mix(hash, tail ^ (uint64_t(n) << 56));
}

// The picture's size, format, colour rows and alpha rows: what a command that
// changes the picture (turning, flipping, pasting, another load) changes.
uint64_t Fingerprint(TIEBitmap& picture) {
  const int w = picture.Width(), h = picture.Height();
  uint64_t hash = Mix(Mix(0, uint64_t(uint32_t(w)) << 32 | uint32_t(h)), uint64_t(picture.PixelFormat()));
  const size_t rowBytes = (size_t(w) * size_t(picture.BitCount()) + 7) / 8;
  for (int y = 0; y < h; ++y) hash = MixBytes(hash, picture.ScanLine(y), rowBytes);
  if (!picture.HasAlphaChannel()) return Mix(hash, 1);
  TIEBitmap* alpha = picture.AlphaChannel();
  for (int y = 0; y < h; ++y) hash = MixBytes(hash, alpha->ScanLine(y), size_t(w));
  return Mix(hash, 2);
}

// The selection's box (right and bottom exclusive) when every pixel of it is
// selected; false for any other shape, whose corners the drawing could not leave out.
bool WholeRectangle(TIEMask& mask, TRect& box) {
  if (mask.IsEmpty()) return false;
  const int full = mask.BitsPerPixel() == 1 ? 1 : 255;
  for (int y = mask.Y1(); y <= mask.Y2(); ++y)
    for (int x = mask.X1(); x <= mask.X2(); ++x)
      if (mask.GetPixel(x, y) != full) return false;
  box = TRect{mask.X1(), mask.Y1(), mask.X2() + 1, mask.Y2() + 1};
  return true;
}

}  // namespace

// A drawing of the region at width x height over the background.
struct TVectorSource::TDrawing {
  TRect Region{};
  uint32_t Background = 0;
  int Width = 0, Height = 0;
  TIEBitmap Picture;
};

TVectorSource::TVectorSource() = default;
TVectorSource::~TVectorSource() = default;

void TVectorSource::Clear() {
  FMetafile.reset();
  FFingerprint = 0;
  FDrawsPicture = false;
  FDrawings.clear();
}

void TVectorSource::Take(const std::string& fileName, bool drawnFromMetafile, TIEBitmap& picture) {
  Clear();
  if (!drawnFromMetafile || picture.IsEmpty()) return;
  auto metafile = std::make_unique<TMetafile>();
  try {
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    metafile->LoadFromStream(stream);
  } catch (const Exception&) {
    // Read once already, the file will hardly fail now; if it does, the
    // picture is enlarged from its pixels like any other.
    return;
  }
  if (metafile->Empty()) return;
  FMetafile = std::move(metafile);
  FFingerprint = Fingerprint(picture);
}

bool TVectorSource::Matches(TIEBitmap& picture, uint32_t background) {
  if (FMetafile && Fingerprint(picture) == FFingerprint && (FDrawsPicture || DrawsPicture(background))) return true;
  Clear();
  return false;
}

bool TVectorSource::DrawsPicture(uint32_t background) {
  // The file was read twice, by the load and by Take: one replaced or
  // rewritten in between gives a metafile of another drawing, which would put
  // that drawing in the icon. Drawn as the load drew it, it must give the
  // picture as it was loaded.
  TIEBitmap drawn;
  std::unique_ptr<TImageLibIO> io = TImageLibIO::CreateForBitmap(&drawn);
  io->SetBackground(background);
  io->RenderMetafile(FMetafile.get(), -1, true, -1);
  if (io->Aborting() || drawn.IsEmpty()) return false;
  if (drawn.PixelFormat() != ie24RGB) drawn.SetPixelFormat(ie24RGB);
  FDrawsPicture = Fingerprint(drawn) == FFingerprint;
  return FDrawsPicture;
}

TSourceRedraw TVectorSource::Redraw(TIEBitmap& picture, TIEMask* selection, uint32_t background) {
  if (!FMetafile || picture.IsEmpty()) return nullptr;
  TRect region{0, 0, picture.Width(), picture.Height()};
  if (selection && !selection->IsEmpty() && !WholeRectangle(*selection, region)) return nullptr;
  return [this, &picture, region, background, checked = false, matches = false](int width, int height,
                                                                                 TBitmap& out) mutable {
    if (!checked) {
      matches = Matches(picture, background);
      checked = true;
    }
    return matches && Draw(picture, region, background, width, height, out);
  };
}

bool TVectorSource::Draw(TIEBitmap& picture, const TRect& region, uint32_t background, int width, int height,
                         TBitmap& out) {
  const int rw = region.right - region.left, rh = region.bottom - region.top;
  if (!FMetafile || rw < 1 || rh < 1 || width < 1 || height < 1) return false;
  // The picture was drawn into (0, 0, picture width, picture height); scaled
  // so that the region becomes width x height and moved so that it starts at
  // the corner, that frame shows the region alone.
  const double sx = double(width) / rw, sy = double(height) / rh;
  const double left = -region.left * sx, top = -region.top * sy;
  const double right = (picture.Width() - region.left) * sx, bottom = (picture.Height() - region.top) * sy;
  if (right - left > kLargestFrame || bottom - top > kLargestFrame) return false;
  const TRect frame{static_cast<LONG>(std::lround(left)), static_cast<LONG>(std::lround(top)),
                    static_cast<LONG>(std::lround(right)), static_cast<LONG>(std::lround(bottom))};
  // Every rebuild (each change of an option) asks for the same drawings, and
  // a metafile of many records costs far more at the icon's size than at a
  // tiny size of its own: what was drawn is kept and handed out again.
  for (const auto& kept : FDrawings)
    if (kept->Width == width && kept->Height == height && kept->Background == background &&
        kept->Region.left == region.left && kept->Region.top == region.top && kept->Region.right == region.right &&
        kept->Region.bottom == region.bottom) {
      IEBitmapToBitmap32(kept->Picture, out);
      return true;
    }
  auto drawing = std::make_unique<TDrawing>();
  drawing->Region = region;
  drawing->Background = background;
  drawing->Width = width;
  drawing->Height = height;
  TIEBitmap& drawn = drawing->Picture;
  std::unique_ptr<TImageLibIO> io = TImageLibIO::CreateForBitmap(&drawn);
  io->SetBackground(background);
  io->RenderMetafilePart(FMetafile.get(), frame, width, true, height);
  ++FDrawn;
  if (io->Aborting() || drawn.Width() != width || drawn.Height() != height) return false;
  IEBitmapToBitmap32(drawn, out);
  // The images of one rebuild, both with proportions kept and without.
  if (FDrawings.size() >= 8) FDrawings.erase(FDrawings.begin());
  FDrawings.push_back(std::move(drawing));
  return true;
}
